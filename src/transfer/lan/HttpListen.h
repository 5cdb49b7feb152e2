#pragma once
// The LAN file server's listener: a TCP socket on every address (or the
// address a test gives) and the thread that accepts connections and runs
// them. Only peers on a subnet of one of this host's interfaces are served;
// a connection that sends nothing for the idle time-out (a peer that reads
// nothing of its reply), whose body goes out below its RateFloor, or whose
// request head is not complete within the head deadline of the accept or
// of the end of its last reply, is closed.
// Connections are capped in all and per peer address, so one host cannot
// use up this process's file handles.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Ipv4Interfaces.h"
#include "platform/UniqueFd.h"
#include "transfer/lan/DecryptedCopies.h"
#include "transfer/lan/FinishedContentCheck.h"
#include "transfer/lan/HttpServer.h"
#include "transfer/lan/LanContent.h"
#include "transfer/lan/LanInterfaces.h"
#include "transfer/lan/PollLoop.h"

namespace nb::lan {

inline constexpr std::uint16_t kLanHttpPort = 24753;

class HttpListen {
 public:
  struct Options {
    std::string bindAddress = "0.0.0.0";
    std::uint16_t port = kLanHttpPort;  // 0: any free port (tests)
    // The most time without a byte going out, while a reply waits to be
    // sent or is waited for.
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
    // The most time a request head may take from the accept, or from the
    // end of the last reply.
    std::chrono::milliseconds headDeadline = std::chrono::seconds(10);
    // Open connections in all, and from one peer address. An honest peer
    // opens one per source request, up to its download slots.
    std::size_t maxConnections = 256;
    std::size_t maxPerPeer = 32;
    // Disk the deciphered copies of cached contents may take together.
    std::uint64_t decryptBudget = DecryptedCopies::kDefaultBudget;
    std::shared_ptr<LanContent> content;
    // Whether requests may be answered now (the "local" setting).
    std::function<bool()> serving;
    // This host's interfaces, whose subnets may connect; read at most once
    // per LanInterfaces::kPeriod.
    std::function<std::vector<platform::Ipv4Interface>()> interfaces;
    // Whether a finished download still holds its content; null: one of
    // this listener's own.
    std::shared_ptr<FinishedContentCheck> finishedCheck;
  };

  // Binds and starts the thread (createServer); bListen() tells whether it
  // worked. No other port is tried.
  explicit HttpListen(Options options);
  // terminateServer.
  ~HttpListen();
  HttpListen(const HttpListen&) = delete;
  HttpListen& operator=(const HttpListen&) = delete;

  bool bListen() const { return bListen_.load(); }
  // The bound port; 0 when not listening.
  std::int64_t nPort() const { return nPort_.load(); }
  // Closes the listener and every connection; waits for the thread.
  void terminateServer();

 private:
  bool createServer();
  std::chrono::milliseconds prepare(std::vector<pollfd>& fds);
  void handle(const std::vector<pollfd>& fds);
  void acceptAll();
  bool peerAllowed(std::uint32_t peer) const;
  bool roomFor(std::uint32_t peer) const;
  void resumeWaiting();
  // Judges the connection's rate too, so it is asked once per pass.
  bool expired(HttpServer& connection, platform::Clock::Monotonic now) const;

  struct Connection {
    std::uint32_t peer = 0;
    std::unique_ptr<HttpServer> server;
  };

  const Options options_;
  const std::shared_ptr<FinishedContentCheck> finishedCheck_;
  LanInterfaces interfaces_;
  std::atomic<bool> bListen_{false};
  std::atomic<std::int64_t> nPort_{0};
  platform::UniqueFd socket_;

  // Loop thread only.
  std::map<int, Connection> connections_;
  // Made before the loop starts, dropped when it stopped: its thread wakes
  // the loop.
  std::unique_ptr<DecryptedCopies> copies_;

  // Last: its thread uses everything above.
  PollLoop loop_;
};

}  // namespace nb::lan
