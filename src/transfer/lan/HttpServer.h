#pragma once
// One connection of the LAN file server. It buffers the request head to its
// blank line, finds the content in the order of LanContent, and writes the
// reply header and then the body straight from the file, one chunk of at
// most kLanBodyChunk bytes per writable event, so a connection never holds
// a body in memory. After the body it waits for another request until the
// owner's head deadline or idle time-out closes it. A request is answered
// only when its Host names the address it came in on.
//
// Only bytes that go out count as progress, and a body must go out at its
// RateFloor: a peer that sends and never reads, or reads a little now and
// then, would otherwise hold its connection, and the deciphered copy its
// reply is sent from, for as long as it likes.
//
// Thread-safety: none; the listener's thread owns every connection.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/Clock.h"
#include "platform/UniqueFd.h"
#include "transfer/engine/RateFloor.h"
#include "transfer/lan/DecryptedCopies.h"
#include "transfer/lan/FinishedContentCheck.h"
#include "transfer/lan/LanContent.h"
#include "transfer/lan/LanRequestHead.h"

namespace nb::lan {

inline constexpr std::uint64_t kLanBodyChunk = 10'485'760;

class HttpServer {
 public:
  // `socket` is a non-blocking accepted socket; `serving` tells whether
  // requests may be answered at all. `content`, `finishedCheck` and
  // `copies` must outlive the connection.
  HttpServer(platform::UniqueFd socket, LanContent& content, FinishedContentCheck& finishedCheck,
             DecryptedCopies& copies, std::function<bool()> serving);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int fd() const { return socket_.get(); }
  // The loop's events. Each answers false when the connection is over and
  // must be dropped.
  bool readStreamHandleEvent();
  bool writeStreamHandleEvent();
  // Whether the loop should wait for the socket to take bytes.
  bool wantsWrite() const;
  // The last progress of this side (monotonic clock of platform::Clock):
  // the accept, a request head completed, a byte sent. Bytes received are
  // none: they must not keep a stalled reply alive.
  platform::Clock::Monotonic lastProgress() const { return lastProgress_; }
  // Since when this side has waited for a request head: the accept, or the
  // end of the last reply; nothing while a request is being answered. A head
  // has a deadline of its own, whether its bytes trickle in or never come.
  std::optional<platform::Clock::Monotonic> headStarted() const { return headStarted_; }
  // Whether the body under way still goes out at its RateFloor; judged at
  // each pass of the owner's loop.
  bool keepsUp(platform::Clock::Monotonic now);
  // Asks again for the content a request waits for (a deciphered copy);
  // false when the connection is over.
  bool resume();
  bool waiting() const { return waiting_.has_value(); }

 private:
  enum class Found { kYes, kNo, kLater };
  struct Served {
    std::shared_ptr<const platform::UniqueFd> file;
    std::uint64_t size = 0;
    bool partialFile = false;  // a running download: only `done` may go out
    std::string done;          // its ranges, "a-b,c-d"
  };

  bool answerBufferedRequests();
  // False when the request gets no reply and the connection closes.
  bool answer(const LanRequest& request);
  Found findContent(const std::string& filehash, Served& served);
  Found openCached(const std::string& filehash, const std::string& entry, Served& served);
  bool openFinished(const std::string& filehash, Served& served);
  // The bytes to send for the request, cut to what the source holds; false
  // when nothing of it can be served.
  bool chooseRange(const LanRequest& request, const Served& served, std::uint64_t& first,
                   std::uint64_t& last) const;
  bool writeOutgoingBufferToStream();
  bool responseIdle() const;

  platform::UniqueFd socket_;
  LanContent& content_;
  FinishedContentCheck& finishedCheck_;
  DecryptedCopies& copies_;
  const std::function<bool()> serving_;

  std::string incomingDataBuffer_;
  std::string httpheader_;      // reply header bytes not yet written
  bool bHave_ = false;          // a body follows the header
  bool bReadHeader_ = false;    // a request was answered; the body may go out
  std::shared_ptr<const platform::UniqueFd> fileHandle_;
  std::uint64_t llBegin_ = 0;   // next byte to send
  std::uint64_t llEnd_ = 0;     // last byte to send, inclusive
  bool bodyDone_ = true;
  std::optional<LanRequest> waiting_;  // parsed, its content on the way
  // The address and port (host byte order) the peer connected to; a
  // request is answered only when its Host names them.
  std::optional<std::pair<std::uint32_t, std::uint16_t>> local_;
  platform::Clock::Monotonic lastProgress_;
  std::optional<platform::Clock::Monotonic> headStarted_;
  RateFloor sendRate_;  // of the body under way
};

}  // namespace nb::lan
