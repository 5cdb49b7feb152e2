/*
 * Lets one loopback port serve plain and TLS clients by looking at the first byte each sends.
 * serve() accepts on its own thread and gives each connection a thread running relay(), which
 * picks the upstream port and copies bytes both ways. Blocking waits are short polls, so every
 * loop soon notices stopping_, which the destructor sets before it joins the threads.
 */
#include "support/SchemeSplitter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <memory>
#include <stdexcept>

namespace nb::test {

namespace {

constexpr int kWaitMs = 50;
// The first byte of a TLS record that carries a handshake.
constexpr unsigned char kTlsHandshake = 0x16;

// A send may take only part of the data, so this goes on until all of it is out.
bool passOn(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

platform::UniqueFd connectLoopback(uint16_t port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!fd.ok() || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return platform::UniqueFd();
  }
  return fd;
}

}  // namespace

// Binds to port 0, so the system picks a free port, which getsockname() reports.
SchemeSplitter::SchemeSplitter(uint16_t plainPort, uint16_t tlsPort)
    : plainPort_(plainPort), tlsPort_(tlsPort), listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if (!listener_.ok() || ::bind(listener_.get(), raw, size) != 0 ||
      ::listen(listener_.get(), 16) != 0 || ::getsockname(listener_.get(), raw, &size) != 0) {
    throw std::runtime_error("scheme splitter cannot listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

SchemeSplitter::~SchemeSplitter() {
  stopping_ = true;
  thread_.join();
  // With serve() joined, connections_ can no longer grow while it is walked.
  std::lock_guard guard(lock_);
  for (std::thread& connection : connections_) connection.join();
}

void SchemeSplitter::serve() {
  while (!stopping_) {
    pollfd waiting{listener_.get(), POLLIN, 0};
    if (::poll(&waiting, 1, kWaitMs) <= 0) continue;
    platform::UniqueFd client(::accept(listener_.get(), nullptr, nullptr));
    if (!client.ok()) continue;
    std::lock_guard guard(lock_);
    // The lambda's captures are const; through the shared_ptr it can still move the descriptor
    // into relay(), which then owns it.
    connections_.emplace_back(
        [this, fd = std::make_shared<platform::UniqueFd>(std::move(client))] {
          relay(std::move(*fd));
        });
  }
}

// Both ways until either end closes or the splitter stops.
void SchemeSplitter::relay(platform::UniqueFd client) const {
  pollfd first{client.get(), POLLIN, 0};
  while (!stopping_ && ::poll(&first, 1, kWaitMs) == 0) {
  }
  unsigned char opening = 0;
  // MSG_PEEK leaves the byte in the socket, so the copy loop below still passes it upstream.
  if (stopping_ || ::recv(client.get(), &opening, 1, MSG_PEEK) != 1) return;
  const platform::UniqueFd upstream =
      connectLoopback(opening == kTlsHandshake ? tlsPort_ : plainPort_);
  if (!upstream.ok()) return;
  char buffer[8192];
  pollfd ends[2] = {{client.get(), POLLIN, 0}, {upstream.get(), POLLIN, 0}};
  while (!stopping_) {
    if (::poll(ends, 2, kWaitMs) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if ((ends[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t got = ::recv(ends[i].fd, buffer, sizeof buffer, 0);
      if (got <= 0 || !passOn(ends[1 - i].fd, buffer, static_cast<size_t>(got))) return;
    }
  }
}

}  // namespace nb::test
