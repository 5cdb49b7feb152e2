// The fake service's own HTTP server: every test's client reads these
// answers, so the head, the ranges, the compression and the connection's
// life are checked here byte for byte on a raw socket.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FakeService.h"

namespace nb::test {
namespace {

// Raw requests go to a FakeService over a loopback socket, and whatever comes back is compared as
// one string, heads and bodies together. The fixture registers endpoints that answer from JSON,
// from memory, from a file or from a slice of that file, all drawing on one patterned content. The
// exchange helper sends a case's pieces on a fresh connection and records the bytes and whether
// the server hung up. A table of cases covers single exchanges, and a second test covers the limit
// on requests per connection.
struct Exchange {
  std::string received;
  bool closed = false;  // the server closed the connection
};

// Sends each piece in turn, taking what comes back until the server has
// been quiet for a moment after it.
Exchange exchange(int port, const std::vector<std::string>& pieces) {
  Exchange result;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // A failed connection returns an empty exchange that is not marked closed, so the caller's
  // comparison of the bytes fails.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return result;
  }
  for (const auto& piece : pieces) {
    ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
    for (;;) {
      pollfd ready{fd, POLLIN, 0};
      // Both a timeout and a poll error end the reading for this piece. A connection the server
      // keeps open therefore costs at least 200 ms per piece, and an answer that pauses longer
      // than that is cut short.
      if (::poll(&ready, 1, 200) <= 0) break;
      char buffer[65536];
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      // Zero is the server's orderly close and a negative result is an error such as a reset; both
      // count as closed, and any pieces left are not sent.
      if (got <= 0) {
        result.closed = true;
        ::close(fd);
        return result;
      }
      result.received.append(buffer, static_cast<size_t>(got));
    }
  }
  ::close(fd);
  return result;
}

// Each extra header must bring its own line end, because the blank line that ends the head is
// added straight after them.
std::string get(const std::string& target, const std::string& headers = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

class FakeHttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/nb-fakehttp-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    // The byte at offset i is 'A' + i % 26, so offset 100 holds 'W' (100 % 26 = 22). A range
    // served from the wrong place shows up unless it is off by a multiple of 26.
    for (size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>('A' + i % 26);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a request can read it.
    std::ofstream(folder_ / "content", std::ios::binary) << content_;
    service_.on("GET", "/json", [](const FakeCall& call) { return FakeReply::json({{"q", call.query}}); },
                kOpenEndpoint);
    service_.on("GET", "/empty", [](const FakeCall&) { return FakeReply::text("", 202); }, kOpenEndpoint);
    service_.on("GET", "/file", [this](const FakeCall& call) {
      // The handler picks the status, while the server cuts the range out of the file. The slice
      // endpoint below shows the split: it says 200 even when a range is asked for.
      FakeReply reply = FakeReply::text("", call.header("Range") ? 206 : 200);
      reply.file = folder_ / "content";
      reply.contentType = "application/octet-stream";
      return reply;
    }, kOpenEndpoint);
    // The tenth tenth of the file, as a content kept among others.
    service_.on("GET", "/slice", [this](const FakeCall&) {
      FakeReply reply = FakeReply::text("", 200);
      reply.file = folder_ / "content";
      // Ranges count from this offset and not from the start of the file: asking for bytes 5-20 of
      // the slice starts at file byte 105 and gets five bytes, up to 109.
      reply.fileOffset = 100;
      reply.fileSize = 10;
      reply.contentType = "application/octet-stream";
      return reply;
    }, kOpenEndpoint);
    // Holds the same bytes as the file endpoint but as a body in memory, because the two treat a
    // range past the end differently.
    service_.on("GET", "/memory", [this](const FakeCall& call) {
      FakeReply reply = FakeReply::text(content_, call.header("Range") ? 206 : 200);
      reply.contentType = "application/octet-stream";
      return reply;
    }, kOpenEndpoint);
    service_.on("PUT", "/plain", [](const FakeCall& call) { return FakeReply::text(call.body); }, kOpenEndpoint);
    service_.onStream("/stream", [](const FakeCall&, const FakeBodyReader& read) {
      size_t size = 0;
      // Returning true asks for the next piece. The answer is the byte total, so it proves the
      // whole body arrived without sending it back.
      read([&size](std::string_view piece) {
        size += piece.size();
        return true;
      });
      return FakeReply::text(std::to_string(size));
    }, kOpenEndpoint);
  }
  void TearDown() override {
    // The service stops before the folder goes, since its handlers name a file in there. They also
    // hold this fixture's pointer, and service_, being declared first, would outlive folder_ and
    // content_ at destruction.
    service_.stop();
    std::filesystem::remove_all(folder_);
  }

  FakeService service_;
  std::filesystem::path folder_;
  // The size is fixed here and the bytes are filled in by SetUp; 3000 is also the total that the
  // expected Content-Range lines carry.
  std::string content_ = std::string(3000, '\0');
};

TEST_F(FakeHttpServerTest, AnswersWithSortedHeadsRangesAndTheConnectionsRules) {
  // Heads come sorted by name, so these two lines close most of the expected heads and can be
  // shared.
  const std::string keep = "Keep-Alive: timeout=5, max=100\r\nX-SERVER: NUBREN\r\n\r\n";
  const std::string body5000(5000, 'z');
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::string answer;
    bool closed = false;
  };
  // Asking for bytes 2990-3009 of 3000 tells the sources apart. The file promises 20 bytes, sends
  // 10 and must close, or the client would wait for the rest; the memory body promises just the 10
  // it has and stays open. HEAD gets 404 because the endpoint is registered for GET, and it still
  // reports the 49 bytes of the error body it leaves out. The query is handed over undecoded, so
  // %20 stays as it is and the JSON is 13 bytes long.
  const std::vector<Case> cases = {
      {"json", {get("/json?x=%20")},
       "HTTP/1.1 200 OK\r\nContent-Length: 13\r\nContent-Type: application/json\r\n" + keep + R"({"q":"x=%20"})"},
      {"an empty body", {get("/empty")}, "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n" + keep},
      {"the client closes", {get("/empty", "Connection: close\r\n")},
       "HTTP/1.1 202 Accepted\r\nConnection: close\r\nContent-Length: 0\r\nX-SERVER: NUBREN\r\n\r\n", true},
      {"HTTP/1.0", {"GET /empty HTTP/1.0\r\n\r\n"}, "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n" + keep, true},
      {"head", {"HEAD /json HTTP/1.1\r\n\r\n"},
       "HTTP/1.1 404 Not Found\r\nAccept-Ranges: bytes\r\nContent-Length: 49\r\nContent-Type: application/json\r\n" +
           keep},
      {"a file's first bytes", {get("/file", "Range: bytes=0-9\r\n")},
       "HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\nContent-Range: bytes 0-9/3000\r\n"
       "Content-Type: application/octet-stream\r\n" + keep + content_.substr(0, 10)},
      {"a file's last bytes", {get("/file", "range:bytes=-5\r\n")},
       "HTTP/1.1 206 Partial Content\r\nContent-Length: 5\r\nContent-Range: bytes 2995-2999/3000\r\n"
       "Content-Type: application/octet-stream\r\n" + keep + content_.substr(2995)},
      // The range's end is promised as asked: the file runs out and the
      // connection goes.
      {"past a file's end", {get("/file", "Range: bytes=2990-3009\r\n")},
       "HTTP/1.1 206 Partial Content\r\nContent-Length: 20\r\nContent-Range: bytes 2990-3009/3000\r\n"
       "Content-Type: application/octet-stream\r\n" + keep + content_.substr(2990), true},
      {"a content among others", {get("/slice")},
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Type: application/octet-stream\r\n" + keep +
           content_.substr(100, 10)},
      {"past the end of a content among others", {get("/slice", "Range: bytes=5-20\r\n")},
       "HTTP/1.1 200 OK\r\nContent-Length: 16\r\nContent-Range: bytes 5-20/10\r\n"
       "Content-Type: application/octet-stream\r\n" + keep + content_.substr(105, 5), true},
      {"past a body's end", {get("/memory", "Range: bytes=2990-3009\r\n")},
       "HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\nContent-Range: bytes 2990-3009/3000\r\n"
       "Content-Type: application/octet-stream\r\n" + keep + content_.substr(2990)},
      {"a body's range after its end", {get("/memory", "Range: bytes=5000-\r\n")},
       "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nContent-Range: bytes 5000-2999/3000\r\n"
       "Content-Type: application/octet-stream\r\n" + keep},
      {"an unreadable range", {get("/file", "Range: bytes=9-1\r\n")},
       "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nKeep-Alive: timeout=5, max=100\r\n\r\n"},
      {"gzip", {get("/json", "Accept-Encoding: gzip\r\n")},
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 28\r\nContent-Type: application/json\r\n" + keep +
           std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xab\x56\x2a\x54\xb2\x52\x52\xaa\x05\x00"
                       "\xf0\x19\x1c\x9a\x08\x00\x00\x00",
                       28)},
      {"continue", {"PUT /stream HTTP/1.1\r\nContent-Length: 5000\r\nExpect: 100-continue\r\n\r\n", body5000},
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Type: text/plain\r\n" + keep +
           "5000"},
      {"chunks", {"PUT /plain HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3;x=1\r\nabc\r\n0\r\n\r\n"},
       "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nContent-Type: text/plain\r\n" + keep + "helloabc"},
      {"an unread body, then the next request", {"PUT /nowhere HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc" + get("/empty")},
       "HTTP/1.1 404 Not Found\r\nContent-Length: 49\r\nContent-Type: application/json\r\n" + keep +
           R"({"error_code":404,"error_msg":"no such endpoint"})" +
           "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n" + keep},
      {"garbage", {"garbage\r\n\r\n"},
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nKeep-Alive: timeout=5, max=100\r\n\r\n"},
  };
  for (const auto& c : cases) {
    // Each case opens its own connection, so one that ends in a close cannot disturb the next.
    const Exchange got = exchange(service_.port(), c.pieces);
    EXPECT_EQ(got.received, c.answer) << c.what;
    EXPECT_EQ(got.closed, c.closed) << c.what;
  }
}

// As a common web server's: a connection carries 100 requests, the last
// answer says so and the connection goes.
TEST_F(FakeHttpServerTest, ClosesAConnectionAfterItsHundredthRequest) {
  std::string requests;
  for (int i = 0; i < 100; ++i) requests += get("/empty");
  // All hundred requests go out as one piece without waiting for answers, so the server must also
  // split them correctly and answer in order.
  const Exchange got = exchange(service_.port(), {requests});
  const std::string answer = "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n";
  std::string expected;
  for (int i = 0; i < 99; ++i) expected += answer + "Keep-Alive: timeout=5, max=100\r\nX-SERVER: NUBREN\r\n\r\n";
  // The closing answer carries Connection: close in place of the Keep-Alive line, not beside it.
  expected += "HTTP/1.1 202 Accepted\r\nConnection: close\r\nContent-Length: 0\r\nX-SERVER: NUBREN\r\n\r\n";
  EXPECT_EQ(got.received, expected);
  EXPECT_TRUE(got.closed);
  EXPECT_EQ(service_.callCount({"/empty"}), 100u);
}

}  // namespace
}  // namespace nb::test
