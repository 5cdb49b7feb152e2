/*
 * Supplies the LAN tests with fake local content, a job queue that runs on demand, and plain TCP
 * and UDP sockets bound to chosen loopback addresses. FakeLanContent answers from maps behind one
 * mutex, so a test can change them while a server thread asks. RawConnection stores what it reads
 * in pending_, which its reading methods share, so bytes read too early by one call are there for
 * the next. Timed reads work towards one deadline for the whole call, not for each piece that
 * arrives.
 */
#include "transfer/lan/LanLoopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

namespace nb::test {
namespace {

// Takes dotted IPv4 text and a port in host byte order. Port 0 in a bind leaves the choice to the
// system.
sockaddr_in loopback(const std::string& address, std::uint16_t port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &out.sin_addr);
  return out;
}

// True can also mean that the peer closed or an error is waiting, since poll reports those too;
// the caller learns which from recv.
bool waitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // A negative timeout would make poll wait without end. Less than one millisecond is cut to zero
  // and counts as passed.
  if (left.count() <= 0) return false;
  pollfd item{fd, POLLIN, 0};
  return ::poll(&item, 1, static_cast<int>(left.count())) > 0;
}

}  // namespace

void FakeLanContent::addCache(const std::string& hash, const std::string& path) {
  std::lock_guard lock(mutex_);
  cache_[hash] = path;
}
void FakeLanContent::addSynced(const std::string& hash, const std::string& path) {
  std::lock_guard lock(mutex_);
  synced_[hash] = path;
}
void FakeLanContent::addFinished(const std::string& hash, const std::string& path,
                                 std::optional<std::uint64_t> filesize) {
  std::error_code error;
  // The file is measured even when a size is given, and the error_code form keeps a missing path
  // from throwing. A given size wins, so a test can record one that differs from the file's.
  const auto size = filesize.value_or(std::filesystem::file_size(path, error));
  std::lock_guard lock(mutex_);
  finished_[hash] = lan::FinishedDownload{path, size};
}
void FakeLanContent::addRunning(const std::string& hash, lan::RunningDownload download) {
  std::lock_guard lock(mutex_);
  running_[hash] = std::move(download);
}
void FakeLanContent::setDecryptFails(bool fails) {
  std::lock_guard lock(mutex_);
  decryptFails_ = fails;
}

// Takes the lock itself, so callers must not hold mutex_. An unknown hash gives an empty string.
std::string FakeLanContent::find(const std::map<std::string, std::string>& map,
                                 const std::string& hash) {
  std::lock_guard lock(mutex_);
  const auto it = map.find(hash);
  return it == map.end() ? std::string() : it->second;
}

std::string FakeLanContent::cachePath(const std::string& filehash) { return find(cache_, filehash); }
std::string FakeLanContent::syncedPath(const std::string& filehash) { return find(synced_, filehash); }
std::optional<lan::FinishedDownload> FakeLanContent::finished(const std::string& filehash) {
  std::lock_guard lock(mutex_);
  const auto it = finished_.find(filehash);
  if (it == finished_.end()) return std::nullopt;
  return it->second;
}

// The returned function only queues the job. It refers to this object, which must therefore
// outlive it.
std::function<void(std::function<void()>)> ManualRunner::runner() {
  return [this](std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  };
}

// Takes the whole queue at once and runs it with the lock released, so a job may queue another
// without deadlock. If A queues B, the first round runs A, the second runs B, and the third finds
// nothing and returns.
void ManualRunner::runAll() {
  for (;;) {
    std::vector<std::function<void()>> jobs;
    {
      std::lock_guard lock(mutex_);
      jobs.swap(jobs_);
    }
    if (jobs.empty()) return;
    for (auto& job : jobs) job();
  }
}

// The gate runs inside decryptCache(), so one that blocks holds a decryption halfway; an empty
// function removes it.
void FakeLanContent::setDecryptGate(std::function<void()> gate) {
  std::lock_guard lock(mutex_);
  decryptGate_ = std::move(gate);
}

int FakeLanContent::decryptCount() {
  std::lock_guard lock(mutex_);
  return decryptCount_;
}

// Failed attempts count too, because the counter goes up before the failure flag is read. The gate
// is copied and called without the lock, so lookups and decryptCount() still work while it blocks.
// Setting the failure flag during that time does not affect this call.
bool FakeLanContent::decryptCache(const std::string& entry, const std::string& target) {
  std::function<void()> gate;
  {
    std::lock_guard lock(mutex_);
    ++decryptCount_;
    if (decryptFails_) return false;
    gate = decryptGate_;
  }
  if (gate) gate();
  std::error_code error;
  // Fake entries hold plain bytes, so a copy is enough. Errors such as a missing entry come back
  // as false instead of an exception.
  return std::filesystem::copy_file(entry, target,
                                    std::filesystem::copy_options::overwrite_existing, error);
}

