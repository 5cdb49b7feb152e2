/*
 * Hands out numbered download addresses and answers ranged requests to them, bending each answer
 * as the behaviour of its address says. freshUrls() creates an address with a copy of the current
 * behaviour and registers its path; requests then reach answer(), which takes the content by the
 * hash in the query, builds the reply and records a hit. Tests and serving threads share the
 * contents, addresses and hits under one mutex, which is let go before the drive or the server is
 * called.
 */
#include "support/FakeStorageDownloads.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "support/FakeDrive.h"

namespace nb::test {

namespace {

// The whole text must be digits: an empty string, a sign, trailing characters or a value beyond 64
// bits all yield nothing.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "bytes=a-b" or "bytes=a-" of a file of `size` bytes; nothing when absent
// or unreadable.
std::optional<std::pair<std::uint64_t, std::uint64_t>> range(const ScriptedRequest& request,
                                                            std::uint64_t size) {
  // Anything not understood yields nothing, and answer() then sends the whole file. That includes
  // the suffix form "bytes=-5", a list such as "bytes=0-1,4-5" and a reversed "bytes=5-2".
  const auto header = request.header("Range");
  if (!header || header->rfind("bytes=", 0) != 0) return std::nullopt;
  const std::string_view spec = std::string_view(*header).substr(6);
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first = number(spec.substr(0, dash));
  if (!first) return std::nullopt;
  // The end is clamped to the file: "bytes=0-99" of 50 bytes gives 0 to 49. The start is not, so
  // "bytes=60-" gives 60 to 49, which answer() must turn into a 416 before computing a length.
  // Size 0 is handled apart because size - 1 would wrap around.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (dash + 1 < spec.size()) {
    const auto asked = number(spec.substr(dash + 1));
    if (!asked || *asked < *first) return std::nullopt;
    last = std::min(last, *asked);
  }
  return std::make_pair(*first, last);
}

std::string filehashOf(const std::string& target) {
  const auto at = target.find("filehash=");
  if (at == std::string::npos) return {};
  // The 9 is the length of "filehash=". The hash ends at the next "&" or at the end of the target,
  // and is not percent-decoded.
  return target.substr(at + 9, target.find('&', at) == std::string::npos
                                   ? std::string::npos
                                   : target.find('&', at) - at - 9);
}

}  // namespace

FakeStorageDownloads::FakeStorageDownloads(FakeDrive* drive) : drive_(drive) {
  if (drive_) {
    drive_->setDownloadUrlSource([this](const std::string& filehash) { return freshUrls(filehash); });
  }
}

// The order matters. The drive must first drop the callback that holds `this`; the release then
// wakes answers that would otherwise sit out their limit. The server is stopped explicitly because
// server_ is declared before the mutex and the maps, so it would be destroyed after them while its
// handlers still use them.
FakeStorageDownloads::~FakeStorageDownloads() {
  if (drive_) drive_->setDownloadUrlSource({});
  releaseAnswers();
  server_.stop();
}

std::string FakeStorageDownloads::serve(std::string bytes) {
  const std::string hash = FakeDrive::contentHash(bytes);
  std::lock_guard guard(lock_);
  contents_[hash] = std::make_shared<const std::string>(std::move(bytes));
  return hash;
}

void FakeStorageDownloads::setAddressesPerAnswer(int count) {
  std::lock_guard guard(lock_);
  perAnswer_ = count;
}

void FakeStorageDownloads::setBehaviour(Behaviour behaviour) {
  std::lock_guard guard(lock_);
  behaviour_ = behaviour;
}

void FakeStorageDownloads::setBehaviour(int address, Behaviour behaviour) {
  // The answer count is kept: after three answers, setting expireAfter = 3 makes the very next one
  // a 403.
  std::lock_guard guard(lock_);
  addresses_[address].behaviour = behaviour;
}

std::vector<std::string> FakeStorageDownloads::freshUrls(const std::string& filehash) {
  std::vector<int> made;
  {
    std::lock_guard guard(lock_);
    for (int i = 0; i < perAnswer_; ++i) {
      const int number = static_cast<int>(addresses_.size()) + 1;
      // The entry exists before its path is registered, so the first request already finds its
      // behaviour. Later calls of setBehaviour() without an address do not reach it.
      addresses_[number] = Address{behaviour_, 0};
      made.push_back(number);
    }
  }
  std::vector<std::string> urls;
  for (const int number : made) {
    const std::string path = "/dl/" + std::to_string(number);
    // The handler is bound to the number only. Which content is sent depends on the hash in each
    // request.
    server_.on(path, [this, number](const ScriptedRequest& request) {
      return answer(number, request);
    });
    urls.push_back(server_.url(path) + "?filehash=" + filehash);
  }
  return urls;
}

std::shared_ptr<const std::string> FakeStorageDownloads::content(const std::string& filehash) {
  {
    std::lock_guard guard(lock_);
    if (const auto found = contents_.find(filehash); found != contents_.end()) return found->second;
  }
  if (!drive_) return nullptr;
  // Read without the lock, so two threads may load the same content at once; emplace() keeps the
  // first copy and both get that one. Later requests no longer ask the drive, while an unknown
  // hash is not remembered and is looked up again.
  auto bytes = drive_->content(filehash);
  if (!bytes) return nullptr;
  auto shared = std::make_shared<const std::string>(std::move(*bytes));
  std::lock_guard guard(lock_);
  return contents_.emplace(filehash, std::move(shared)).first->second;
}

