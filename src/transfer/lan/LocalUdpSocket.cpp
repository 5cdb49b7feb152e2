/*
 * Asks the local network over UDP which hosts hold a content and answers the same question from
 * others. A question starts in checkFileHash on the caller's thread and leaves through sender
 * sockets bound to this host's addresses. Whatever arrives comes in on the one socket bound at
 * construction and is handled on the loop's thread, from receiveAll through onDatagram, which
 * either answers a question or turns a reply into a peer for onPeer. The sender sockets are shared
 * between callers and need their lock; the receive buffer stays on the loop's thread and needs
 * none.
 */
#include "transfer/lan/LocalUdpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/Log.h"
#include "stores/cache/SyncCache.h"

namespace nb::lan {
namespace {

constexpr int kRandomPortTries = 100;

// Takes address and port in host byte order and converts both here, so callers must not convert
// first: port 14753 (0x39A1) is stored as the bytes 39 A1.
sockaddr_in socketAddress(std::uint32_t address, std::uint16_t port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  out.sin_addr.s_addr = htonl(address);
  return out;
}

}  // namespace

LocalUdpSocket::LocalUdpSocket(Options options)
    : options_(std::move(options)),
      finishedCheck_(options_.finishedCheck ? options_.finishedCheck
                                            : std::make_shared<FinishedContentCheck>()),
      interfaces_(options_.interfaces) {
  // finishedCheck is not in this list because a null one was already replaced above. After this
  // return bCreate_ stays false, which makes checkFileHash do nothing.
  if (!options_.interfaces || !options_.content || !options_.answering || !options_.httpPort ||
      !options_.userID || !options_.lanUse || !options_.onPeer) {
    NBLOG_ERROR("LAN discovery: made without all of its seams; no socket");
    return;
  }
  // The socket has to exist before the loop starts, since the loop's first pass already
  // dereferences socket_.
  if (!createWithPort(options_.port)) return;
  bCreate_ = loop_.start(
      "nb-lan-udp",
      [this](std::vector<pollfd>& fds) {
        // This is the only descriptor listed, so the handler finds it at index 0. The wait of -1
        // means no time-out: a pass begins only on a datagram, a wake-up or a signal.
        fds.push_back({socket_->get(), POLLIN, 0});
        return std::chrono::milliseconds(-1);
      },
      [this](const std::vector<pollfd>& fds) {
        if (fds[0].revents & POLLIN) receiveAll();
      });
}

LocalUdpSocket::~LocalUdpSocket() { loop_.stop(); }

// Port 0 and ports from 10000 up are tried as given; 1 to 9999 are never tried, so 8080 goes
// straight to the random ports.
bool LocalUdpSocket::createWithPort(std::uint16_t port) {
  if ((port == 0 || port >= 10000) && createUdpSocketWithPort(port)) return true;
  // Someone holds the port: a random one, but not for ever.
  std::mt19937 random(std::random_device{}());
  for (int i = 0; i < kRandomPortTries; ++i) {
    // The remainder runs from 0 to 55534, which gives ports 10000 to 65534.
    const auto fallback = static_cast<std::uint16_t>(10000 + random() % 55535);
    if (createUdpSocketWithPort(fallback)) return true;
  }
  NBLOG_ERROR("LAN discovery: no UDP port could be bound");
  return false;
}

// nPort_ and socket_ are set only after a successful bind, so a failed try leaves nothing behind
// for the next one.
bool LocalUdpSocket::createUdpSocketWithPort(std::uint16_t port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const auto address = platform::parseIpv4(options_.bindAddress);
  if (!fd.ok() || !address) return false;
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local = socketAddress(*address, port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return false;
  // Port 0 lets the kernel choose, so the real port is read back; questions carry it as the place
  // to send answers to.
  socklen_t length = sizeof local;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length);
  nPort_ = ntohs(local.sin_port);
  socket_.emplace(std::move(fd));
  return true;
}

std::vector<platform::Ipv4Interface> LocalUdpSocket::advertised() const {
  std::vector<platform::Ipv4Interface> out = interfaces_.get();
  if (!options_.advertiseLoopback) {
    std::erase_if(out, [](const auto& item) { return platform::isLoopbackAddress(item.address); });
  }
  return out;
}

void LocalUdpSocket::checkFileHash(const std::string& filehash) {
  if (!bCreate_ || !isContentHash(filehash) || filehash == kEmptyContentHash) return;
  if (!options_.lanUse()) return;
  const auto target = platform::parseIpv4(options_.broadcastAddress);
  if (!target) return;
  // The question goes to the well-known port but carries this socket's own. After a fallback to
  // 23456 it is still sent to broadcastPort, and the answer comes back to 23456.
  const sockaddr_in to = socketAddress(*target, options_.broadcastPort);
  LanMessage question;
  question.type = LanMessageType::kWhoHas;
  question.filehash = filehash;
  question.port = static_cast<std::uint32_t>(nPort_.load());
  const std::vector<platform::Ipv4Interface> addresses = advertised();
  // Held through the sends as well: fd is a bare number owned by senders_, and a question on
  // another thread could otherwise erase its entry while it is in use.
  const std::lock_guard<std::mutex> hold(sendersLock_);
  // An address the host no longer has keeps no socket.
  std::erase_if(senders_, [&](const auto& sender) {
    return std::none_of(addresses.begin(), addresses.end(),
                        [&](const auto& item) { return item.address == sender.first; });
  });
  for (const platform::Ipv4Interface& item : addresses) {
    question.address = item.text();
    const std::string bytes = encodeLanMessage(question);
    // Lives until the end of this iteration, so a socket that could not be bound stays open for
    // the sendto below and is closed after it.
    std::optional<platform::UniqueFd> oneOff;
    const int fd = senderFor(item.address, oneOff);
    // One address without a socket, or with a failed send, does not keep the question from leaving
    // by the others.
    if (fd < 0) continue;
    if (::sendto(fd, bytes.data(), bytes.size(), MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
      NBLOG_WARN("LAN discovery: who-has from {} failed: {}", question.address, std::strerror(errno));
    }
  }
}

// Call with sendersLock_ held. The returned descriptor belongs to senders_ or to oneOff, so the
// caller must not close it; -1 means no socket could be made.
int LocalUdpSocket::senderFor(std::uint32_t address, std::optional<platform::UniqueFd>& oneOff) {
  if (const auto kept = senders_.find(address); kept != senders_.end()) return kept->second.get();
  platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.ok()) return -1;
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  // Sent from the address it carries, so that it leaves through that
  // address's interface; unbound when that fails, and then not kept, so
  // that a later question tries the address again.
  const sockaddr_in from = socketAddress(address, 0);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
    oneOff.emplace(std::move(fd));
    return oneOff->get();
  }
  return senders_.emplace(address, std::move(fd)).first->second.get();
}

