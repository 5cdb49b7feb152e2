/*
 * Reads an answer body into a result and logs the outcome with credentials masked. A successful
 * body goes through setValueWithData(), which checks it and hands the object to the derived
 * model's setValueWithJson(); the other two entry points share readErrorFields(). The URL and
 * start time must be set before any of them, since the log lines use both.
 */
#include "api/models/RequestRet.h"

#include <chrono>

#include "api/calls/UrlMask.h"
#include "foundation/app/AppState.h"
#include "foundation/json/Json.h"
#include "platform/Log.h"

namespace nb {

double requestClockNow() {
  // A steady clock keeps elapsed times right when the system time is changed.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double RequestRet::elapsed() const { return requestClockNow() - ftStart_; }

void RequestRet::setValueWithData(const std::string& data) {
  const std::string url = maskSecretsInUrl(strRequestUrl_);
  if (data.empty()) {
    nStatusCode_ = kUnreadable;
    NBLOG_ERROR("url={},httpcode={},time={:f}", url, nStatusCode_, elapsed());
    return;
  }
  const auto json = dictionaryFromData(std::string_view(data));
  // An empty object counts as unreadable too, so setValueWithJson() runs only with at least one
  // member present.
  if (json && json->isObject() && !json->empty()) {
    setValueWithJson(*json);
  } else {
    nStatusCode_ = kUnreadable;
  }
  NBLOG_DEBUG("url={},httpcode={},ret count={},time={:f}", url, nStatusCode_, data.size(), elapsed());
  const auto app = Util::getAppDelegate();
  // Even an unreadable body proves that something answered; the status is set only when the link
  // was marked down.
  if (!app->bLinkNetwork()) app->setLinkStatus(true);
}

void RequestRet::setValueWithErrorData(const std::string& data) {
  const std::string url = maskSecretsInUrl(strRequestUrl_);
  if (data.empty()) {
    NBLOG_ERROR("url={},httpcode={},time={:f}", url, nStatusCode_, elapsed());
    return;
  }
  // The status stays as the caller set it; only the error fields change.
  readErrorFields(data);
  NBLOG_ERROR("url={},httpcode={},ret={},time={:f}", url, nStatusCode_, maskSecretsInBody(data),
              elapsed());
}

void RequestRet::setValueWithExpectedAnswer(const std::string& data) {
  readErrorFields(data);
  NBLOG_INFO("url={},httpcode={},time={:f}", maskSecretsInUrl(strRequestUrl_), nStatusCode_,
             elapsed());
}

void RequestRet::readErrorFields(const std::string& data) {
  if (data.empty()) return;
  const auto json = dictionaryFromData(std::string_view(data));
  if (json && json->isObject()) {
    // In an object, absent members overwrite: {"error_code":"7"} gives code 7 and an empty
    // message.
    strErrorMsg_ = jsonTextOrEmpty(*json, "error_msg");
    nErrorCode_ = jsonInt32(*json, "error_code");
  }
}

void RequestRet::setValueWithJson(const JsonValue&) {}

}  // namespace nb
