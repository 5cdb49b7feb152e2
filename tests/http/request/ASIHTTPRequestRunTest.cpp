// Running requests against the scripted loopback server: both ways of
// starting, bodies, time-outs, cancels and TLS.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "http/HttpTestSupport.h"
#include "http/cache/ASIDownloadCache.h"
#include "http/engine/NetworkThread.h"
#include "http/proxy/ProxyResolver.h"
#include "platform/MainThread.h"
#include "support/PumpMainThread.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempHome.h"

namespace nb::test {
namespace {

using http::ASIHTTPRequest;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerTestIdentity();
    pumpMainThread();  // this thread is the main thread: synchronous callbacks run inline
    server_.on("/echo", [](const ScriptedRequest& request) {
      return ScriptedReply::ok(request.method + ":" + request.body);
    });
  }
  ScriptedHttpServer server_;
};

struct ExchangeCase {
  const char* method;
  std::string body;
  bool synchronous;
};

class Exchanges : public RunTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(Exchanges, TheServerGetsMethodAndBodyAndTheAnswerComesBack) {
  const ExchangeCase& c = GetParam();
  auto request = ASIHTTPRequest::requestWithURL(server_.url("/echo"));
  request->setRequestMethod(c.method);
  if (!c.body.empty()) request->appendPostData(c.body);
  RecordingDelegate delegate;
  if (c.synchronous) {
    request->setDelegate(&delegate);
    request->startSynchronous();
  } else {
    ASSERT_TRUE(runAsynchronously(request, delegate));
  }
  EXPECT_EQ(errorCode(*request), 0);
  EXPECT_EQ(request->responseStatusCode(), 200);
  EXPECT_EQ(request->responseString(), std::string(c.method) + ":" + c.body);
  EXPECT_EQ(delegate.finished, 1);
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].version, "HTTP/1.1");
  EXPECT_FALSE(seen[0].header("Expect"));
  EXPECT_EQ(seen[0].header("Accept-Encoding"), "gzip");
  EXPECT_TRUE(seen[0].header("User-Agent"));
}

INSTANTIATE_TEST_SUITE_P(Table, Exchanges,
                         ::testing::Values(ExchangeCase{"GET", "", true},
                                           ExchangeCase{"GET", "", false},
                                           ExchangeCase{"POST", "form=1", true},
                                           ExchangeCase{"POST", "form=1", false},
                                           ExchangeCase{"PUT", std::string(300000, 'p'), true},
                                           ExchangeCase{"PUT", "piece", false}));

