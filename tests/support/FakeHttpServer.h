#pragma once
// The fake service's HTTP/1.1 server on 127.0.0.1 (plain, or TLS with a
// given certificate): a thread for each connection, kept alive for up to
// 100 requests or 5 idle seconds, as a common web server does. Its answers
// are those of a common embedded web server, byte for byte: headers
// sorted by name, "Keep-Alive: timeout=5, max=100", a gzip body for a
// client that accepts it, one "Range" applied to the answer, header values
// percent-decoded. Each answer goes out in one write and a request costs
// no readiness polls: in the scale benches the fake shares its cores with
// the client, and a second segment per answer was paid on both sides.
// Several ranges in one request get the whole content; "br" is not
// offered (no client of these tests asks for it alone).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"
#include "support/FakeExchange.h"

namespace nb::test {

class FakeCertificate;

struct FakeHttpRequest {
  std::string method;
  std::string target;   // as sent: "/path?query"
  std::string path;     // the target up to "?", percent-decoded
  std::string version;  // "HTTP/1.1"
  FakeHeaders headers;  // ordered by name ignoring case; in arrival order among equal names
  int remotePort = 0;
  int localPort = 0;

  // The first value of a header, its name compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// The request body, read once as it arrives (Content-Length or chunked).
class FakeHttpBody {
 public:
  virtual ~FakeHttpBody() = default;
  // Hands the body to `sink` piece by piece; false when it was read
  // before, the connection failed or the sink said stop.
  virtual bool read(const FakeBodySink& sink) = 0;
  std::string readAll();
  void drain();
};

struct FakeHttpAnswer {
  int status = 200;
  FakeHeaders headers;  // in the order set; sorted by name when sent
  std::string body;
  std::string contentType;  // sent with a body, a file or a promise
  // Sent instead of `body` when set (the part a "Range" asks for only); a
  // file that cannot be opened turns the answer into a bare 404.
  std::filesystem::path file;
  // Set: the content is this stretch of `file`, not the whole file.
  std::uint64_t fileOffset = 0;
  std::optional<std::uint64_t> fileSize;
  // Set: `file` open already, read from here (with `fileSize`).
  std::shared_ptr<const platform::UniqueFd> fileHandle;
  // Set: a body of this length is promised and only `promisedPrefix` of
  // it sent before the connection closes.
  std::optional<std::uint64_t> promisedLength;
  std::string promisedPrefix;
  // The connection is shut down, nothing answered.
  bool cut = false;
};

using FakeHttpHandler = std::function<void(const FakeHttpRequest&, FakeHttpBody&, FakeHttpAnswer&)>;

class FakeHttpServer {
 public:
  // Binds 127.0.0.1:`port` (0: any free port) and serves `handler` on its
  // own threads; `certificate` set: TLS. Throws std::runtime_error when the
  // port cannot be bound.
  FakeHttpServer(FakeHttpHandler handler, const FakeCertificate* certificate, std::uint16_t port);
  ~FakeHttpServer();  // stops
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::uint16_t port() const;
  // Stops accepting, shuts every open connection and waits for the
  // threads; a handler still running finishes first.
  void stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nb::test
