#pragma once
// One port on 127.0.0.1 that answers in both schemes: a connection that opens
// with a TLS handshake goes on to `tlsPort`, any other to `plainPort`, both
// on 127.0.0.1, bytes passed as they come. For a client that asks one host
// for one thing in one scheme and for another in the other (the update
// query follows the user's own HTTPS setting, the package fetches the
// server configuration's).
//
// Members are safe from the test thread while connections are served.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"

namespace nb::test {

class SchemeSplitter {
 public:
  // Listens before it returns; throws std::runtime_error when it cannot.
  SchemeSplitter(uint16_t plainPort, uint16_t tlsPort);
  ~SchemeSplitter();  // ends every connection
  SchemeSplitter(const SchemeSplitter&) = delete;
  SchemeSplitter& operator=(const SchemeSplitter&) = delete;

  uint16_t port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  void serve();
  void relay(platform::UniqueFd client) const;

  const uint16_t plainPort_;
  const uint16_t tlsPort_;
  platform::UniqueFd listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::thread> connections_;  // GUARDED_BY(lock_)
};

}  // namespace nb::test
