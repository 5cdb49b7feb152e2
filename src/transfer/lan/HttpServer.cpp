#include "transfer/lan/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/util/UtilUrl.h"
#include "platform/Log.h"
#include "transfer/ranges/DataLocator.h"

namespace nb::lan {
namespace {

constexpr std::size_t kReadChunk = 1024;

// A regular file that opens for reading; other kinds (a folder at a synced
// path, a device) are never served.
platform::UniqueFd openRegular(const std::string& path, std::uint64_t& size) {
  if (path.empty()) return platform::UniqueFd();
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!file.ok() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return platform::UniqueFd();
  }
  size = static_cast<std::uint64_t>(info.st_size);
  return file;
}

}  // namespace

HttpServer::HttpServer(platform::UniqueFd socket, LanContent& content,
                       FinishedContentCheck& finishedCheck, DecryptedCopies& copies,
                       std::function<bool()> serving)
    : socket_(std::move(socket)),
      content_(content),
      finishedCheck_(finishedCheck),
      copies_(copies),
      serving_(std::move(serving)),
      lastProgress_(platform::monotonicNow()),
      headStarted_(lastProgress_) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
      local.sin_family == AF_INET) {
    local_.emplace(ntohl(local.sin_addr.s_addr), ntohs(local.sin_port));
  }
}

bool HttpServer::wantsWrite() const { return !httpheader_.empty() || !bodyDone_; }

bool HttpServer::responseIdle() const { return httpheader_.empty() && bodyDone_ && !waiting_; }

bool HttpServer::readStreamHandleEvent() {
  char chunk[kReadChunk];
  for (;;) {
    const ssize_t got = ::recv(socket_.get(), chunk, sizeof chunk, 0);
    if (got > 0) {
      incomingDataBuffer_.append(chunk, static_cast<std::size_t>(got));
      // A peer that keeps sending while its reply goes out, or never ends
      // its head, gets no more room than one head.
      if (incomingDataBuffer_.size() > kLanMaxRequestHead) break;
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got < 0 && errno == EINTR) continue;
    return false;  // the requester closed, or the socket failed
  }
  return answerBufferedRequests();
}

bool HttpServer::answerBufferedRequests() {
  while (responseIdle() && !incomingDataBuffer_.empty()) {
    const LanHeadResult head = parseLanRequestHead(incomingDataBuffer_);
    if (head.status == LanHeadResult::Status::kTooLarge) return false;
    if (head.status == LanHeadResult::Status::kIncomplete) return true;
    headStarted_.reset();
    lastProgress_ = platform::monotonicNow();
    incomingDataBuffer_.erase(0, head.consumed);
    if (!answer(head.request)) return false;
    if (!writeOutgoingBufferToStream()) return false;
  }
  return incomingDataBuffer_.size() <= kLanMaxRequestHead;
}

bool HttpServer::resume() {
  if (!waiting_) return true;
  const LanRequest request = std::move(*waiting_);
  waiting_.reset();
  return answer(request) && writeOutgoingBufferToStream() && answerBufferedRequests();
}

bool HttpServer::answer(const LanRequest& request) {
  if (!request.download || !serving_()) return false;
  if (!local_ || !lanHostNamesAddress(request.host, local_->first, local_->second)) {
    NBLOG_DEBUG("LAN server: no answer to a request for host \"{}\"", request.host);
    return false;
  }
  const std::string date = Util::getGMTDate();
  Served served;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  const Found found = request.filehash.empty() ? Found::kNo : findContent(request.filehash, served);
  if (found == Found::kLater) {
    waiting_ = request;
    return true;
  }
  bReadHeader_ = true;
  if (found == Found::kNo || !chooseRange(request, served, first, last)) {
    bHave_ = false;
    bodyDone_ = true;
    fileHandle_.reset();
    httpheader_ = lanReplyNotFound(request.host, date);
    return true;
  }
  // An empty content has no body to wait for: its 200 ends the connection
  // like a 404 does.
  bHave_ = served.size != 0;
  sendRate_.reset();
  fileHandle_ = std::move(served.file);
  llBegin_ = first;
  llEnd_ = last;
  bodyDone_ = served.size == 0;
  httpheader_ = request.range == LanRequest::Range::kNone
                    ? lanReplyWhole(request.host, date, served.size)
                    : lanReplyRange(request.host, date, first, last);
  return true;
}