// A body handed over whole is sent as appended bytes would be, and its
// buffer comes back afterwards, uncopied, for the caller's next body.
TEST_F(RunTest, AMovedBodyGoesOutWholeAndItsBufferComesBack) {
  struct Case {
    const char* name;
    std::string before;  // appended by copy first
    std::string after;   // appended by copy after the moved bytes
    bool fromDisk;
  };
  const std::string big(300000, 'm');
  const Case cases[] = {
      {"moved alone", "", "", false},
      {"moved after copied bytes", "head:", "", false},
      {"moved, then copied bytes", "", ":tail", false},
      {"streamed from disk", "head:", ":tail", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = ASIHTTPRequest::requestWithURL(server_.url("/echo"));
    request->setRequestMethod("PUT");
    request->shouldStreamPostDataFromDisk = c.fromDisk;
    if (!c.before.empty()) request->appendPostData(c.before);
    std::string moved = big;
    const char* const buffer = moved.data();
    request->appendPostData(std::move(moved));
    if (!c.after.empty()) request->appendPostData(c.after);
    request->startSynchronous();
    EXPECT_EQ(errorCode(*request), 0);
    const std::string body = c.before + big + c.after;
    EXPECT_TRUE(request->responseString() == "PUT:" + body);
    const std::string back = request->takePostData();
    if (c.fromDisk) {
      EXPECT_TRUE(back.empty());
    } else {
      EXPECT_TRUE(back == body);
    }
    if (c.before.empty() && c.after.empty()) {
      EXPECT_EQ(back.data(), buffer);
    }
    EXPECT_TRUE(request->takePostData().empty());
  }
}

// A body read as it goes out reaches the server as its bytes in order, in
// more than one read when it is large, with the head a streamed body has
// (its length, no form type, no wait for a go-ahead) when it is small
// enough to be read whole before it leaves; a read that falls short fails
// the request rather than sending less than its length promised.
TEST_F(RunTest, ABodyReadAsItGoesOutArrivesWholeOrFailsTheRequest) {
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t shortFrom;  // the reads give nothing from here on
  };
  constexpr std::size_t kLarge = 700000;
  constexpr std::size_t kSmall = 3000;
  const Case cases[] = {{"whole", kLarge, kLarge},
                        {"short", kLarge, 500000},
                        {"small whole", kSmall, kSmall},
                        {"small short", kSmall, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body(c.size, '\0');
    for (std::size_t at = 0; at < body.size(); ++at) body[at] = static_cast<char>('a' + at % 23);
    auto request = ASIHTTPRequest::requestWithURL(server_.url("/echo"));
    request->setRequestMethod("PUT");
    int reads = 0;
    request->setPostBodyReader(body.size(), [&](std::uint64_t at, char* into, std::size_t size) {
      ++reads;
      const std::size_t end = std::min<std::size_t>(c.shortFrom, at + size);
      const std::size_t got = end > at ? end - static_cast<std::size_t>(at) : 0;
      body.copy(into, got, static_cast<std::size_t>(at));
      return got;
    });
    const std::size_t heard = server_.requests().size();
    request->startSynchronous();
    if (c.shortFrom < body.size()) {
      EXPECT_NE(errorCode(*request), 0);
      EXPECT_EQ(server_.requests().size(), heard);
      continue;
    }
    EXPECT_EQ(errorCode(*request), 0);
    EXPECT_TRUE(request->responseString() == "PUT:" + body);
    if (c.size == kLarge) {
      EXPECT_GT(reads, 1);
    }
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), heard + 1);
    const auto& seen = requests.back();
    EXPECT_EQ(seen.method, "PUT");
    EXPECT_EQ(seen.header("Content-Length"), std::to_string(c.size));
    EXPECT_EQ(seen.header("Content-Type"), std::nullopt);
    EXPECT_EQ(seen.header("Expect"), std::nullopt);
    EXPECT_EQ(seen.header("Transfer-Encoding"), std::nullopt);
  }
}

