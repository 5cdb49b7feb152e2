/*
 * Runs a non-blocking TCP listener and its connections on one poll thread. Construction binds the
 * socket, makes the shared deciphered copies and starts the loop with two callbacks: prepare()
 * lists the sockets and the time to the nearest deadline, and handle() works through the events,
 * retries requests that wait for a copy, drops expired connections and accepts new ones last. The
 * connection map belongs to that thread, so terminateServer() stops the loop before it touches the
 * map. A construction that fails leaves bListen() false.
 */
#include "transfer/lan/HttpListen.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Log.h"

namespace nb::lan {

HttpListen::HttpListen(Options options)
    : options_(std::move(options)),
      finishedCheck_(options_.finishedCheck ? options_.finishedCheck
                                            : std::make_shared<FinishedContentCheck>()),
      interfaces_(options_.interfaces),
      socket_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
  if (!options_.content || !options_.serving || !options_.interfaces) {
    NBLOG_ERROR("LAN server: made without its content, switch or interfaces; not listening");
    return;
  }
  if (!createServer()) {
    terminateServer();
    return;
  }
  copies_ = std::make_unique<DecryptedCopies>(*options_.content, [this] { loop_.wake(); },
                                              options_.decryptBudget);
  const bool started = loop_.start(
      "nb-lan-http", [this](std::vector<pollfd>& fds) { return prepare(fds); },
      [this](const std::vector<pollfd>& fds) { handle(fds); });
  bListen_ = started;
  if (!started) terminateServer();
}

HttpListen::~HttpListen() { terminateServer(); }

bool HttpListen::createServer() {
  if (!socket_.ok()) {
    NBLOG_ERROR("LAN server: socket failed: {}", std::strerror(errno));
    return false;
  }
  const int on = 1;
  ::setsockopt(socket_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const auto address = platform::parseIpv4(options_.bindAddress);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(options_.port);
  // The fallback address is never bound: without a parsed address the test below fails before it
  // reaches bind.
  local.sin_addr.s_addr = htonl(address.value_or(INADDR_ANY));
  if (!address ||
      ::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(socket_.get(), SOMAXCONN) != 0) {
    NBLOG_ERROR("LAN server: cannot listen on {}:{}: {}", options_.bindAddress, options_.port,
                std::strerror(errno));
    return false;
  }
  // Asks the kernel for the port, since a configured port of 0 becomes a real one only at bind.
  socklen_t length = sizeof local;
  ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&local), &length);
  nPort_ = ntohs(local.sin_port);
  return true;
}

void HttpListen::terminateServer() {
  // The order matters: the loop thread uses the connections, and each connection holds a reference
  // to the copies, so they go in that order. Running this again, as the destructor does after an
  // explicit call, finds nothing left to release.
  loop_.stop();
  bListen_ = false;
  nPort_ = 0;
  connections_.clear();
  copies_.reset();
  socket_.close();
}

std::chrono::milliseconds HttpListen::prepare(std::vector<pollfd>& fds) {
  // The listener must stay at index 0; handle() reads it there and starts the connections at 1.
  fds.push_back({socket_.get(), POLLIN, 0});
  auto wait = options_.idleTimeout;
  const auto now = platform::monotonicNow();
  const auto until = [&](platform::Clock::Monotonic deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // The cast drops fractions of a millisecond, so one is added to wake after the deadline and
    // not just before it: 0.4 ms left becomes 0, then 1. The lower bound keeps a deadline already
    // past from giving a zero or negative wait.
    wait = std::max(std::chrono::milliseconds(1), std::min(wait, left + std::chrono::milliseconds(1)));
  };
  for (const auto& [fd, connection] : connections_) {
    const HttpServer& server = *connection.server;
    const short events = static_cast<short>(POLLIN | (server.wantsWrite() ? POLLOUT : 0));
    fds.push_back({fd, events, 0});
    until(server.lastProgress() + options_.idleTimeout);
    if (const auto started = server.headStarted()) until(*started + options_.headDeadline);
  }
  return wait;
}