std::optional<lan::RunningDownload> FakeLanContent::running(const std::string& filehash) {
  std::lock_guard lock(mutex_);
  const auto it = running_.find(filehash);
  if (it == running_.end()) return std::nullopt;
  return it->second;
}

std::string writeFile(const std::filesystem::path& folder, const std::string& name,
                      const std::string& bytes) {
  std::filesystem::create_directories(folder);
  const auto path = folder / name;
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // the path is returned.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

std::string patternBytes(std::size_t n, std::uint32_t seed) {
  // The standard fixes the output of mt19937, so a seed gives the same bytes on every run.
  std::mt19937 random(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

RawConnection::RawConnection(const std::string& address, std::int64_t port,
                             const std::string& from, int receiveBuffer)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  // Set before connecting, because the TCP window scale is settled in the handshake. Zero or less
  // keeps the system's default.
  if (receiveBuffer > 0) {
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  // Binding to `from` with port 0 decides which client address the server sees.
  const sockaddr_in local = loopback(from, 0);
  const sockaddr_in remote = loopback(address, static_cast<std::uint16_t>(port));
  if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    // A failed bind or connect does not throw; callers ask connected().
    fd_.close();
  }
}

// MSG_NOSIGNAL keeps a write to a connection the server has closed from ending the test process
// with SIGPIPE.
void RawConnection::send(const std::string& bytes) {
  ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Returns fewer than `count` bytes if time runs out or the peer closes. Any surplus stays for the
// next call: with 8 bytes pending and a count of 5, three remain.
std::string RawConnection::receive(std::size_t count, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  char buffer[65536];
  while (pending_.size() < count && waitReadable(fd_.get(), deadline)) {
    const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (got <= 0) break;
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
  std::string out = pending_.substr(0, count);
  pending_.erase(0, out.size());
  return out;
}

bool RawConnection::waitClosed(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  char buffer[4096];
  while (waitReadable(fd_.get(), deadline)) {
    const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    // Zero is an orderly close and a negative result an error such as a reset; both count as
    // closed. False at the end means the time ran out first.
    if (got <= 0) return true;
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
  return false;
}

RawConnection::Reply RawConnection::receiveReply(std::chrono::milliseconds wait) {
  Reply reply;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  char buffer[65536];
  while (pending_.find("\r\n\r\n") == std::string::npos && waitReadable(fd_.get(), deadline)) {
    const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (got <= 0) break;
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
  const auto blank = pending_.find("\r\n\r\n");
  if (blank == std::string::npos) return reply;
  // The head keeps its blank line. Body bytes that arrived with it stay in pending_, where
  // receive() finds them first.
  reply.head = pending_.substr(0, blank + 4);
  pending_.erase(0, blank + 4);
  std::sscanf(reply.head.c_str(), "HTTP/1.1 %d", &reply.status);
  const std::string length = headerValue(reply.head, "Content-Length");
  if (!length.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The body gets only what is left of the deadline; if nothing is left, bytes already pending
    // are still returned.
    reply.body = receive(std::stoull(length), left);
  }
  return reply;
}

std::string headerValue(const std::string& head, const std::string& name) {
  // The leading line break ties the match to the start of a line, so "Length" does not match
  // inside "Content-Length". The name must match in case and be followed by a colon and one space.
  const std::string key = "\r\n" + name + ": ";
  const auto at = head.find(key);
  if (at == std::string::npos) return {};
  const auto start = at + key.size();
  return head.substr(start, head.find("\r\n", start) - start);
}

UdpPeer::UdpPeer(const std::string& address, std::uint16_t port)
    : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in local = loopback(address, port);
  ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local);
  socklen_t length = sizeof local;
  ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &length);
  // After the bind, getsockname has replaced a requested port 0 with the real one, which tests
  // need in order to address this peer.
  port_ = ntohs(local.sin_port);
}

void UdpPeer::sendTo(const std::string& address, std::uint16_t port, const std::string& bytes) {
  const sockaddr_in to = loopback(address, port);
  ::sendto(fd_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof to);
}

std::optional<UdpPeer::Datagram> UdpPeer::receive(std::chrono::milliseconds wait) {
  if (!waitReadable(fd_.get(), std::chrono::steady_clock::now() + wait)) return std::nullopt;
  // Larger than any UDP payload over IPv4, so a datagram is not cut short.
  std::string buffer(65536, '\0');
  sockaddr_in from{};
  socklen_t length = sizeof from;
  const ssize_t got = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &length);
  // Zero is not a failure here: an empty datagram is valid and is returned with its sender.
  if (got < 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(got));
  return Datagram{buffer, platform::ipv4Text(ntohl(from.sin_addr.s_addr))};
}

std::vector<platform::Ipv4Interface> loopbackInterface(const std::string& address) {
  return {*platform::parseIpv4Interface(address + "/8")};
}

}  // namespace nb::test