// A synchronous request run on another thread (an upload's piece) tells the
// main thread of its start, its answer's head and its end only when someone
// hears: a delegate, a queue or a block. Each event waiting for the main
// thread holds the request until it runs (the job that carries them does
// not), so what is pending shows in its count.
TEST_F(RunTest, TheMainThreadHearsOfAStartAHeadOrTheEndOnlyWhenSomeoneListens) {
  struct Case {
    const char* name;
    bool startedBlock;
    bool headersBlock;
    bool completionBlock;
    long pendingJobs;  // one per event heard
  };
  const Case cases[] = {
      {"nobody listens", false, false, false, 0},
      {"a start block", true, false, false, 1},
      {"a head block", false, true, false, 1},
      {"an end block", false, false, true, 1},
      {"all three", true, true, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = ASIHTTPRequest::requestWithURL(server_.url("/echo"));
    int started = 0;
    int heads = 0;
    int ends = 0;
    if (c.startedBlock) request->setStartedBlock([&] { ++started; });
    if (c.headersBlock) request->setHeadersReceivedBlock([&](const platform::HttpHeaders&) { ++heads; });
    if (c.completionBlock) request->setCompletionBlock([&] { ++ends; });
    std::thread([&] { request->startSynchronous(); }).join();
    EXPECT_EQ(request->responseStatusCode(), 200);
    EXPECT_EQ(request.use_count() - 1, c.pendingJobs);
    pumpMainThread();
    EXPECT_EQ(request.use_count(), 1);
    EXPECT_EQ(started, c.startedBlock ? 1 : 0);
    EXPECT_EQ(heads, c.headersBlock ? 1 : 0);
    EXPECT_EQ(ends, c.completionBlock ? 1 : 0);
  }
}

// The events waiting for the main thread hold the request, never the other
// way round: when the loop ends before it ran them, they and the request go.
TEST_F(RunTest, EventsTheMainThreadNeverRanLetTheRequestGo) {
  auto request = ASIHTTPRequest::requestWithURL(server_.url("/echo"));
  int heard = 0;
  request->setStartedBlock([&] { ++heard; });
  request->setHeadersReceivedBlock([&](const platform::HttpHeaders&) { ++heard; });
  request->setCompletionBlock([&] { ++heard; });
  std::thread([&] { request->startSynchronous(); }).join();
  const std::weak_ptr<ASIHTTPRequest> watch = request;
  request.reset();
  EXPECT_FALSE(watch.expired());
  platform::MainThread::dropPendingForTest();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(heard, 0);
}

TEST_F(RunTest, AbsentUrlFailsWithCode5BothWays) {
  auto sync = ASIHTTPRequest::requestWithURL("");
  sync->startSynchronous();
  EXPECT_EQ(errorCode(*sync), http::ASIUnableToCreateRequestErrorType);
  EXPECT_EQ(sync->responseStatusCode(), 0);

  auto async = ASIHTTPRequest::requestWithURL("");
  RecordingDelegate delegate;
  ASSERT_TRUE(runAsynchronously(async, delegate));
  EXPECT_EQ(delegate.failed, 1);
  EXPECT_EQ(errorCode(*async), http::ASIUnableToCreateRequestErrorType);
}

TEST_F(RunTest, MethodThatIsNotATokenFailsBeforeAnythingIsSent) {
  const std::string refused[] = {"GET\r\nInjected: yes", "GET\nX", "GET /other", "",
                                 std::string("G\0T", 3), "G\xc3\x89T", "G:T", "G\"T"};
  for (const std::string& method : refused) {
    auto request = ASIHTTPRequest::requestWithURL(server_.url("/echo"));
    request->setRequestMethod(method);
    request->startSynchronous();
    EXPECT_EQ(errorCode(*request), http::ASIUnableToCreateRequestErrorType) << method;
  }
  EXPECT_EQ(server_.acceptedConnections(), 0);
  auto async = ASIHTTPRequest::requestWithURL(server_.url("/echo"));
  async->setRequestMethod("GET\r\nInjected: yes");
  RecordingDelegate delegate;
  ASSERT_TRUE(runAsynchronously(async, delegate));
  EXPECT_EQ(delegate.failed, 1);
  EXPECT_EQ(errorCode(*async), http::ASIUnableToCreateRequestErrorType);
  EXPECT_EQ(server_.acceptedConnections(), 0);

  auto unusual = ASIHTTPRequest::requestWithURL(server_.url("/echo"));
  unusual->setRequestMethod("M-SEARCH!#$%&'*+.^_`|~9");
  unusual->startSynchronous();
  EXPECT_EQ(errorCode(*unusual), 0);
  EXPECT_EQ(unusual->responseString(), "M-SEARCH!#$%&'*+.^_`|~9:");
}

TEST_F(RunTest, HeaderWithALineBreakFailsBeforeAnythingIsSent) {
  const std::pair<std::string, std::string> cases[] = {
      {"X-Note", "a\r\nInjected: yes"},
      {"X-Note", "a\nInjected: yes"},
      {"X-Note", "a\rb"},
      {"X-Note", std::string("a\0b", 3)},
      {"X-Note\r\nInjected", "yes"},
  };
  for (const auto& [name, value] : cases) {
    auto request = ASIHTTPRequest::requestWithURL(server_.url("/echo"));
    request->addRequestHeader(name, value);
    RecordingDelegate delegate;
    request->setDelegate(&delegate);
    request->startSynchronous();
    EXPECT_EQ(errorCode(*request), http::ASIUnableToCreateRequestErrorType) << value;
    ASSERT_TRUE(request->error());
    EXPECT_NE(request->error()->localizedDescription().find("line break"), std::string::npos);
    EXPECT_EQ(delegate.failed, 1);
  }
  auto async = ASIHTTPRequest::requestWithURL(server_.url("/echo"));
  async->addRequestHeader("X-Note", "a\r\nInjected: yes");
  RecordingDelegate delegate;
  ASSERT_TRUE(runAsynchronously(async, delegate));
  EXPECT_EQ(delegate.failed, 1);
  EXPECT_EQ(errorCode(*async), http::ASIUnableToCreateRequestErrorType);
  EXPECT_EQ(server_.acceptedConnections(), 0);
}

// A request whose body cannot be built because of a named library failure.
class ThrowingRequest final : public ASIHTTPRequest {
 public:
  explicit ThrowingRequest(const std::string& url) : ASIHTTPRequest(url) {}
  void buildPostBody() override {
    throw http::ASICacheException("FileExistsAtCachePath", "a file is in the way");
  }
};

TEST_F(RunTest, ANamedFailureEscapingTheRunIsReportedByItsName) {
  const auto request = std::make_shared<ThrowingRequest>(server_.url("/echo"));
  request->startSynchronous();
  ASSERT_TRUE(request->error());
  EXPECT_EQ(request->error()->code(), http::ASIUnhandledExceptionError);
  EXPECT_EQ(request->error()->localizedDescription(), "FileExistsAtCachePath");
  EXPECT_EQ(request->error()->failureReason(), "a file is in the way");
  EXPECT_EQ(server_.acceptedConnections(), 0);
}

TEST_F(RunTest, CancelBeforeStartEndsSynchronousRunAtOnceWithoutTraffic) {
  auto request = ASIHTTPRequest::requestWithURL(server_.url("/echo"));
  request->cancel();
  ASSERT_TRUE(pumpMainThreadUntil([&] { return request->isCancelled(); }));
  request->startSynchronous();
  EXPECT_EQ(errorCode(*request), http::ASIRequestCancelledErrorType);
  EXPECT_EQ(server_.acceptedConnections(), 0);
}

TEST_F(RunTest, SilentServerTimesOutAfterTheIdleTime) {
  ScriptedReply silent;
  silent.stallBeforeHead = true;
  server_.on("/silent", silent);
  auto request = ASIHTTPRequest::requestWithURL(server_.url("/silent"));
  request->timeOutSeconds = 0.5;
  const auto start = Clock::now();
  request->startSynchronous();
  const double took = secondsSince(start);
  EXPECT_EQ(errorCode(*request), http::ASIRequestTimedOutErrorType);
  EXPECT_EQ(request->error()->localizedDescription(), "The request timed out");
  EXPECT_GE(took, 0.5);
  EXPECT_LT(took, 0.75 + 1.5);  // a tick late at most, with room for a loaded machine
}

TEST_F(RunTest, StalledUploadBeforeItsFirstBufferWaitsHalfAsLongAgain) {
  ScriptedReply deaf;
  deaf.readRequestBody = false;
  server_.on("/deaf", deaf);
  auto request = ASIHTTPRequest::requestWithURL(server_.url("/deaf"));
  request->setRequestMethod("PUT");
  request->appendPostData(std::string(64 << 20, 'u'));
  request->timeOutSeconds = 0.5;
  const auto start = Clock::now();
  request->startSynchronous();
  EXPECT_EQ(errorCode(*request), http::ASIRequestTimedOutErrorType);
  EXPECT_GE(secondsSince(start), 0.75);
}

TEST_F(RunTest, NoTimeOutWhenTheTimeOutIsZero) {
  ScriptedReply slow = ScriptedReply::ok("late");
  slow.stallBeforeHead = true;
  server_.on("/slow", slow);
  auto request = ASIHTTPRequest::requestWithURL(server_.url("/slow"));
  request->timeOutSeconds = 0;
  RecordingDelegate delegate;
  request->setDelegate(&delegate);
  request->startAsynchronous();
  pumpMainThreadUntil([&] { return delegate.ended(); }, std::chrono::seconds(2));
  EXPECT_FALSE(delegate.ended());
  request->cancel();
  ASSERT_TRUE(pumpMainThreadUntil([&] { return delegate.ended(); }));
  EXPECT_EQ(errorCode(*request), http::ASIRequestCancelledErrorType);
}

class CancelMidBody : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    ScriptedReply partial = ScriptedReply::ok(std::string(1000, 'b'));
    partial.stallAfterBodyBytes = 100;
    server_.on("/partial", partial);
  }
};