void HttpListen::handle(const std::vector<pollfd>& fds) {
  for (std::size_t i = 1; i < fds.size(); ++i) {
    const auto it = connections_.find(fds[i].fd);
    if (it == connections_.end() || fds[i].revents == 0) continue;
    HttpServer& connection = *it->second.server;
    bool open = true;
    if (fds[i].revents & (POLLERR | POLLNVAL)) open = false;
    // A hang-up goes through the read path too, so bytes the peer sent before closing are taken
    // first; the read then reports the end.
    if (open && (fds[i].revents & (POLLIN | POLLHUP))) open = connection.readStreamHandleEvent();
    if (open && (fds[i].revents & POLLOUT)) open = connection.writeStreamHandleEvent();
    if (!open) connections_.erase(it);
  }
  resumeWaiting();
  // Taken after the events and retries, so bytes they sent already count as progress when expiry
  // is judged.
  const auto now = platform::monotonicNow();
  std::erase_if(connections_, [&](const auto& entry) { return expired(*entry.second.server, now); });
  // Accepting comes last so that connections closed above free their places first, and so that a
  // new socket reusing a closed one's number is not handed the old one's events.
  if (!fds.empty() && (fds[0].revents & POLLIN)) acceptAll();
}

bool HttpListen::expired(HttpServer& connection, platform::Clock::Monotonic now) const {
  const auto started = connection.headStarted();
  return now - connection.lastProgress() >= options_.idleTimeout ||
         (started && now - *started >= options_.headDeadline) || !connection.keepsUp(now);
}

// Requests waiting for a deciphered copy ask again; copies made since the
// last pass are taken now or never.
void HttpListen::resumeWaiting() {
  copies_->beginPass();
  std::erase_if(connections_, [](const auto& entry) {
    return entry.second.server->waiting() && !entry.second.server->resume();
  });
  copies_->endOfPass();
}

void HttpListen::acceptAll() {
  // Empties the accept queue in one pass; the non-blocking socket ends it with EAGAIN. An
  // interrupted call or a peer that gave up in the queue does not stop the rest, while any other
  // error waits for the next pass.
  for (;;) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    platform::UniqueFd accepted(::accept4(socket_.get(), reinterpret_cast<sockaddr*>(&peer),
                                          &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!accepted.ok()) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    const std::uint32_t address = ntohl(peer.sin_addr.s_addr);
    if (peer.sin_family != AF_INET || !peerAllowed(address)) {
      NBLOG_WARN("LAN server: refused {} (not on an attached subnet)", platform::ipv4Text(address));
      continue;
    }
    // Refused quietly: a flood would otherwise flood the log too.
    if (!roomFor(address)) continue;
    // Read before the move below, which leaves `accepted` without its descriptor.
    const int fd = accepted.get();
    connections_[fd] = Connection{
        address, std::make_unique<HttpServer>(std::move(accepted), *options_.content,
                                              *finishedCheck_, *copies_, options_.serving)};
  }
}

bool HttpListen::roomFor(std::uint32_t peer) const {
  if (connections_.size() >= options_.maxConnections) return false;
  const auto fromPeer = std::count_if(connections_.begin(), connections_.end(),
                                      [&](const auto& entry) { return entry.second.peer == peer; });
  // With a limit of 32, a peer holding 31 connections gets one more and a peer holding 32 gets
  // none.
  return static_cast<std::size_t>(fromPeer) < options_.maxPerPeer;
}

// Expects host byte order, as acceptAll() converts it. An empty interface list refuses every peer.
bool HttpListen::peerAllowed(std::uint32_t peer) const {
  for (const platform::Ipv4Interface& item : interfaces_.get()) {
    if (item.onSubnet(peer)) return true;
  }
  return false;
}

}  // namespace nb::lan