HttpServer::Found HttpServer::findContent(const std::string& filehash, Served& served) {
  const std::string entry = content_.cachePath(filehash);
  if (!entry.empty()) return openCached(filehash, entry, served);
  served.file = std::make_shared<const platform::UniqueFd>(
      openRegular(content_.syncedPath(filehash), served.size));
  if (served.file->ok()) return Found::kYes;
  if (openFinished(filehash, served)) return Found::kYes;
  const auto running = content_.running(filehash);
  if (!running) return Found::kNo;
  std::uint64_t onDisk = 0;
  served.file = std::make_shared<const platform::UniqueFd>(openRegular(running->temppath, onDisk));
  served.size = running->filesize;
  served.partialFile = true;
  served.done = running->have;
  return served.file->ok() ? Found::kYes : Found::kNo;
}

// The file checked is the one opened, so a swap after the check sends
// nothing unchecked.
bool HttpServer::openFinished(const std::string& filehash, Served& served) {
  const auto row = content_.finished(filehash);
  if (!row) return false;
  served.file = std::make_shared<const platform::UniqueFd>(openRegular(row->path, served.size));
  struct stat info {};
  return served.file->ok() && ::fstat(served.file->get(), &info) == 0 &&
         finishedCheck_.holds(*row, info, filehash);
}

// Every connection sending a cached content shares its one deciphered
// copy; the request waits while the copy is made.
HttpServer::Found HttpServer::openCached(const std::string& filehash, const std::string& entry,
                                         Served& served) {
  const DecryptedCopies::Outcome outcome = copies_.acquire(filehash, entry);
  if (outcome.state == DecryptedCopies::State::kWaiting) return Found::kLater;
  if (outcome.state == DecryptedCopies::State::kRefused) return Found::kNo;
  served.file = std::shared_ptr<const platform::UniqueFd>(outcome.copy, &outcome.copy->file);
  served.size = outcome.copy->size;
  return Found::kYes;
}

bool HttpServer::chooseRange(const LanRequest& request, const Served& served,
                             std::uint64_t& first, std::uint64_t& last) const {
  if (request.range == LanRequest::Range::kMalformed) return false;
  if (request.range == LanRequest::Range::kNone) {
    first = 0;
    last = served.size == 0 ? 0 : served.size - 1;
  } else {
    first = static_cast<std::uint64_t>(request.begin);
    // A range past the end is cut to the end: the header then tells the
    // length that really follows.
    if (first >= served.size) return false;
    last = request.end < 0 ? served.size - 1
                           : std::min(static_cast<std::uint64_t>(request.end), served.size - 1);
  }
  if (!served.partialFile) return true;
  // A running download serves only what it has written, from the begin on.
  DataLocator done;
  done.LoadParisFromString(served.done);
  for (const DataPair& pair : done.arrayData()) {
    if (pair.ullFirstMark > first || pair.ullLastMark < first) continue;
    if (request.range == LanRequest::Range::kNone && pair.ullLastMark < last) return false;
    last = std::min(last, pair.ullLastMark);
    return served.size != 0;
  }
  return false;
}

bool HttpServer::writeOutgoingBufferToStream() {
  while (!httpheader_.empty()) {
    const ssize_t sent = ::send(socket_.get(), httpheader_.data(), httpheader_.size(), MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    httpheader_.erase(0, static_cast<std::size_t>(sent));
    lastProgress_ = platform::monotonicNow();
  }
  if (!bReadHeader_) return true;
  // A 404, or the 200 of an empty content, ends the connection once its
  // header is out.
  if (!bHave_) return false;
  if (bodyDone_) return true;
  const std::uint64_t count = std::min(kLanBodyChunk, llEnd_ - llBegin_ + 1);
  auto offset = static_cast<off_t>(llBegin_);
  const ssize_t sent = ::sendfile(socket_.get(), fileHandle_->get(), &offset, count);
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  // No bytes: the file ended before the range (it shrank since the header).
  if (sent <= 0) return false;
  lastProgress_ = platform::monotonicNow();
  llBegin_ += static_cast<std::uint64_t>(sent);
  if (llBegin_ > llEnd_) {
    bodyDone_ = true;
    fileHandle_.reset();
    // Peers ask once per connection; one that keeps it has the head
    // deadline for its next request.
    headStarted_ = lastProgress_;
  }
  return true;
}

bool HttpServer::keepsUp(platform::Clock::Monotonic now) {
  if (bodyDone_ || !httpheader_.empty()) return true;
  return sendRate_.holds(llEnd_ - llBegin_ + 1, now);
}

bool HttpServer::writeStreamHandleEvent() {
  // A request that came while the last body went out is answered now.
  return writeOutgoingBufferToStream() && answerBufferedRequests();
}

}  // namespace nb::lan