TEST_F(CancelMidBody, FromTheMainThreadInsideTheDataCallback) {
  auto request = ASIHTTPRequest::requestWithURL(server_.url("/partial"));
  RecordingDelegate delegate;
  delegate.takesData = true;
  delegate.onFirstData = [](ASIHTTPRequest& r) { r.cancel(); };
  ASSERT_TRUE(runAsynchronously(request, delegate));
  pumpMainThreadUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(delegate.failed, 1);
  EXPECT_EQ(delegate.finished, 0);
  EXPECT_EQ(errorCode(*request), http::ASIRequestCancelledErrorType);
  EXPECT_TRUE(request->isCancelled());
}

TEST_F(CancelMidBody, FromAnotherThreadEndsASynchronousWaitWithThePartialBody) {
  auto request = ASIHTTPRequest::requestWithURL(server_.url("/partial"));
  RecordingDelegate delegate;
  request->setDelegate(&delegate);
  std::atomic<bool> returned = false;
  std::thread runner([&] {
    request->startSynchronous();
    returned = true;
  });
  // The head is read once the headers event arrives here.
  ASSERT_TRUE(pumpMainThreadUntil([&] {
    return std::find(delegate.events.begin(), delegate.events.end(), "headers") !=
           delegate.events.end();
  }));
  ASSERT_TRUE(pumpMainThreadUntil([&] { return request->totalBytesRead() == 100; }));
  std::thread([&] { request->cancel(); }).join();
  ASSERT_TRUE(pumpMainThreadUntil([&] { return returned.load() && delegate.ended(); }));
  runner.join();
  EXPECT_EQ(errorCode(*request), http::ASIRequestCancelledErrorType);
  EXPECT_EQ(delegate.failed, 1);
  EXPECT_EQ(delegate.finished, 0);
  EXPECT_EQ(request->responseData(), std::string(100, 'b'));
}

