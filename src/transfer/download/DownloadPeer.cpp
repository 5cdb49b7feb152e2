#include "transfer/download/DownloadPeer.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <string_view>

#include "api/calls/TransportSettings.h"
#include "api/server/ServerInfo.h"
#include "http/request/ASIHTTPRequest.h"
#include "platform/Clock.h"

namespace nb {

namespace {

std::int64_t monotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             platform::monotonicNow().time_since_epoch())
      .count();
}

// Whether a 206 answer's Content-Range ("bytes <first>-<last>/<size>")
// begins at `first`: a body placed at the requested position while it holds
// other bytes would fail the whole file's check and start it over.
bool rangeStartsAt(const std::optional<platform::HttpHeaders>& headers, std::uint64_t first) {
  const std::optional<std::string> value = headers ? headers->find("Content-Range") : std::nullopt;
  if (!value) return false;
  constexpr std::string_view kUnit = "bytes ";
  const std::size_t at = value->find_first_not_of(' ');
  if (at == std::string::npos || value->compare(at, kUnit.size(), kUnit) != 0) return false;
  const char* begin = value->data() + at + kUnit.size();
  const char* end = value->data() + value->size();
  std::uint64_t start = 0;
  const auto [next, error] = std::from_chars(begin, end, start);
  return error == std::errc() && next != begin && next != end && *next == '-' && start == first;
}

}  // namespace

DownloadPeer::DownloadPeer(std::weak_ptr<DownloadSink> sink, std::string url,
                           const std::string& have, std::uint64_t filesize, bool udp)
    : PeerBase(nullptr, std::move(url)), sink_(std::move(sink)), bUdp_(udp), ullFilesize_(filesize) {
  dlHave_.LoadParisFromString(have);
  ullUdpTime_.store(udp ? platform::nowSeconds() : 0);
}

DownloadPeer::~DownloadPeer() = default;

void DownloadPeer::UpdateHaveData(const std::string& have) {
  dlHave_.Clear();
  dlHave_.LoadParisFromString(have);
}

bool DownloadPeer::IsRunOk() {
  const std::uint64_t started = ullStartTime();
  if (started == 0) return true;
  const auto idle = static_cast<std::int64_t>(platform::nowSeconds() - started);
  if (idle < 0 || idle > kIdleLimit) return false;
  return !bUdp_ || rateHolds();
}

// Before its first body byte a peer may still be deciphering its copy, and
// only the idle limit stands; from then on it must keep up its rate.
bool DownloadPeer::rateHolds() {
  if (tooSlow_.load()) return false;
  const std::uint64_t owed = ullSize();
  if (owed > ullEnd() - ullStart()) return true;  // no body byte yet
  if (rate_.holds(owed, platform::monotonicNow())) return true;
  tooSlow_.store(true);
  return false;
}

bool DownloadPeer::HaveDownload(const DataLocator& needed, DataPair& out) const {
  DataLocator same;
  if (dlHave_.FindSame(needed, same) == 0) return false;
  const DataPair first = same.arrayData().front();
  const std::int64_t n = nDownloadNum();
  std::uint64_t chunk = 0;
  if (n <= 0) {
    chunk = ullSpeed();
  } else if (n <= 5) {
    chunk = ullSpeed() * static_cast<std::uint64_t>(n) * 10;
  } else {
    chunk = ullFilesize_ / 5;
  }
  if (chunk < kMinChunk) chunk = kSmallestChunk;
  out = first;
  if (first.ullLastMark - first.ullFirstMark >= chunk) out.ullLastMark = first.ullFirstMark + chunk - 1;
  return true;
}

void DownloadPeer::StartDownload(std::uint64_t pos, std::uint64_t size) {
  if (size == 0) return;
  setUllPos(pos);
  setUllSize(size);
  ullStart_.store(pos);
  setUllEnd(pos + size - 1);
  setBStart(true);
  rate_.reset();
  tooSlow_.store(false);
  setUllStartTime(platform::nowSeconds());
  ullSpeedStartMs_.store(monotonicMs());
  startRequest(pos, pos + size - 1);
}

