#pragma once
// An in-process stand-in for the service: a loopback HTTP or HTTPS server on
// 127.0.0.1 and a free port. Endpoints are registered handlers keyed by
// method and path; before a handler runs the service checks the signature and
// the token as the endpoint's rules say, and every answer carries the marker
// "X-SERVER: NUBREN". Tests inject faults per path, issue and expire tokens,
// and read back every request received.
//
// Later capabilities (file trees per library, the change feed, storage
// servers) are separate classes that register their endpoints here with on();
// a storage server is simply another FakeService.
//
// All members are safe to call from the test thread while requests are served.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/FakeExchange.h"
#include "support/FakeFault.h"
#include "support/FakeTokens.h"

namespace nb::test {

class FakeService {
 public:
  // Error codes of the service's own refusals.
  static constexpr int kTokenUnknown = 40101;
  static constexpr int kTokenExpired = 40102;
  static constexpr int kBadSignature = 40003;

  struct Options {
    bool https = false;  // serve TLS with a fresh self-signed certificate
    uint16_t port = 0;   // 0: any free port
  };

  FakeService() : FakeService(Options{}) {}
  // Starts serving before it returns. Throws std::runtime_error when the
  // port cannot be bound or the certificate cannot be made.
  explicit FakeService(Options options);
  ~FakeService();  // stops; a delayed answer in progress is cut short
  // Stops answering (as the destructor does); for services whose handlers
  // use objects that go away before the service itself does.
  void stop();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  uint16_t port() const;
  std::string host() const;     // "127.0.0.1:<port>", the form of an API host
  std::string baseUrl() const;  // "<scheme>://127.0.0.1:<port>"
  // PEM of the self-signed certificate, to be named as the CA file; empty for
  // plain HTTP.
  std::filesystem::path caFile() const;

  // Registers (or replaces) the endpoint for `method` and exact `path`.
  void on(const std::string& method, const std::string& path, FakeHandler handler,
          FakeEndpointRules rules = {});

  // The same for a PUT endpoint that takes its body as it arrives (large
  // uploads), not whole in memory; its bodies are never recorded.
  void onStream(const std::string& path, FakeStreamHandler handler, FakeEndpointRules rules = {});

  // Faults by path, whatever the method; a later fault on the same path
  // waits until the earlier one is used up.
  void fail(const std::string& path, FakeFault fault);
  // Takes back the faults on `path` that hold on `hold` and were not yet met.
  void withdraw(const std::string& path, const std::shared_ptr<FakeHold>& hold);
  void clearFaults();

  FakeTokens& tokens();

  // Every request received, oldest first (also refused and unknown ones).
  std::vector<FakeCall> calls() const;
  std::vector<FakeCall> callsTo(const std::string& path) const;
  void clearCalls();
  // Waits until `count` requests to any of `paths` were received since the
  // calls were last cleared; false when `bound` passed first.
  bool waitForCalls(const std::vector<std::string>& paths, std::size_t count,
                    std::chrono::milliseconds bound) const;
  std::size_t callCount(const std::vector<std::string>& paths) const;
  // Requests to any of `paths` received and not yet answered (a delay holds
  // them); a client killed meanwhile leaves them counted until they end.
  std::size_t unanswered(const std::vector<std::string>& paths) const;
  // Waits until none is; false when `bound` passed first.
  bool waitUntilAnswered(const std::vector<std::string>& paths, std::chrono::milliseconds bound) const;
  // Requests a delay held before their endpoint ran, in the order they
  // ran: their change was made only then, whatever the client had done
  // meanwhile (given up on them at its time-out, say).
  std::vector<FakeCall> delayedCalls() const;
  // false: requests are recorded without their bodies (large uploads).
  void setRecordBodies(bool record);
  // false: requests are only counted (callCount, waitForCalls), not kept:
  // calls() and callsTo() stay empty. For a service answering a whole
  // library's transfers, where keeping every request costs as much as
  // answering it.
  void setRecordCalls(bool record);

  // Called on the serving thread just before (`ran` false) and just after
  // (true) the endpoint runs a request that a Delay fault held back: what an
  // answer the client may have stopped waiting for changed. An empty
  // observer ends the calls.
  using DelayedRunObserver = std::function<void(const FakeCall& call, bool ran)>;
  void observeDelayedRuns(DelayedRunObserver observer);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nb::test
