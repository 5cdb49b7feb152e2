/*
 * Serves HTTP/1.0 and 1.1 on the loopback address, plain or over TLS, and passes requests to one
 * handler. The accept thread gives each socket to a worker, which reads a head, parses it, runs
 * the handler with the body still unread, drains the rest and sends the answer, then waits for the
 * next head. Head, body and next request come out of one buffer in the connection, so a body not
 * read to its end closes it. stop shuts the sockets to wake their workers and joins the accept
 * thread before the workers.
 */
#include "support/FakeHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"
#include "support/FakeCertificate.h"
#include "support/HeaderNames.h"

namespace nb::test {

namespace {

constexpr int kRequestsPerConnection = 100;
constexpr int kIdleSeconds = 5;  // also the longest wait for a read or a write
constexpr std::size_t kLongestHead = 64 * 1024;
constexpr std::size_t kFilePiece = 1 << 20;
// Tells the client the two limits above in words; change them together.
constexpr const char* kKeepAlive = "timeout=5, max=100";

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool nameBefore(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lower(x) < lower(y); });
}

// Ordered by name ignoring case, equal names kept in their order; in
// place, since a head holds a handful of headers.
void sortByName(FakeHeaders& headers) {
  for (std::size_t i = 1; i < headers.size(); ++i) {
    // Swaps only when the name is strictly before its neighbour, which leaves equal names as they
    // came: Host, Accept, accept becomes Accept, accept, Host.
    for (std::size_t j = i; j > 0 && nameBefore(headers[j].first, headers[j - 1].first); --j) {
      std::swap(headers[j], headers[j - 1]);
    }
  }
}

const char* reasonOf(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocol";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choice";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 306: return "unused";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "Internal Server Error";
  }
}

// Reads exactly the given number of hex digits. from_chars would be content with fewer, so "4g"
// stops after one digit and the end check refuses it.
std::optional<unsigned> hexAt(std::string_view text, std::size_t at, std::size_t digits) {
  unsigned value = 0;
  if (at + digits > text.size()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + digits, value, 16);
  if (error != std::errc() || end != text.data() + at + digits) return std::nullopt;
  return value;
}