// Holds the first thread that comes until released, after saying one came.
class Gate {
 public:
  void holdOnce() {
    std::unique_lock lock(mutex_);
    if (entered_) return;
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  bool waitEntered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

// Holds the look-up of one URL until released; any other goes direct at
// once.
class GatedResolver final : public http::ProxyResolver, public Gate {
 public:
  explicit GatedResolver(std::string gated) : gated_(std::move(gated)) {}
  std::optional<std::vector<std::string>> lookup(const std::string& url) override {
    if (url == gated_) holdOnce();
    return std::vector<std::string>{"direct://"};
  }

 private:
  const std::string gated_;
};

// A cancel reaches a synchronous request on the network thread: it must not
// wait there for the request's proxy look-up, holding up every transfer.
TEST_F(RunTest, CancelDuringASynchronousProxyLookUpHoldsUpNoOtherTransfer) {
  const std::string slow = server_.url("/echo") + "?slow";
  auto resolver = std::make_shared<GatedResolver>(slow);
  const auto previous = http::ProxyResolver::setCurrent(resolver);
  auto request = ASIHTTPRequest::requestWithURL(slow);
  std::atomic<bool> returned = false;
  std::thread runner([&] {
    request->startSynchronous();
    returned = true;
  });
  EXPECT_TRUE(resolver->waitEntered());
  request->cancel();
  auto other = ASIHTTPRequest::requestWithURL(server_.url("/echo"));
  RecordingDelegate delegate;
  EXPECT_TRUE(runAsynchronously(other, delegate));
  EXPECT_EQ(delegate.finished, 1);
  resolver->release();
  EXPECT_TRUE(pumpMainThreadUntil([&] { return returned.load(); }));
  runner.join();
  http::ProxyResolver::setCurrent(previous);
  EXPECT_EQ(errorCode(*request), http::ASIRequestCancelledErrorType);
}

// The same for a proxy script read from a file: a pipe that gives the script
// only once the test lets it.
TEST_F(RunTest, CancelDuringASynchronousProxyScriptReadHoldsUpNoOtherTransfer) {
  const auto folder = makeTempDir();
  const std::string script = (folder / "proxy.pac").string();
  ASSERT_EQ(::mkfifo(script.c_str(), 0600), 0);
  Gate gate;
  // Opening the pipe's end returns once the request opened its own.
  std::thread writer([&] {
    const int fd = ::open(script.c_str(), O_WRONLY | O_CLOEXEC);
    gate.holdOnce();
    const std::string text = "function FindProxyForURL(url, host) { return 'DIRECT'; }";
    if (fd >= 0 && ::write(fd, text.data(), text.size()) < 0) ADD_FAILURE() << "write";
    if (fd >= 0) ::close(fd);
  });
  auto request = ASIHTTPRequest::requestWithURL(server_.url("/echo") + "?script");
  request->PACurl = "file://" + script;
  std::thread runner([&] { request->startSynchronous(); });
  EXPECT_TRUE(gate.waitEntered());
  request->cancel();
  auto other = ASIHTTPRequest::requestWithURL(server_.url("/echo"));
  RecordingDelegate delegate;
  EXPECT_TRUE(runAsynchronously(other, delegate));
  EXPECT_EQ(delegate.finished, 1);
  gate.release();
  writer.join();
  runner.join();
  EXPECT_EQ(errorCode(*request), http::ASIRequestCancelledErrorType);
  std::filesystem::remove_all(folder);
}

// The body file's bytes, with the first read held at the gate. The stream
// keeps working on its own state after the wait, so one freed under the read
// shows.
class HeldBodyStream final : public std::istream {
 public:
  HeldBodyStream(const std::string& path, Gate& gate)
      : std::istream(nullptr), buffer_(contentsOf(path), gate) {
    rdbuf(&buffer_);
  }

 private:
  class Buffer final : public std::stringbuf {
   public:
    Buffer(std::string bytes, Gate& gate)
        : std::stringbuf(std::move(bytes), std::ios::in), gate_(gate) {}

   protected:
    std::streamsize xsgetn(char* into, std::streamsize count) override {
      gate_.holdOnce();
      return std::stringbuf::xsgetn(into, count);
    }

   private:
    Gate& gate_;
  };
  static std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  Buffer buffer_;
};

class HeldBodyRequest final : public ASIHTTPRequest {
 public:
  HeldBodyRequest(const std::string& url, Gate& gate) : ASIHTTPRequest(url), gate_(gate) {}

 protected:
  std::unique_ptr<std::istream> openBodyFile(const std::string& path) override {
    return std::make_unique<HeldBodyStream>(path, gate_);
  }

 private:
  Gate& gate_;
};

// A cancel reaches a synchronous upload on the network thread while the
// request's own thread reads the body file: it neither waits for that read
// nor closes the file under it.
TEST_F(RunTest, CancelDuringASynchronousUploadsBodyReadLeavesTheFileToTheReader) {
  const auto folder = makeTempDir();
  const std::string body = (folder / "body").string();
  std::ofstream(body, std::ios::binary) << std::string(200'000, 'u');
  Gate gate;
  const auto request = std::make_shared<HeldBodyRequest>(server_.url("/echo"), gate);
  request->setRequestMethod("PUT");
  request->setPostBodyFilePath(body);
  std::thread runner([&] { request->startSynchronous(); });
  ASSERT_TRUE(gate.waitEntered());
  request->cancel();
  // Posted after the cancel, this runs once the cancel has run.
  auto passed = std::make_shared<std::promise<void>>();
  http::NetworkThread::driver().post([passed] { passed->set_value(); });
  const bool cancelRan =
      passed->get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  gate.release();
  runner.join();
  EXPECT_TRUE(cancelRan);
  EXPECT_EQ(errorCode(*request), http::ASIRequestCancelledErrorType);
  EXPECT_TRUE(request->isCancelled());
  std::filesystem::remove_all(folder);
}

TEST(RunTls, SelfSignedRefusedByDefaultAndAcceptedWithoutValidation) {
  registerTestIdentity();
  ScriptedHttpServer server(true);
  server.on("/secure", ScriptedReply::ok("secret"));

  auto checked = ASIHTTPRequest::requestWithURL(server.url("/secure"));
  checked->startSynchronous();
  EXPECT_EQ(errorCode(*checked), http::ASIConnectionFailureErrorType);
  EXPECT_NE(checked->error()->localizedDescription().find("SSL problem"), std::string::npos);
  ASSERT_TRUE(checked->error()->underlyingError());

  auto trusting = ASIHTTPRequest::requestWithURL(server.url("/secure"));
  trusting->validatesSecureCertificate = false;
  trusting->startSynchronous();
  EXPECT_EQ(errorCode(*trusting), 0);
  EXPECT_EQ(trusting->responseString(), "secret");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].version, "HTTP/1.1");
  EXPECT_FALSE(server.sawHttp2Offer());
}

}  // namespace
}  // namespace nb::test
