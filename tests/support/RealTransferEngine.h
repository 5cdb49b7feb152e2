#pragma once
// The real transfer engine for a test world: its own dispatch loops with
// download and upload tasks that talk to the fake service, registered as the
// sync engine's transfer engine with the sync managers taking its finished
// and failed transfers. The recording fake is registered again when it goes,
// before the engine stops: a call another thread (a folder watcher's late
// report) took up through the registration still finds the engine whole,
// which goes once the last such caller let go.
//
//   test::RealTransferEngine engine;   // after the world's SetUp
//   ... queue records through the sync engine ...
//   ASSERT_TRUE(engine.drain(clock())); // every record finished or failed

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "transfer/engine/Network.h"

namespace nb::test {

class ManualClock;

class RealTransferEngine {
 public:
  // `restore` is registered again at the end (the world's recording fake).
  explicit RealTransferEngine(std::shared_ptr<nb::Network> restore);
  ~RealTransferEngine();
  RealTransferEngine(const RealTransferEngine&) = delete;
  RealTransferEngine& operator=(const RealTransferEngine&) = delete;

  transfer::Network& network() { return *network_; }
  // Moves the manual clock on a second at a time (the loops sleep on it)
  // until the transfer store holds no unfinished record and no task runs;
  // false after `seconds` of real time.
  bool drain(ManualClock& clock, int seconds = 60);
  // The same without failing the test: for runs where faults may hold
  // transfers back.
  bool tryDrain(ManualClock& clock, int seconds);
  // The same steps until `done` answers true; false after `seconds` of real
  // time.
  bool runUntil(ManualClock& clock, const std::function<bool()>& done, int seconds = 60);
  // The same steps for `span` of manual time.
  void runFor(ManualClock& clock, std::chrono::seconds span);

 private:
  // One second of manual time with the engine's periodic work.
  void step(ManualClock& clock);

  std::shared_ptr<nb::Network> restore_;
  std::unique_ptr<transfer::Network> network_;
  // Set once no copy of the registration is left: the registration owns
  // nothing and only tells when the last caller let go of it.
  const std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace nb::test