// "%XX" as the byte, "%uXXXX" as the character in UTF-8; "+" stays.
std::string percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%' || i + 1 >= text.size()) {
      out += text[i];
    } else if (text[i + 1] == 'u') {
      const auto code = hexAt(text, i + 2, 4);
      if (!code) {
        // An unreadable "%u" keeps its percent sign, and the characters after it are copied by the
        // next rounds.
        out += text[i];
        continue;
      }
      if (*code < 0x80) {
        out += static_cast<char>(*code);
      } else if (*code < 0x800) {
        // "%u00e9" comes here: 0xE9 gives the bytes 0xC3 and 0xA9.
        out += static_cast<char>(0xC0 | (*code >> 6));
        out += static_cast<char>(0x80 | (*code & 0x3F));
      } else if (*code < 0xD800 || *code >= 0xE000) {
        // Halves of a surrogate pair (0xD800 to 0xDFFF) have no UTF-8 form of their own: they
        // match no branch and are dropped.
        out += static_cast<char>(0xE0 | (*code >> 12));
        out += static_cast<char>(0x80 | ((*code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (*code & 0x3F));
      }
      i += 5;
    } else if (const auto byte = hexAt(text, i + 1, 2)) {
      out += static_cast<char>(*byte);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// One "a-b", "a-" or "-n" of a Range header; -1 where a number is absent.
using ByteRange = std::pair<std::int64_t, std::int64_t>;

// Has three outcomes: -1 for an empty side, the number, or nothing for text that is not wholly a
// number or does not fit.
std::optional<std::int64_t> digits(std::string_view text) {
  if (text.empty()) return -1;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "bytes=" and one or more ranges separated by commas; nothing when any
// piece is unreadable, empty on both sides or backwards.
std::optional<std::vector<ByteRange>> parseRanges(std::string_view value) {
  if (!value.starts_with("bytes=")) return std::nullopt;
  value.remove_prefix(6);
  std::vector<ByteRange> ranges;
  for (;;) {
    const std::size_t comma = value.find(',');
    std::string_view piece = value.substr(0, comma);
    // Blanks are allowed after a comma but not after "bytes=". The min covers a piece of blanks
    // alone, where the search finds nothing.
    if (!ranges.empty()) piece.remove_prefix(std::min(piece.find_first_not_of(" \t"), piece.size()));
    const std::size_t dash = piece.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto first = digits(piece.substr(0, dash));
    const auto last = digits(piece.substr(dash + 1));
    if (!first || !last || (*first == -1 && *last == -1)) return std::nullopt;
    if (*first != -1 && *last != -1 && *first > *last) return std::nullopt;
    ranges.emplace_back(*first, *last);
    if (comma == std::string_view::npos) return ranges;
    value.remove_prefix(comma + 1);
  }
}

// The offset and length a range names in content of `size` bytes. The end
// is not held to the content's: the answer promises what was asked.
std::pair<std::uint64_t, std::uint64_t> offsetAndLength(ByteRange range, std::uint64_t size) {
  const auto whole = static_cast<std::int64_t>(size);
  // With a size of 1000, "-200" becomes 800 to 999, a length of 200, and "-2000" is held to the
  // start, giving 0 to 999.
  if (range.first == -1) {
    range.first = std::max<std::int64_t>(0, whole - range.second);
    range.second = whole - 1;
  }
  // "900-" runs to the last byte: 900 to 999 of 1000, a length of 100. Both ends count, hence the
  // added 1 below.
  if (range.second == -1) range.second = whole - 1;
  return {static_cast<std::uint64_t>(range.first),
          static_cast<std::uint64_t>(range.second - range.first) + 1};
}

std::string contentRange(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return "bytes " + std::to_string(offset) + "-" + std::to_string(offset + length - 1) + "/" +
         std::to_string(size);
}

bool compressible(const std::string& type) {
  return (type.starts_with("text/") && type != "text/event-stream") || type == "image/svg+xml" ||
         type == "application/javascript" || type == "application/json" ||
         type == "application/xml" || type == "application/protobuf" ||
         type == "application/xhtml+xml";
}

// gzip at zlib's default level; each thread keeps its stream, reset per
// answer, rather than setting up the compressor's tables every time.
std::string gzipped(const std::string& bytes) {
  struct Stream {
    z_stream z{};
    bool ready = false;
    // Window bits of 31 are zlib's largest window, 15, plus 16 for the gzip wrapper.
    Stream() { ready = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~Stream() {
      if (ready) deflateEnd(&z);
    }
  };
  thread_local Stream stream;
  if (!stream.ready) return bytes;
  deflateReset(&stream.z);
  // deflateBound gives room for the worst case, so the single deflate call with Z_FINISH can
  // complete; the unused rest is cut off below.
  std::string out(deflateBound(&stream.z, bytes.size()) + 32, '\0');
  stream.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.z.avail_in = static_cast<uInt>(bytes.size());
  stream.z.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.z.avail_out = static_cast<uInt>(out.size());
  deflate(&stream.z, Z_FINISH);
  out.resize(out.size() - stream.z.avail_out);
  return out;
}

// A worker for every connection: a client's kept-alive connection holds
// its worker while it waits for the next request, and with a fixed number
// of workers a few such connections would hold up every other request.
// Idle workers take the next connection, so threads are not made anew.
class GrowingWorkers {
 public:
  ~GrowingWorkers() { shutdown(); }

  void enqueue(std::function<void()> job) {
    {
      std::lock_guard hold(lock_);
      jobs_.push_back(std::move(job));
      // Compares the queue with the waiting workers: one job and no idle worker makes a thread,
      // one job and one idle worker does not. A woken worker counts as idle until it holds the
      // lock, but its job stays queued just as long, so two quick jobs get two workers.
      if (jobs_.size() > idle_) workers_.emplace_back([this] { work(); });
    }
    wake_.notify_one();
  }

  // Takes the threads out under the lock but joins them without it, since they need it to finish.
  // A second call finds none left and returns. Nothing may be enqueued afterwards.
  void shutdown() {
    std::vector<std::thread> workers;
    {
      std::lock_guard hold(lock_);
      stopping_ = true;
      workers.swap(workers_);
    }
    wake_.notify_all();
    for (auto& worker : workers) {
      if (worker.joinable()) worker.join();
    }
  }

 private:
  void work() {
    std::unique_lock hold(lock_);
    for (;;) {
      ++idle_;
      wake_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      // An empty queue here means stopping. Jobs still queued are run first, so a socket already
      // handed over is served and closed.
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      // Released while the job runs, which can last as long as a connection; holding it would
      // block the other workers and enqueue.
      hold.unlock();
      job();
      hold.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // GUARDED_BY(lock_)
  std::vector<std::thread> workers_;        // GUARDED_BY(lock_), joined at shutdown
  std::size_t idle_ = 0;                    // GUARDED_BY(lock_)
  bool stopping_ = false;                   // GUARDED_BY(lock_)
};

// One accepted socket, plain or TLS, with the bytes read past the request
// head so far.
class Connection {
 public:
  // Borrows the socket, which serve closes. The time limits are set before the TLS handshake, so a
  // silent client cannot hold the worker there for ever.
  Connection(int fd, SSL_CTX* context) : fd_(fd) {
    const timeval limit{kIdleSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (context == nullptr) return;
    ssl_ = SSL_new(context);
    SSL_set_fd(ssl_, fd);
    if (SSL_accept(ssl_) != 1) failed_ = true;
  }
  ~Connection() {
    if (ssl_ != nullptr) {
      if (!failed_) SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool failed() const { return failed_; }
  int fd() const { return fd_; }
  // For an answer's head and first piece: kept, so that its memory is not
  // asked for again with every answer.
  std::string& scratch() { return scratch_; }

  // Appends what arrives next to the buffer; false at the end, on an
  // error or when the connection stayed silent too long.
  bool fill() {
    if (failed_) return false;
    char chunk[65536];
    ssize_t got = 0;
    if (ssl_ != nullptr) {
      got = SSL_read(ssl_, chunk, sizeof chunk);
    } else {
      do {
        got = ::recv(fd_, chunk, sizeof chunk, 0);
      } while (got < 0 && errno == EINTR);
    }
    // The end of the stream, an error and a passed time limit are treated alike, and failed_ is
    // never cleared again.
    if (got <= 0) {
      failed_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  // The next request head without its blank line; nothing at the end.
  std::optional<std::string> readHead() {
    std::size_t searched = 0;
    for (;;) {
      // Searches on from three bytes before the old end, because the blank line may arrive split:
      // "\r\n\r" in one read and "\n" in the next.
      const std::size_t end = buffer_.find("\r\n\r\n", searched > 3 ? searched - 3 : 0);
      if (end != std::string::npos) {
        // Keeps the CRLF of the last line, so each line in the head ends with one, as parseHead
        // expects. The body's first bytes stay in the buffer.
        std::string head = buffer_.substr(0, end + 2);
        buffer_.erase(0, end + 4);
        return head;
      }
      searched = buffer_.size();
      if (searched > kLongestHead || !fill()) return std::nullopt;
    }
  }

  // Up to `most` buffered or arriving bytes, handed to `take`.
  bool readSome(std::uint64_t most, const std::function<void(std::string_view)>& take) {
    // Reads from the socket only when nothing is buffered, and may hand over less than asked, so
    // callers loop.
    if (buffer_.empty() && !fill()) return false;
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(most, buffer_.size()));
    take(std::string_view(buffer_).substr(0, size));
    buffer_.erase(0, size);
    return true;
  }

  // A line ending in CRLF, without it.
  std::optional<std::string> readLine() {
    for (;;) {
      const std::size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return line;
      }
      if (buffer_.size() > kLongestHead || !fill()) return std::nullopt;
    }
  }

  // Both pieces in one write where the socket takes them.
  bool write(std::string_view first, std::string_view second = {}) {
    if (failed_) return false;
    // With nothing to send sendmsg would return 0, which is treated as a failure below.
    if (first.empty() && second.empty()) return true;
    if (ssl_ != nullptr) {
      if (second.empty()) return writeTls(first);
      std::string joined;
      joined.reserve(first.size() + second.size());
      joined.append(first).append(second);
      return writeTls(joined);
    }
    iovec pieces[2] = {{const_cast<char*>(first.data()), first.size()},
                       {const_cast<char*>(second.data()), second.size()}};
    int count = second.empty() ? 1 : 2;
    iovec* next = pieces;
    while (count > 0) {
      msghdr message{};
      message.msg_iov = next;
      message.msg_iovlen = static_cast<std::size_t>(count);
      // The flag turns a write to a closed peer into an error instead of a signal that would end
      // the process.
      ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) {
        failed_ = true;
        return false;
      }
      // After a partial send the pieces already gone are dropped: of 100 and 500 bytes with 250
      // sent, the first is done and the second goes on 150 bytes in, with 350 left.
      while (count > 0 && static_cast<std::size_t>(sent) >= next->iov_len) {
        sent -= static_cast<ssize_t>(next->iov_len);
        ++next;
        --count;
      }
      if (count > 0) {
        next->iov_base = static_cast<char*>(next->iov_base) + sent;
        next->iov_len -= static_cast<std::size_t>(sent);
      }
    }
    return true;
  }

 private:
  bool writeTls(std::string_view bytes) {
    while (!bytes.empty()) {
      const int sent = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
      if (sent <= 0) {
        failed_ = true;
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  int fd_;
  SSL* ssl_ = nullptr;
  bool failed_ = false;
  std::string buffer_;
  std::string scratch_;
};

// The body as the head announced it: a length or chunks. A request that
// names neither has none: waiting for the client to close would hold both
// sides until a time-out, the client waiting for its answer.
class RequestBody : public FakeHttpBody {
 public:
  enum class Framing { None, Length, Chunked };

  RequestBody(Connection& connection, Framing framing, std::uint64_t length)
      : connection_(connection), framing_(framing), length_(length) {}

  // Works once. done_ is set before the sink runs, and later calls return false without reading,
  // so the drain after a handler reads only a body the handler did not touch.
  bool read(const FakeBodySink& sink) override {
    if (done_) return false;
    done_ = true;
    switch (framing_) {
      case Framing::None: whole_ = true; break;
      case Framing::Length: whole_ = readLength(length_, sink); break;
      case Framing::Chunked: whole_ = readChunks(sink); break;
    }
    return whole_;
  }

  // Whether the connection is in step for a next request: the body was
  // read to its end.
  bool reusable() const { return whole_; }

 private:
  // A sink that says stop ends the reading; the connection is then out of
  // step and goes after the answer.
  bool readLength(std::uint64_t left, const FakeBodySink& sink) {
    bool wanted = true;
    while (left > 0 && wanted) {
      if (!connection_.readSome(left, [&](std::string_view piece) {
            left -= piece.size();
            wanted = sink(piece);
          })) {
        return false;
      }
    }
    // False if the sink stopped, even on the last piece, so reusable() then stays false as well.
    return wanted;
  }

  bool readChunks(const FakeBodySink& sink) {
    for (;;) {
      const auto line = connection_.readLine();
      if (!line) return false;
      std::uint64_t size = 0;
      // Drops chunk extensions: "1a;x=y" is a chunk of 26 bytes.
      const std::string_view hex = std::string_view(*line).substr(0, line->find_first_of("; \t"));
      const auto [stop, error] = std::from_chars(hex.data(), hex.data() + hex.size(), size, 16);
      if (error != std::errc() || hex.empty() || stop != hex.data() + hex.size()) return false;
      if (size == 0) break;
      if (!readLength(size, sink)) return false;
      const auto crlf = connection_.readLine();
      if (!crlf || !crlf->empty()) return false;
    }
    // Trailers, up to the blank line.
    for (;;) {
      const auto line = connection_.readLine();
      if (!line) return false;
      if (line->empty()) return true;
    }
  }

  Connection& connection_;
  Framing framing_;
  std::uint64_t length_;
  bool done_ = false;
  bool whole_ = false;
};

// Decides only which heads can be read. Some listed methods, such as PATCH, pass here and are
// answered 404 without the handler.
bool knownMethod(const std::string& method) {
  static const std::set<std::string> kMethods = {"GET",     "HEAD",  "POST",  "PUT", "DELETE",
                                                 "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
  return kMethods.contains(method);
}

// The request line and headers; nothing when they cannot be read.
std::optional<FakeHttpRequest> parseHead(const std::string& head) {
  FakeHttpRequest request;
  const std::size_t lineEnd = head.find("\r\n");
  const std::string_view line = std::string_view(head).substr(0, lineEnd);
  const std::size_t first = line.find(' ');
  // There must be exactly two spaces: "GET /a b HTTP/1.1" has three and is refused.
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  request.method = line.substr(0, first);
  request.target = line.substr(first + 1, second - first - 1);
  request.version = line.substr(second + 1);
  if (!knownMethod(request.method) || (request.version != "HTTP/1.1" && request.version != "HTTP/1.0")) {
    return std::nullopt;
  }
  // Cuts the query off before decoding, so that an encoded "%3F" stays part of the path. target
  // keeps the raw text.
  request.path = percentDecoded(std::string_view(request.target).substr(0, request.target.find('?')));
  for (std::size_t start = lineEnd + 2; start < head.size();) {
    const std::size_t end = head.find("\r\n", start);
    const std::string_view header = std::string_view(head).substr(start, end - start);
    start = end + 2;
    const std::size_t colon = header.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = header.substr(colon + 1);
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    value.remove_suffix(value.size() - (value.find_last_not_of(" \t") + 1));
    // Values come percent-decoded, as the first server gave them; a
    // Location stays as sent.
    const std::string_view name = header.substr(0, colon);
    request.headers.emplace_back(name, sameHeaderName(name, "Location") ? std::string(value) : percentDecoded(value));
  }
  sortByName(request.headers);
  return request;
}

// Sets length when a Content-Length is read; it counts only for Length framing. chunked is looked
// at first and wins over a length. DELETE has a body only if it declares a length.
RequestBody::Framing framingOf(const FakeHttpRequest& request, std::uint64_t& length) {
  using Framing = RequestBody::Framing;
  const auto& method = request.method;
  const bool carries = method == "POST" || method == "PUT" || method == "PATCH" || method == "PRI" ||
                       (method == "DELETE" && request.header("Content-Length"));
  if (!carries) return Framing::None;
  if (const auto coding = request.header("Transfer-Encoding"); coding && sameHeaderName(*coding, "chunked")) {
    return Framing::Chunked;
  }
  if (const auto declared = request.header("Content-Length")) {
    length = std::strtoull(declared->c_str(), nullptr, 10);
    return length > 0 ? Framing::Length : Framing::None;
  }
  return Framing::None;
}

// Adds to what the string holds and sorts the caller's headers in place. The version is always
// 1.1, even in answer to a 1.0 request.
void appendHead(std::string& head, int status, FakeHeaders& headers) {
  sortByName(headers);
  head += "HTTP/1.1 ";
  head += std::to_string(status);
  head += ' ';
  head += reasonOf(status);
  head += "\r\n";
  for (const auto& [name, value] : headers) {
    head.append(name).append(": ").append(value).append("\r\n");
  }
  head += "\r\n";
}

}  // namespace

std::optional<std::string> FakeHttpRequest::header(std::string_view name) const {
  return headerValue(headers, name);
}

std::string FakeHttpBody::readAll() {
  std::string body;
  read([&body](std::string_view piece) {
    body.append(piece);
    return true;
  });
  return body;
}

void FakeHttpBody::drain() {
  read([](std::string_view) { return true; });
}

// Owns the listening socket, the accept thread and the workers. Its own lock_ guards stopping_ and
// connections_; the accept loop takes the workers' lock while holding it, so work under that lock
// must never ask for this one.
class FakeHttpServer::Impl {
 public:
  Impl(FakeHttpHandler handler, const FakeCertificate* certificate, std::uint16_t port);
  ~Impl() {
    // Threads are joined first, so none still uses context_ when it is freed.
    stop();
    if (context_ != nullptr) SSL_CTX_free(context_);
  }
  void stop();
  std::uint16_t port() const { return port_; }

 private:
  void acceptLoop();
  void serve(int fd);
  // Answers one request; false when the connection is to go.
  bool answer(Connection& connection, const FakeHttpRequest& request, bool last);
  // False when the connection cannot go on: a write failed, or the content was a mere promise or
  // ran short.
  bool send(Connection& connection, const FakeHttpRequest& request, FakeHttpAnswer& answer,
            const std::optional<std::vector<ByteRange>>& ranges, bool closing);

  // Called from several workers at once, so what it shares needs its own locking.
  const FakeHttpHandler handler_;
  SSL_CTX* context_ = nullptr;
  platform::UniqueFd listen_;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  GrowingWorkers workers_;

  std::mutex lock_;
  bool stopping_ = false;     // GUARDED_BY(lock_)
  std::set<int> connections_;  // GUARDED_BY(lock_): open, shut at stop
};

FakeHttpServer::Impl::Impl(FakeHttpHandler handler, const FakeCertificate* certificate,
                           std::uint16_t port)
    : handler_(std::move(handler)), listen_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (certificate != nullptr) {
    // A client that hangs up mid-answer must not end the process: TLS
    // writes go through write(2), which has no MSG_NOSIGNAL.
    std::signal(SIGPIPE, SIG_IGN);
    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_options(context_, SSL_OP_NO_COMPRESSION | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
    SSL_CTX_set_min_proto_version(context_, TLS1_1_VERSION);
    if (SSL_CTX_use_certificate(context_, certificate->certificate()) != 1 ||
        SSL_CTX_use_PrivateKey(context_, certificate->key()) != 1) {
      throw std::runtime_error("fake service: server not valid");
    }
  }
  const int one = 1;
  ::setsockopt(listen_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (!listen_.ok() || ::bind(listen_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_.get(), SOMAXCONN) != 0) {
    throw std::runtime_error(port == 0 ? "fake service: cannot bind"
                                       : "fake service: cannot bind port " + std::to_string(port));
  }
  // With port 0 the system picks a free one; it is read back here for port().
  socklen_t length = sizeof address;
  ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, when port_ and the socket are ready, so a throw above leaves no thread running.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

void FakeHttpServer::Impl::stop() {
  {
    std::lock_guard hold(lock_);
    // Makes a second call, such as the destructor's after an explicit stop, return at once.
    if (stopping_ && !acceptor_.joinable()) return;
    stopping_ = true;
    // Shut but not closed: blocked reads wake up, while the worker still owns the number and
    // closes it in serve.
    for (const int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listen_.get(), SHUT_RDWR);
  // The accept thread goes first because it is the one that enqueues. Workers are joined without
  // lock_, which serve takes at its end. A handler must not call stop, as its worker would wait
  // for itself.
  if (acceptor_.joinable()) acceptor_.join();
  workers_.shutdown();
}

void FakeHttpServer::Impl::acceptLoop() {
  for (;;) {
    const int fd = ::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    // An interrupted call or a client that gave up early is no reason to end; other errors, like
    // the one after stop shuts the socket, are.
    if (fd < 0 && (errno == EINTR || errno == ECONNABORTED)) continue;
    // Held from the test of stopping_ to the insert: either stop finds the socket in the set and
    // shuts it, or this thread sees stopping_ and closes it.
    std::lock_guard hold(lock_);
    if (fd < 0 || stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    connections_.insert(fd);
    workers_.enqueue([this, fd] { serve(fd); });
  }
}

void FakeHttpServer::Impl::serve(int fd) {
  {
    // Lives in an inner block so that TLS is ended before the socket is closed below.
    Connection connection(fd, context_);
    int remotePort = 0;
    int localPort = 0;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) remotePort = ntohs(address.sin_port);
    length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) localPort = ntohs(address.sin_port);
    for (int left = kRequestsPerConnection; left > 0 && !connection.failed();) {
      const auto head = connection.readHead();
      if (!head) break;
      // The 100th request brings this to 0 and is told that the connection closes.
      --left;
      std::optional<FakeHttpRequest> request = parseHead(*head);
      if (!request) {
        FakeHttpAnswer refusal{.status = 400};
        FakeHttpRequest none;
        if (!send(connection, none, refusal, std::nullopt, left == 0)) break;
        continue;
      }
      request->remotePort = remotePort;
      request->localPort = localPort;
      if (!answer(connection, *request, left == 0)) break;
    }
  }
  std::lock_guard hold(lock_);
  // Taken out before the close and under the same lock: once closed, the number may be given to a
  // new socket, which stop could then mix up with this one.
  connections_.erase(fd);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

bool FakeHttpServer::Impl::answer(Connection& connection, const FakeHttpRequest& request, bool last) {
  const bool closing = last || request.header("Connection") == "close";
  std::optional<std::vector<ByteRange>> ranges;
  // Parsed before the handler runs, so an unreadable Range is answered 416 without it.
  if (const auto range = request.header("Range")) {
    ranges = parseRanges(*range);
    if (!ranges) {
      FakeHttpAnswer refusal{.status = 416};
      return send(connection, request, refusal, std::nullopt, closing) && !closing;
    }
  }
  // The client may hold its body back until it sees this, so it must go out before the body is
  // read.
  if (request.header("Expect") == "100-continue" && !connection.write("HTTP/1.1 100 Continue\r\n\r\n")) {
    return false;
  }
  std::uint64_t length = 0;
  const RequestBody::Framing framing = framingOf(request, length);
  RequestBody body(connection, framing, length);
  FakeHttpAnswer answer;
  const auto& method = request.method;
  if (method == "GET" || method == "HEAD" || method == "POST" || method == "PUT" || method == "DELETE") {
    handler_(request, body, answer);
  } else {
    // No endpoint takes the other methods.
    answer.status = 404;
  }
  // The handler wants the client to be hung up on: no byte of its answer is sent.
  if (answer.cut) {
    ::shutdown(connection.fd(), SHUT_RDWR);
    return false;
  }
  // Clears an untouched body out of the way, whose bytes would otherwise be taken for the next
  // head.
  body.drain();
  if (!send(connection, request, answer, ranges, closing) || closing || !body.reusable()) return false;
  // A 1.1 connection stays open by default, a 1.0 one only on request.
  return request.version != "HTTP/1.0" || request.header("Connection") == "Keep-Alive";
}

bool FakeHttpServer::Impl::send(Connection& connection, const FakeHttpRequest& request,
                                FakeHttpAnswer& answer,
                                const std::optional<std::vector<ByteRange>>& ranges, bool closing) {
  FakeHeaders& headers = answer.headers;
  const bool head = request.method == "HEAD";
  // What goes out after the head: the body, or a stretch of a file (or of
  // a promise) read as it goes.
  std::optional<platform::UniqueFd> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool provided = false;
  if (answer.promisedLength) {
    provided = true;
    length = *answer.promisedLength;
    headers.emplace_back("Content-Type", answer.contentType);
  } else if (!answer.file.empty()) {
    if (!answer.fileHandle) file.emplace(::open(answer.file.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = answer.fileHandle ? answer.fileHandle->get() : file->get();
    struct stat info{};
    if (fd < 0 || (!answer.fileSize && ::fstat(fd, &info) != 0)) {
      answer.status = 404;
    } else if (answer.fileSize.value_or(static_cast<std::uint64_t>(info.st_size)) > 0) {
      provided = true;
      length = answer.fileSize.value_or(static_cast<std::uint64_t>(info.st_size));
      headers.emplace_back("Content-Type", answer.contentType);
    }
  } else if (!answer.body.empty()) {
    headers.emplace_back("Content-Type", answer.contentType);
  }
  // One range is answered; several get the whole content.
  if (ranges && ranges->size() == 1) {
    if (provided) {
      // Saved first, as length becomes the range's while Content-Range also names the whole size.
      // The status stays as the handler set it.
      const std::uint64_t size = length;
      std::tie(offset, length) = offsetAndLength(ranges->front(), size);
      headers.emplace_back("Content-Range", contentRange(offset, length, size));
    } else if (!answer.body.empty()) {
      // For a body of 10 bytes "bytes=4-7" gives first 4 and count 4. A start at or past the end
      // empties the body and answers 416.
      const auto [first, count] = offsetAndLength(ranges->front(), answer.body.size());
      headers.emplace_back("Content-Range", contentRange(first, count, answer.body.size()));
      if (first < answer.body.size()) {
        answer.body = answer.body.substr(first, count);
      } else {
        answer.body.clear();
        answer.status = 416;
      }
    }
  }
  // Runs after the range is cut, so ranges count uncompressed bytes. Files and promises are sent
  // as they are.
  if (!provided && !answer.body.empty() && compressible(headerValue(headers, "Content-Type").value_or("")) &&
      request.header("Accept-Encoding").value_or("").find("gzip") != std::string::npos) {
    answer.body = gzipped(answer.body);
    headers.emplace_back("Content-Encoding", "gzip");
  }
  // Counted after compression, because the length must match the bytes that follow.
  headers.emplace_back("Content-Length", std::to_string(provided ? length : answer.body.size()));
  if (closing) {
    headers.emplace_back("Connection", "close");
  } else {
    headers.emplace_back("Keep-Alive", kKeepAlive);
  }
  if (head) headers.emplace_back("Accept-Ranges", "bytes");
  std::string& out = connection.scratch();
  out.clear();
  appendHead(out, answer.status, headers);
  if (head) return connection.write(out);
  if (!provided) return connection.write(out, answer.body);
  if (answer.promisedLength) {
    // Announces promisedLength but sends only the prefix; returning false then ends the
    // connection.
    connection.write(out, answer.promisedPrefix);
    return false;
  }
  // The content from `offset` for `length` bytes; the head goes with the
  // first piece. Content shorter than promised ends the connection.
  const int fd = answer.fileHandle ? answer.fileHandle->get() : file->get();
  const std::uint64_t end = offset + length;
  const std::uint64_t contentEnd = answer.fileSize.value_or(UINT64_MAX);
  std::size_t held = out.size();  // the head, before the first piece
  while (offset < end) {
    const std::uint64_t want = std::min<std::uint64_t>(end - offset, kFilePiece);
    // Never reads past fileSize, since content that begins at fileOffset may be followed by other
    // bytes in the same file. Past the end size is 0 and the loop stops.
    const auto size = static_cast<std::size_t>(offset < contentEnd ? std::min(want, contentEnd - offset) : 0);
    // In the first round the piece is read in behind the head: a head of 200 bytes puts it at 200,
    // and both leave in one write.
    out.resize(held + size);
    const ssize_t got =
        size == 0 ? 0 : ::pread(fd, out.data() + held, size, static_cast<off_t>(answer.fileOffset + offset));
    // The head still goes out if no piece did, and false ends the connection, because the
    // announced length cannot be met.
    if (got <= 0) {
      if (held > 0) connection.write(std::string_view(out).substr(0, held));
      return false;
    }
    if (!connection.write(std::string_view(out).substr(0, held + static_cast<std::size_t>(got)))) return false;
    // From here on pieces overwrite the buffer from its start. A short read is no error: offset
    // moves by what came.
    held = 0;
    offset += static_cast<std::uint64_t>(got);
  }
  // With a length of 0 the loop has not run and the head is still to be sent.
  return held == 0 || connection.write(std::string_view(out).substr(0, held));
}

FakeHttpServer::FakeHttpServer(FakeHttpHandler handler, const FakeCertificate* certificate,
                               std::uint16_t port)
    : impl_(std::make_unique<Impl>(std::move(handler), certificate, port)) {}

// Defined here, where Impl is complete, as unique_ptr needs to delete it. Deleting it stops the
// server.
FakeHttpServer::~FakeHttpServer() = default;

std::uint16_t FakeHttpServer::port() const { return impl_->port(); }

void FakeHttpServer::stop() { impl_->stop(); }

}  // namespace nb::test