void FakeStorageDownloads::holdAnswers(std::chrono::milliseconds limit) {
  std::lock_guard guard(lock_);
  held_ = true;
  holdLimit_ = limit;
}

void FakeStorageDownloads::releaseAnswers() {
  {
    // Changed under the lock so that a waiting answer cannot check the flag and then miss the
    // notification.
    std::lock_guard guard(lock_);
    held_ = false;
  }
  released_.notify_all();
}

ScriptedReply FakeStorageDownloads::answer(int address, const ScriptedRequest& request) {
  {
    std::unique_lock guard(lock_);
    // Passes straight through when nothing is held. When the limit runs out the request is
    // answered as usual.
    released_.wait_for(guard, holdLimit_, [this] { return !held_; });
  }
  const auto bytes = content(filehashOf(request.target));
  Hit hit{address, std::nullopt, std::nullopt, 0, 0};
  Behaviour behaviour;
  bool expired = false;
  {
    std::lock_guard guard(lock_);
    Address& state = addresses_[address];
    behaviour = state.behaviour;
    ++state.answers;
    // With expireAfter = 1 the first request counts 1 and passes, the second counts 2 and is
    // refused; 0 refuses from the start. A request that ends in 404 counts as well.
    expired = behaviour.expireAfter >= 0 && state.answers > behaviour.expireAfter;
  }
  // The connection stays open for the next request, as a web server's
  // does: a client may send its next range over it.
  ScriptedReply reply;
  const auto asked = bytes ? range(request, bytes->size()) : std::nullopt;
  if (asked) {
    hit.first = asked->first;
    hit.last = asked->second;
  }
  if (!bytes) {
    reply.status = 404;
    reply.reason = "Not Found";
  } else if (expired) {
    reply.status = 403;
    reply.reason = "Forbidden";
  } else if (!asked || behaviour.ignoreRange) {
    reply.shared = bytes;
    reply.sharedLength = bytes->size();
  } else if (asked->first >= bytes->size()) {
    reply.status = 416;
    reply.reason = "Range Not Satisfiable";
  } else {
    reply.status = 206;
    reply.reason = "Partial Content";
    // For bytes 10-19 of 100 with shift 5 and extraBytes 3, first is 15 and length 13, so bytes
    // 15-27 are sent. The Content-Range below says 15-24, leaving the extra bytes unannounced.
    const std::uint64_t first = asked->first + behaviour.shift;
    const std::uint64_t length = asked->second - asked->first + 1 + behaviour.extraBytes;
    // The range is sent from the content itself; a range past its end (a
    // server sending more than it has) is a copy padded with made-up bytes.
    const std::uint64_t held = first < bytes->size() ? std::min(length, bytes->size() - first) : 0;
    if (behaviour.emptyBody) {
      // A head that promises bytes, and none of them.
    } else if (held == length) {
      reply.shared = bytes;
      reply.sharedOffset = first;
      reply.sharedLength = held;
    } else {
      // Bytes 90-99 of 100 with 4 extra become those 10 bytes and "xxxx". A start past the end is
      // replaced by 0, as substr() would throw on it.
      reply.body = bytes->substr(first < bytes->size() ? first : 0, held);
      reply.body.resize(length, 'x');
    }
    reply.header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                      std::to_string(asked->second + behaviour.shift) + "/" +
                                      std::to_string(bytes->size()));
  }
  if (behaviour.lying && reply.shared) {
    // Changed bytes are a copy (small test contents only).
    reply.body = bytes->substr(reply.sharedOffset, reply.sharedLength);
    // The shared string is the cached content that other requests read, so the bytes are inverted
    // in the reply's own body instead. The length stays the same.
    reply.shared.reset();
    reply.sharedLength = 0;
  }
  if (behaviour.lying) {
    for (char& c : reply.body) c = static_cast<char>(~static_cast<unsigned char>(c));
  }
  if (behaviour.dropAfter) reply.dropAfterBodyBytes = *behaviour.dropAfter;
  if (behaviour.stall) reply.stallAfterBodyBytes = 0;
  hit.status = reply.status;
  const std::uint64_t bodySize = reply.sharedLength + reply.body.size();
  // Computed from the reply before it is sent, not measured on the connection. A stall overrides
  // dropAfter and counts as 0.
  hit.bytes = behaviour.dropAfter ? std::min<std::uint64_t>(*behaviour.dropAfter, bodySize) : bodySize;
  if (behaviour.stall) hit.bytes = 0;
  std::lock_guard guard(lock_);
  hits_.push_back(hit);
  return reply;
}

std::vector<FakeStorageDownloads::Hit> FakeStorageDownloads::hits() const {
  std::lock_guard guard(lock_);
  // A copy, so a test can walk it while serving threads append more.
  return hits_;
}

std::uint64_t FakeStorageDownloads::bytesServed() const {
  std::lock_guard guard(lock_);
  std::uint64_t total = 0;
  for (const auto& hit : hits_) total += hit.bytes;
  return total;
}

int FakeStorageDownloads::addressesMade() const {
  std::lock_guard guard(lock_);
  return static_cast<int>(addresses_.size());
}

}  // namespace nb::test