void LocalUdpSocket::receiveAll() {
  // The extra byte lets an oversized datagram show: its size is cut to kLanReceiveBuffer + 1, one
  // more than a datagram that fits can have.
  std::string datagram(kLanReceiveBuffer + 1, '\0');
  for (;;) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t got = ::recvfrom(socket_->get(), datagram.data(), datagram.size(), MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&from), &length);
    // The socket is non-blocking, so an empty queue ends the loop here with an error such as
    // EAGAIN. A signal only repeats the read.
    if (got < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (from.sin_family != AF_INET) continue;
    // MSG_TRUNC gives the real length: an oversized datagram is seen as such.
    const auto size = std::min(static_cast<std::size_t>(got), datagram.size());
    onDatagram(std::string_view(datagram.data(), size), ntohl(from.sin_addr.s_addr));
  }
}

void LocalUdpSocket::onDatagram(std::string_view bytes, std::uint32_t sender) {
  const auto own = interfaces_.get();
  // Discovery is a matter of the attached networks: a datagram from
  // elsewhere could only steer downloads to a far host or use the answers
  // to flood one.
  if (std::none_of(own.begin(), own.end(), [&](const auto& item) { return item.onSubnet(sender); })) {
    return;
  }
  const bool fromOwn = std::any_of(own.begin(), own.end(),
                                   [&](const auto& item) { return item.address == sender; });
  const LanDatagramBuffer::Outcome outcome = buffer_.push(bytes, fromOwn);
  if (!outcome.message) return;
  const LanMessage& message = *outcome.message;
  // Whether to answer is asked for each question, so switching the file server off takes effect
  // without a new socket.
  if (message.type == LanMessageType::kWhoHas) {
    if (options_.answering()) answer(message, sender);
    return;
  }
  LanPeer peer;
  // The host comes from the datagram's source address, not from the address the message carries;
  // only the port and the hash are taken from the message.
  peer.url = "http://" + platform::ipv4Text(sender) + ":" + std::to_string(message.port) +
             "/download?filehash=" + message.filehash;
  peer.filehash = message.filehash;
  peer.partial = message.type == LanMessageType::kPartial;
  peer.userid = message.userid;
  peer.have = message.have;
  peer.bHttpStart = message.bHttpStart;
  peer.bHttpAble = message.bHttpAble;
  options_.onPeer(peer);
}

void LocalUdpSocket::answer(const LanMessage& question, std::uint32_t sender) {
  LanContent& content = *options_.content;
  const std::string& hash = question.filehash;
  LanMessage reply;
  reply.filehash = hash;
  reply.type = LanMessageType::kHave;
  // The lookups stop at the first path found, so the finished download is verified only when
  // neither the cache nor the synced files have the content. Any hit makes a plain kHave reply
  // without the progress fields.
  if (content.cachePath(hash).empty() && content.syncedPath(hash).empty() &&
      finishedCheck_->verifiedPath(content.finished(hash), hash).empty()) {
    const auto running = content.running(hash);
    // Holding nothing is answered with silence; there is no negative reply.
    if (!running) return;
    reply.type = LanMessageType::kPartial;
    reply.bHttpStart = running->bHttpStart;
    reply.bHttpAble = running->bHttpAble;
    // Only the low 32 bits travel, as a signed number: 4294967297 becomes 1, and 2147483648
    // becomes -2147483648.
    reply.userid = static_cast<std::int32_t>(options_.userID() & 0xFFFFFFFF);
    reply.have = running->have;
    // A have text that cannot travel in one datagram is not worth a cut one.
    if (kLanPartialFixed + reply.have.size() > 65507) return;
  }
  const auto addresses = advertised();
  if (!addresses.empty()) reply.address = addresses.front().text();
  reply.port = static_cast<std::uint32_t>(options_.httpPort());
  const std::string bytes = encodeLanMessage(reply);
  const sockaddr_in to = socketAddress(sender, static_cast<std::uint16_t>(question.port));
  if (::sendto(socket_->get(), bytes.data(), bytes.size(), MSG_DONTWAIT,
               reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
    NBLOG_WARN("LAN discovery: answer to {} failed: {}", platform::ipv4Text(sender),
               std::strerror(errno));
  }
}

}  // namespace nb::lan
