// One piece of an upload session: a synchronous PUT of upload_part.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "api/calls/NBHTTPRequest.h"
#include "api/calls/TransportSettings.h"
#include "foundation/json/Json.h"
#include "foundation/text/StringHelpers.h"
#include "http/request/ASIHTTPRequest.h"
#include "platform/Log.h"
#include "transfer/engine/TransferTask.h"
#include "transfer/upload/UploadPeer.h"

namespace nb {
namespace {

constexpr double kPieceTimeout = 60;
// What the transfer takes in at once from a piece's body.
constexpr std::uint64_t kQuietPieceLimit = 64 * 1024;
constexpr std::int64_t kExpectCode = 40900;

// The next position a 409 answer asks for, when it says so plainly.
std::optional<std::uint64_t> expectedOffset(const std::string& body) {
  const auto json = objectFromJSONData(body);
  if (!json || !json->isObject()) return std::nullopt;
  const JsonValue* code = json->find("error_code");
  const JsonValue* expect = json->find("expect");
  if (!code || !expect || code->asInt64() != kExpectCode) return std::nullopt;
  return static_cast<std::uint64_t>(expect->asInt64());
}

}  // namespace

bool UploadPeer::respondsToSelector(std::string_view name) const {
  return name == http::progress::didSendBytes;
}

void UploadPeer::requestDidSendBytes(http::ASIHTTPRequest& request, std::int64_t amount) {
  std::lock_guard lock(progressMutex_);
  if (&request != inFlight_ || amount <= 0) return;
  const auto bytes = static_cast<std::uint64_t>(amount);
  ullRead_ += bytes;
  task_.addTranssize(bytes);
  task_.setUllBlockOffset(task_.ullBlockOffset() + bytes);
  if (environment_.addSpeed) environment_.addSpeed(bytes);
}

bool UploadPeer::SendPiece(UploadPieceReader& reader, http::HeldConnection& connection,
                           std::uint64_t length) {
  const std::uint64_t offset = item().ullOffset;
  const UploadPieceReader::Piece piece = reader.read(offset, length);
  const std::uint64_t size = piece.size;
  task_.setUllBlockOffset(0);
  setBStart(true);
  setUllSize(size);
  if (size == 0) {
    nError_ = 0;  // nothing could be read: the content changed under us
    return false;
  }

  const TransportSettings settings = currentTransportSettings();
  // The user agent and language exactly as the session's other calls send
  // them.
  const platform::HttpHeaders common = NBHTTPRequest("", "PUT").outgoingHeaders(settings);
  auto request = http::ASIHTTPRequest::requestWithURL(strUrl() + "/upload_part");
  request->setRequestMethod("PUT");
  request->addRequestHeader("x-nb-upload-session", strSession_);
  request->addRequestHeader("x-nb-upload-range",
                            std::to_string(offset) + "-" + std::to_string(offset + size - 1));
  request->addRequestHeader("Content-Length", std::to_string(size));
  request->addRequestHeader("x-nb-upload-crc", std::to_string(piece.crc));
  if (const auto agent = common.find("User-Agent")) request->addRequestHeader("User-Agent", *agent);
  request->addRequestHeader("Accept-Language", common.find("Accept-Language").value_or(""));
  // The deployment's TLS choice, as for the session's other calls.
  request->validatesSecureCertificate = !settings.tls.insecure;
  request->certificateAuthorityFile = settings.tls.caFile;
  request->allowCompressedResponse = false;
  request->timeOutSeconds = kPieceTimeout;
  // Read into the request's send buffer as it goes, and from the piece's
  // start again if the piece is sent anew.
  request->setPostBodyReader(size, [&reader, offset](std::uint64_t at, char* into, std::size_t n) {
    return reader.copy(offset + at, into, n);
  });
  {
    std::lock_guard lock(progressMutex_);
    inFlight_ = request.get();
    ullRead_ = 0;
  }
  // A piece that leaves in one write has nothing to show on its way that
  // its end does not show: its bytes count when it is settled below. Its
  // reports only woke the main thread for each small file, and made the
  // peer's release wait for the main thread too.
  if (size > kQuietPieceLimit) {
    request->setUploadProgressDelegate(this);
    tookReports_ = true;
  }
  setPRequest(request);
  std::uint64_t read = 0;
  {
    // Whatever the outcome, the piece is settled here: later reports of it
    // count nothing.
    struct Settle {
      UploadPeer& peer;
      http::ASIHTTPRequest& request;
      std::uint64_t& read;
      ~Settle() {
        request.setUploadProgressDelegate(nullptr);
        // The request is kept past the reader it read the piece through.
        request.setPostBodyReader(0, nullptr);
        std::lock_guard lock(peer.progressMutex_);
        peer.inFlight_ = nullptr;
        read = peer.ullRead_;
      }
    } settle{*this, *request, read};
    if (bStop()) return false;  // a stop that came before the request was listed
    reader.readAhead(offset + size, pieceLengthAt(offset + size));
    request->startSynchronous(connection);
  }

  // The piece's bytes leave the block offset in the same step that they join
  // the record's offset, so the position shown neither dips nor counts them
  // twice; a piece that failed leaves it here.
  struct ClearBlock {
    TransferTask& task;
    ~ClearBlock() { task.setUllBlockOffset(0); }
  } clearBlock{task_};
  const int status = request->responseStatusCode();
  if (status == 200) {
    // What the progress reports left out counts now.
    const std::uint64_t rest = size - std::min<std::uint64_t>(read, size);
    task_.addTranssize(rest);
    if (environment_.addSpeed && rest > 0) environment_.addSpeed(rest);
    task_.settleBlock(offset + size);
    return true;
  }
  const std::string body = request->responseData().value_or("");
  if (!body.empty()) {
    const double since2001 = static_cast<double>(platform::nowSeconds()) - 978307200.0;
    NBLOG_ERROR("url={},httpcode={},ret={},time={}", strUrl(), status, body, since2001);
  }
  if (status == 409) {
    if (const auto expect = expectedOffset(body)) task_.settleBlock(*expect);
  } else if (status == 202) {
    task_.settleBlock(ullEnd() + 1);
  } else {
    nError_ = status;
  }
  return false;
}

}  // namespace nb