void DownloadPeer::startRequest(std::uint64_t first, std::uint64_t last) {
  auto request = http::ASIHTTPRequest::requestWithURL(strUrl());
  const TransportSettings settings = currentTransportSettings();
  if (!settings.userAgent.empty()) request->setUserAgentString(settings.userAgent);
  request->addRequestHeader("Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last));
  const auto server = ServerInfo::current();
  if (server->bChangeWebHost()) request->addRequestHeader("Referer", server->strWebHost());
  if (!settings.acceptLanguage.empty()) {
    request->addRequestHeader("Accept-Language", settings.acceptLanguage);
  }
  request->timeOutSeconds = kTimeOutSeconds;
  // A server source's ranges go over kept-alive connections: most files
  // take two requests, and a connection for each cost more than the bytes.
  // Reuse cannot mix ranges up: one request is out on a connection at a
  // time, its answer is framed by its length and says which bytes it holds,
  // and a request ended before its answer was read to the end (a refused
  // write, bytes past the range, a stop) takes its connection with it. The
  // other clients' file servers on the local network keep one connection
  // per request, as they always had.
  request->shouldAttemptPersistentConnection = !bUdp_;
  request->shouldUseRFC2616RedirectBehaviour = true;
  request->allowCompressedResponse = false;
  // The deployment's own TLS rules: the address carries the access token
  // and the content, so certificates are checked like every other request.
  request->validatesSecureCertificate = !settings.tls.insecure;
  request->certificateAuthorityFile = settings.tls.caFile;
  request->setDelegate(this);
  setPRequest(request);
  request->startAsynchronous();
}

void DownloadPeer::SetBad() {
  const std::int64_t failures = nBadNum() + 1;
  setNBadNum(failures);
  if (failures >= kBadAfter) {
    setBBad(true);
    setUllBadTime(platform::nowSeconds());
  }
}

bool DownloadPeer::respondsToSelector(std::string_view name) const {
  return name == http::selector::didReceiveData || name == http::selector::requestFinished ||
         name == http::selector::requestFailed;
}

bool DownloadPeer::isCurrent(const http::ASIHTTPRequest& request) const {
  return pRequest().get() == &request;
}

bool DownloadPeer::acceptsStatus(int status) const {
  return status == 206 || (status == 200 && ullStart() == 0);
}

void DownloadPeer::abandon(http::ASIHTTPRequest& request) {
  // The request may already be complete on the network thread, in which
  // case the library reports it finished: it still counts as failed.
  abandoned_.store(&request);
  request.cancel();
  setBStart(false);
}

void DownloadPeer::requestDidReceiveData(http::ASIHTTPRequest& request, const std::string& data) {
  receive(request, data, nullptr);
}

void DownloadPeer::requestDidReceiveDataToKeep(http::ASIHTTPRequest& request, std::string& data) {
  receive(request, data, &data);
}

void DownloadPeer::receive(http::ASIHTTPRequest& request, std::string_view data, std::string* kept) {
  if (!isCurrent(request) || request.isCancelled()) return;
  setUllStartTime(platform::nowSeconds());
  const int status = request.responseStatusCode();
  if (status < 200 || status > 299) return;
  const auto sink = sink_.lock();
  if (!acceptsStatus(status) || bStop() || data.empty() || !sink) {
    abandon(request);
    return;
  }
  if (status == 206 && ullPos() == ullStart() && !rangeStartsAt(request.responseHeaders(), ullStart())) {
    abandon(request);
    return;
  }
  // Never past the requested range: a source sending more than it was
  // asked for would overwrite other ranges and mark them done.
  const std::uint64_t wanted = std::min<std::uint64_t>(ullSize(), data.size());
  const bool beyond = wanted < data.size();
  if (wanted > 0) {
    bool written = false;
    if (kept != nullptr) {
      std::string piece = std::move(*kept);
      piece.resize(static_cast<std::size_t>(wanted));
      written = sink->WriteFileKeeping(std::move(piece), ullPos());
    } else {
      written = sink->WriteFile(data.substr(0, wanted), ullPos());
    }
    if (!written) {
      abandon(request);
      return;
    }
    setUllPos(ullPos() + wanted);
    setUllSize(ullSize() - wanted);
  }
  if (beyond) abandon(request);
}

void DownloadPeer::requestFinished(http::ASIHTTPRequest& request) {
  if (isCurrent(request)) setBStart(false);
  // Told once this source's state is settled, on every way out.
  struct Tell {
    const DownloadPeer& peer;
    ~Tell() { peer.tellSinkEnded(); }
  } tell{*this};
  if (abandoned_.exchange(nullptr) == &request) {
    countFailure();
    return;
  }
  const int status = request.responseStatusCode();
  // An answer that brought no byte did nothing for the download: counted a
  // success, the source was asked the same range again at every pass.
  if (status >= 200 && status <= 399 && ullPos() == ullStart()) {
    countFailure();
    return;
  }
  if (status >= 200 && status <= 399) {
    const std::int64_t elapsed = monotonicMs() - ullSpeedStartMs_.load();
    if (elapsed > 0) {
      setUllSpeed((ullEnd() - ullStart()) * 1000 / static_cast<std::uint64_t>(elapsed));
    }
    setNDownloadNum(nDownloadNum() + 1);
    setNBadNum(0);
    return;
  }
  countFailure();
  if (!bUdp_ && status == 403) setBUrlTimeOut(true);
}

void DownloadPeer::requestFailed(http::ASIHTTPRequest& request) {
  if (isCurrent(request)) setBStart(false);
  const http::ASIHTTPRequest* mine = &request;
  abandoned_.compare_exchange_strong(mine, nullptr);
  countFailure();
  tellSinkEnded();
}

void DownloadPeer::tellSinkEnded() const {
  if (const auto sink = sink_.lock()) sink->sourceEnded();
}

void DownloadPeer::countFailure() {
  setUllSpeed(ullSpeed() / 2);
  SetBad();
}

}  // namespace nb
