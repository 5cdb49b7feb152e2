#pragma once
// A failure the fake service plays on one path instead of (or before) the
// endpoint's own answer. Faults are data: a test puts them in the service's
// per-path map and each answer of that path uses up one.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace nb::test {

// Holds the answers of a Held fault until the test releases them (or the
// service stops). Safe from any thread.
class FakeHold {
 public:
  // Whether an answer waits here now or did before.
  bool entered() const {
    std::lock_guard lock(mutex_);
    return entered_;
  }
  // Waits until an answer waits here (or did before); false when `limit`
  // passed first.
  bool waitEntered(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // The raw query of the request whose answer waits here ("" before one does).
  std::string query() const {
    std::lock_guard lock(mutex_);
    return query_;
  }
  // The service's side: waits until released.
  void hold(std::string query = {}) {
    std::unique_lock lock(mutex_);
    entered_ = true;
    query_ = std::move(query);
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;   // guarded by mutex_
  bool released_ = false;  // guarded by mutex_
  std::string query_;      // guarded by mutex_
};

struct FakeFault {
  enum class Kind {
    ErrorCode,        // status with {"error_code":..,"error_msg":..}, marker on
    BareStatus,       // status with an empty body, marker on
    Body,             // 200 with the marker and this raw body ("" for empty)
    NoMarker,         // the endpoint's own answer without "X-SERVER"
    LowerCaseMarker,  // the endpoint's own answer with "X-SERVER: nubren"
    Delay,            // waits, then answers as usual
    Held,             // waits until its hold is released, then answers as usual
                      // (any other kind given a hold waits on it first too)
    Drop,             // sends the status line, then closes mid-body
    DropAfterAnswer,  // the endpoint runs (its change stands), then as Drop
    Cut,              // takes the body's first bytes, then shuts the connection unanswered
  };

  Kind kind = Kind::BareStatus;
  int status = 0;
  int code = 0;  // the "error_code" of ErrorCode
  std::string text;
  std::chrono::milliseconds delay{0};
  std::shared_ptr<FakeHold> hold;  // waited on before anything else is played
  int remaining = -1;  // answers still to fault; -1 means every answer
  // Set: only requests whose parameter `onlyParam` holds `onlyHolding`
  // meet the fault; the others pass it by and may meet one queued later.
  std::string onlyParam;
  std::string onlyHolding;

  static FakeFault errorCode(int errorCode, int status = 400, std::string message = "fault");
  static FakeFault bareStatus(int status);
  static FakeFault body(std::string raw);
  static FakeFault noMarker();
  static FakeFault lowerCaseMarker();
  static FakeFault slow(std::chrono::milliseconds delay);
  static FakeFault held(std::shared_ptr<FakeHold> hold);
  static FakeFault drop();
  static FakeFault dropAfterAnswer();
  static FakeFault cut();

  // The fault played only once `hold` is released: a request that lands
  // late and then fails, say.
  FakeFault heldBy(std::shared_ptr<FakeHold> by) const {
    FakeFault waiting = *this;
    waiting.hold = std::move(by);
    return waiting;
  }
  // Limits the fault to the next `count` answers.
  FakeFault times(int count) const {
    FakeFault limited = *this;
    limited.remaining = count;
    return limited;
  }
  // Limits the fault to requests whose parameter `param` holds `holding`:
  // which of several racing requests meets it, whatever order they come in.
  FakeFault onlyWhere(std::string param, std::string holding) const {
    FakeFault narrowed = *this;
    narrowed.onlyParam = std::move(param);
    narrowed.onlyHolding = std::move(holding);
    return narrowed;
  }
};

}  // namespace nb::test
