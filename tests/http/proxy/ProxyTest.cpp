// The proxy choice: the first entry of the system's list for the URL.

#include <gtest/gtest.h>

#include <atomic>

#include "http/HttpTestSupport.h"
#include "http/proxy/ProxyResolver.h"

namespace nb::test {
namespace {

using http::ProxyResolver;

// Gives the same answer for every URL and notes which URLs were asked about. No list at all and an
// empty list are different answers: the first fails the request, the second sends it direct.
class FixedResolver final : public ProxyResolver {
 public:
  explicit FixedResolver(std::optional<std::vector<std::string>> list) : list_(std::move(list)) {}
  std::optional<std::vector<std::string>> lookup(const std::string& url) override {
    asked.push_back(url);
    return list_;
  }
  std::vector<std::string> asked;

 private:
  std::optional<std::vector<std::string>> list_;
};

// The proxy echoes the target it was asked for, which is the full URL when a client speaks to a
// proxy, so the body shows which way a request went. The resolver is shared by the process and is
// therefore reset after each test.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerTestIdentity();
    proxy_.on("/x", [](const ScriptedRequest& request) { return ScriptedReply::ok(request.target); });
  }
  void TearDown() override { ProxyResolver::setCurrent(nullptr); }

  // Hands the resolver back so that a test can read what it was asked; the others ignore the
  // result.
  std::shared_ptr<FixedResolver> install(std::optional<std::vector<std::string>> list) {
    auto resolver = std::make_shared<FixedResolver>(std::move(list));
    ProxyResolver::setCurrent(resolver);
    return resolver;
  }

  ScriptedHttpServer proxy_;
};

TEST_F(ProxyTest, TheFirstEntryCarriesTheRequestBothWays) {
  // Names under .invalid never resolve, so a body can only have come through the proxy. An attempt
  // by the second entry would fail.
  install(std::vector<std::string>{proxy_.url(""), "direct://"});
  auto sync = http::ASIHTTPRequest::requestWithURL("http://nubren.invalid/x");
  sync->startSynchronous();
  EXPECT_EQ(errorCode(*sync), 0);
  EXPECT_EQ(sync->responseString(), "http://nubren.invalid/x");

  // The query changes the echoed target but not the handler that answers, so this reply cannot be
  // mistaken for the one before.
  auto async = http::ASIHTTPRequest::requestWithURL("http://nubren.invalid/x?async");
  RecordingDelegate delegate;
  ASSERT_TRUE(runAsynchronously(async, delegate));
  EXPECT_EQ(delegate.finished, 1);
  EXPECT_EQ(async->responseString(), "http://nubren.invalid/x?async");
}

TEST_F(ProxyTest, DirectAndEmptyListsGoDirect) {
  ScriptedHttpServer server;
  server.on("/d", ScriptedReply::ok("direct"));
  // The empty vector is still a list. Passed to `install` it becomes an optional that holds a
  // value, unlike the nullopt of the next test.
  for (const auto& list : {std::vector<std::string>{"direct://"}, std::vector<std::string>{}}) {
    install(list);
    auto request = http::ASIHTTPRequest::requestWithURL(server.url("/d"));
    request->startSynchronous();
    EXPECT_EQ(request->responseString(), "direct");
  }
  // The fixture's proxy is in neither list, so a single request there would mean that an earlier
  // choice had been kept.
  EXPECT_TRUE(proxy_.requests().empty());
}

TEST_F(ProxyTest, NoListFailsWithCode6) {
  install(std::nullopt);
  auto request = http::ASIHTTPRequest::requestWithURL("http://nubren.invalid/x");
  RecordingDelegate delegate;
  ASSERT_TRUE(runAsynchronously(request, delegate));
  // Without a list the request cannot be built and ends with an error; it does not quietly go
  // direct.
  EXPECT_EQ(errorCode(*request), http::ASIInternalErrorWhileBuildingRequestType);
  EXPECT_EQ(request->error()->localizedDescription(),
            "Unable to obtain information on proxy servers needed for request");
}

TEST_F(ProxyTest, ARedirectKeepsTheProxyWithoutAskingAgain) {
  // The redirect leads to another host, which could have called for a new lookup. The proxy chosen
  // for the first URL carries the second hop too, and the resolver has been asked once.
  proxy_.on("/start", ScriptedReply::redirect(302, "http://elsewhere.invalid/x"));
  const auto resolver = install(std::vector<std::string>{proxy_.url("")});
  auto request = http::ASIHTTPRequest::requestWithURL("http://nubren.invalid/start");
  request->startSynchronous();
  EXPECT_EQ(request->responseString(), "http://elsewhere.invalid/x");
  EXPECT_EQ(resolver->asked.size(), 1u);
}

// An answer the resolver already holds is taken on the network thread,
// without the round trip through the lookup threads.
TEST_F(ProxyTest, AKeptAnswerIsTakenWithoutALookup) {
  // The two ways of asking give different answers on purpose. A lookup would send the request
  // direct to a host that does not resolve, so a wrong path fails by the body as well as by the
  // count.
  class KeptResolver final : public ProxyResolver {
   public:
    explicit KeptResolver(std::string proxy) : proxy_(std::move(proxy)) {}
    std::optional<std::vector<std::string>> lookup(const std::string& url) override {
      ++lookups;
      return std::vector<std::string>{"direct://", url};
    }
    std::optional<std::vector<std::string>> keptAnswer(const std::string& /*url*/) override {
      return std::vector<std::string>{proxy_};
    }
    // Atomic because a lookup may run on another thread than the one that reads the count.
    std::atomic<int> lookups = 0;

   private:
    std::string proxy_;
  };
  const auto resolver = std::make_shared<KeptResolver>(proxy_.url(""));
  ProxyResolver::setCurrent(resolver);
  auto request = http::ASIHTTPRequest::requestWithURL("http://nubren.invalid/x?kept");
  RecordingDelegate delegate;
  ASSERT_TRUE(runAsynchronously(request, delegate));
  EXPECT_EQ(request->responseString(), "http://nubren.invalid/x?kept");
  EXPECT_EQ(resolver->lookups, 0);
}

TEST(ProxyUris, KindsAndPorts) {
  struct Case {
    const char* uri;
    const char* type;
    const char* host;
    int port;
  };
  // An empty type with port 0 means no proxy, and a scheme that is not known, such as ftp, ends
  // the same way as direct. Plain socks counts as version 5, and without a port it gets 1080.
  const Case cases[] = {{"direct://", "", "", 0},
                        {"http://proxy.example:3128", "HTTP", "proxy.example", 3128},
                        {"https://p:8443", "HTTPS", "p", 8443},
                        {"socks5://s:1081", "SOCKS5", "s", 1081},
                        {"socks://s", "SOCKS5", "s", 1080},
                        {"socks4a://s:9", "SOCKS4A", "s", 9},
                        {"socks4://s:9", "SOCKS4", "s", 9},
                        {"ftp://x:1", "", "", 0}};
  for (const Case& c : cases) {
    const auto choice = http::proxyChoiceFromUri(c.uri);
    EXPECT_EQ(choice.type, c.type) << c.uri;
    EXPECT_EQ(choice.host, c.host) << c.uri;
    EXPECT_EQ(choice.port, c.port) << c.uri;
  }
}

}  // namespace
}  // namespace nb::test

namespace nb::test {
namespace {

// The proxy has no handler of its own here: it only has to join the client to the secure server.
// As this test has no fixture, it must put the resolver back itself.
TEST(ProxyTunnel, AnHttpsRequestGoesThroughConnect) {
  registerTestIdentity();
  ScriptedHttpServer secure(true);
  secure.on("/s", ScriptedReply::ok("tunnelled"));
  ScriptedHttpServer proxy;
  ProxyResolver::setCurrent(std::make_shared<FixedResolver>(std::vector<std::string>{proxy.url("")}));
  auto request = http::ASIHTTPRequest::requestWithURL(secure.url("/s"));
  request->validatesSecureCertificate = false;
  request->startSynchronous();
  ProxyResolver::setCurrent(nullptr);
  EXPECT_EQ(errorCode(*request), 0);
  EXPECT_EQ(request->responseString(), "tunnelled");
  ASSERT_FALSE(proxy.requests().empty());
  // The first thing the proxy sees is the request for a tunnel, not the GET. The secure server
  // sees exactly one request, so what came through the tunnel was sent once.
  EXPECT_EQ(proxy.requests().front().method, "CONNECT");
  EXPECT_EQ(secure.requests().size(), 1u);
}

}  // namespace
}  // namespace nb::test

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "http/proxy/PacScript.h"
#include "http/shared/ASIHTTPRequestDefaults.h"
#include "support/ManualClock.h"

namespace nb::test {
namespace {

// The two servers tell the routes apart: the target says "direct", the proxy echoes the full URL.
// Both serve /x, so the same request succeeds either way and only its body differs.
class PacTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerTestIdentity();
    proxy_.on("/x", [](const ScriptedRequest& request) { return ScriptedReply::ok(request.target); });
    target_.on("/x", ScriptedReply::ok("direct"));
  }
  void TearDown() override { std::filesystem::remove(scriptFile_); }

  // Writes a script that gives `answer` and returns its URL. The answer is reached only if
  // shExpMatch and isPlainHostName both work; otherwise the script says 'bad', which names no
  // proxy. Each call replaces the same file and returns the same URL, so a script has to be used
  // before the next is written.
  std::string writeScript(const std::string& answer) {
    std::ofstream(scriptFile_) << "function FindProxyForURL(url, host) {\n"
                               << "  if (!shExpMatch(url, '*/x*') || !isPlainHostName('a')) return 'bad';\n"
                               << "  return '" << answer << "';\n}\n";
    return "file://" + scriptFile_;
  }

  // The request is over when this returns, so callers can read its result at once.
  std::shared_ptr<http::ASIHTTPRequest> run(const std::string& pacUrl) {
    auto request = http::ASIHTTPRequest::requestWithURL(target_.url("/x"));
    request->PACurl = pacUrl;
    request->startSynchronous();
    return request;
  }

  ScriptedHttpServer proxy_;
  ScriptedHttpServer target_;
  std::string scriptFile_ = http::temporaryFilePath() + ".pac";
};

TEST_F(PacTest, AScriptNamingTheProxyIsHonouredBothWays) {
  const std::string pac = writeScript("PROXY 127.0.0.1:" + std::to_string(proxy_.port()));
  const auto sync = run(pac);
  EXPECT_EQ(errorCode(*sync), 0);
  // The proxy's echo, not the target's own answer, so the script's choice was followed.
  EXPECT_EQ(sync->responseString(), target_.url("/x"));

  auto async = http::ASIHTTPRequest::requestWithURL(target_.url("/x"));
  async->PACurl = pac;
  RecordingDelegate delegate;
  ASSERT_TRUE(runAsynchronously(async, delegate));
  EXPECT_EQ(async->responseString(), target_.url("/x"));
  EXPECT_EQ(proxy_.requests().size(), 2u);
}

TEST_F(PacTest, EveryScriptFailureGoesDirect) {
  ScriptedReply notFound = ScriptedReply::ok("<html>404</html>");
  // The status matters and not just the body: a page sent with a 404 is not to be run as a script.
  notFound.status = 404;
  proxy_.on("/proxy.pac", notFound);
  const std::vector<std::string> scripts = {
      writeScript("DIRECT"), "ftp://127.0.0.1/proxy.pac", proxy_.url("/proxy.pac"),
      "file:///nonexistent/proxy.pac", writeScript("NONSENSE here")};
  for (const auto& pac : scripts) {
    const auto request = run(pac);
    // A script that cannot be had or understood is no error for the request itself.
    EXPECT_EQ(errorCode(*request), 0) << pac;
    EXPECT_EQ(request->responseString(), "direct") << pac;
  }
  const auto seen = proxy_.requests();
  ASSERT_EQ(seen.size(), 1u);  // only the script fetch itself
  EXPECT_EQ(seen[0].target, "/proxy.pac");
}

// A script that never answers is given up at the request's time-out, on the
// clock, and the request goes direct; scripts after it run as before.
TEST_F(PacTest, AScriptPastItsTimeLimitIsGivenUpAndTheRequestGoesDirect) {
  // Script limits are measured on this clock, so the test decides when 5 seconds have passed and
  // does not have to wait for them.
  const auto clock = std::make_shared<ManualClock>();
  ScopedClockOverride clockOverride(clock);
  const auto runGivingUp = [&](bool synchronous) {
    // A script that ran out of time is not run again for a while: each run
    // has a text of its own.
    std::ofstream(scriptFile_) << "// " << synchronous << "\n"
                               << "function FindProxyForURL(url, host) { for (;;) {} }\n";
    auto request = http::ASIHTTPRequest::requestWithURL(target_.url("/x"));
    request->PACurl = "file://" + scriptFile_;
    request->timeOutSeconds = 5;
    // Shared, because the thread is detached and the blocks may outlive this lambda.
    auto ended = std::make_shared<std::promise<void>>();
    // Left to itself if it never ends: the test fails and goes on.
    std::thread([request, ended, synchronous] {
      // The promise may be fulfilled only once, as a second set_value throws. The asynchronous
      // branch therefore leaves that to its blocks and returns before the call at the end.
      if (synchronous) {
        request->startSynchronous();
      } else {
        request->setCompletionBlock([ended] { ended->set_value(); });
        request->setFailedBlock([ended] { ended->set_value(); });
        request->startAsynchronous();
        return;
      }
      ended->set_value();
    }).detach();
    // The clock may move only after the limit has begun to run. Moved sooner, the 5 seconds would
    // count from the later time and the steps below would no longer reach it.
    EXPECT_TRUE(clock->waitForSleepers(1));
    // With a limit of 5 seconds the sleeper must still be there after 4 and be woken at 4 + 2 = 6.
    clock->advance(std::chrono::seconds(4));
    EXPECT_EQ(clock->sleepers(), 1u);  // not before its time
    clock->advance(std::chrono::seconds(2));
    auto future = ended->get_future();
    // Polls without waiting and pumps the main thread in between, so that a completion block
    // delivered there can run.
    EXPECT_TRUE(pumpMainThreadUntil([&] {
      return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    return request;
  };
  for (const bool synchronous : {true, false}) {
    SCOPED_TRACE(synchronous ? "synchronous" : "asynchronous");
    const auto request = runGivingUp(synchronous);
    EXPECT_EQ(errorCode(*request), 0);
    EXPECT_EQ(request->responseString(), "direct");
  }
  // After two endless scripts the evaluator must still be able to run an ordinary one and return
  // its answer.
  const auto next = run(writeScript("PROXY 127.0.0.1:" + std::to_string(proxy_.port())));
  EXPECT_EQ(next->responseString(), target_.url("/x"));
}

// Evaluates `script` on a thread of its own, with a limit of 5 s.
std::future<std::optional<std::vector<std::string>>> evaluateAside(const std::string& script) {
  // The async policy is needed: a deferred call would start only at get(), and the waits below
  // would never see it ready. The script is captured by value, since the caller's string may be
  // gone by then.
  return std::async(std::launch::async, [script] {
    return http::evaluatePacScript(script, "http://a/x", "a", std::chrono::seconds(5));
  });
}

// Waits for `call`, on real time; when it does not end by itself, moves the
// clock on until it does and answers false.
bool endsByItself(std::future<std::optional<std::vector<std::string>>>& call, ManualClock& clock) {
  // The script's limit runs on the manual clock, so real time alone never ends a looping script. A
  // call that finishes here was answered without being run to its limit again.
  if (call.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return true;
  while (call.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    // Each step of 6 seconds exceeds the limit of 5. If several calls run one after another, each
    // step can end one, and the loop continues until this one is done. The caller can then call
    // get() without blocking.
    clock.advance(std::chrono::seconds(6));
  }
  return false;
}

// A script that ran out of time is not run again for a minute: the callers
// that queued behind it and those that come meanwhile go direct at once,
// while a changed script runs, and so does the same one after the minute.
TEST(PacMemory, AScriptThatRanOutOfTimeIsNotRunAgainForAMinute) {
  const auto clock = std::make_shared<ManualClock>();
  ScopedClockOverride clockOverride(clock);
  // The memory goes by the script's text, so the first line sets this script apart from the loops
  // of other tests in the same process.
  const std::string looping = "// remembered\nfunction FindProxyForURL(url, host) { for (;;) {} }";
  std::vector<std::future<std::optional<std::vector<std::string>>>> calls;
  // Three callers ask for the same script at about the same time. One step of the clock past the
  // limit has to answer them all, not one step for each.
  for (int i = 0; i < 3; ++i) calls.push_back(evaluateAside(looping));
  ASSERT_TRUE(clock->waitForSleepers(1));
  clock->advance(std::chrono::seconds(6));
  for (auto& call : calls) {
    EXPECT_TRUE(endsByItself(call, *clock));
    EXPECT_FALSE(call.get());
  }
  auto meanwhile = evaluateAside(looping);
  EXPECT_TRUE(endsByItself(meanwhile, *clock));
  EXPECT_FALSE(meanwhile.get());

  // The sleeper is the proof that the script really ran, as an answer from memory would never
  // start the limit. Each use moves the clock 6 seconds, which counts in the sum below.
  const auto runsAndTimesOut = [&](const std::string& script) {
    auto call = evaluateAside(script);
    EXPECT_TRUE(clock->waitForSleepers(1));  // it runs
    clock->advance(std::chrono::seconds(6));
    EXPECT_FALSE(call.get());
  };
  runsAndTimesOut(looping + " // changed");
  // The first run gave up at 6 seconds and the changed script took the clock to 12. Adding 55
  // makes 67, which is 61 after the first gave up and so past the minute.
  clock->advance(std::chrono::seconds(55));  // a minute after the first gave up
  runsAndTimesOut(looping);
}

TEST(PacAnswers, Parsing) {
  EXPECT_EQ(http::parsePacAnswer("PROXY p:1; SOCKS s:2;DIRECT"),
            (std::vector<std::string>{"http://p:1", "socks://s:2", "direct://"}));
  EXPECT_EQ(http::parsePacAnswer("socks5 s:3; HTTPS h:4"),
            (std::vector<std::string>{"socks5://s:3", "https://h:4"}));
  // A keyword without its host and a keyword that is not known give no value at all, which is not
  // the same as a direct answer.
  EXPECT_FALSE(http::parsePacAnswer("PROXY"));
  EXPECT_FALSE(http::parsePacAnswer("TUNNEL t:1"));
}

// dateRange in each of its forms; ranges that hold every date, or none,
// keep the answers independent of today.
TEST(PacAnswers, DateRangeTakesEachOfItsForms) {
  // Each pair holds the arguments as script text and whether today falls in the range. A single
  // year is a range of its own, so 1901 alone is false.
  const std::pair<std::string, bool> cases[] = {
      {"1, 31", true},
      {"'JAN', 'DEC'", true},
      {"1900, 2999", true},
      {"1, 'JAN', 31, 'DEC'", true},
      {"1, 'JAN', 31, 'DEC', 'GMT'", true},
      {"'JAN', 1900, 'DEC', 2999", true},
      {"1, 'JAN', 1900, 31, 'DEC', 2999", true},
      {"1901", false},
      {"'JAN', 1901, 'FEB', 1901", false},
      {"1, 'JAN', 1901, 2, 'JAN', 1901", false},
      {"1, 'JAN', 31", false},  // no such form
      {"'JAN', 1900, 31, 'DEC'", false},
  };
  // Both results are lists, so a script that threw would match neither. This shows that an
  // unsupported form makes dateRange return false and does not break the script.
  for (const auto& [args, holds] : cases) {
    const std::string script = "function FindProxyForURL(url, host) { return dateRange(" + args +
                               ") ? 'PROXY in:1' : 'DIRECT'; }";
    EXPECT_EQ(http::evaluatePacScript(script, "http://a/", "a"),
              (std::vector<std::string>{holds ? "http://in:1" : "direct://"}))
        << args;
  }
}

TEST(PacAnswers, HelpersAndThrowingScripts) {
  // All four helpers are joined by &&, so one wrong answer among them loses the proxy. 'a.b.c' has
  // two dots and so two levels, and SUN to SAT covers the week whatever today is.
  const char* script =
      "function FindProxyForURL(url, host) {"
      "  if (isInNet(host, '10.0.0.0', '255.0.0.0') && dnsDomainLevels('a.b.c') == 2 &&"
      "      dnsDomainIs('www.example.com', '.example.com') && weekdayRange('SUN', 'SAT'))"
      "    return 'PROXY inner:8080';"
      "  return 'DIRECT'; }";
  EXPECT_EQ(http::evaluatePacScript(script, "http://10.1.2.3/", "10.1.2.3"),
            (std::vector<std::string>{"http://inner:8080"}));
  EXPECT_EQ(http::evaluatePacScript(script, "http://192.168.1.1/", "192.168.1.1"),
            (std::vector<std::string>{"direct://"}));
  // A script that throws and text that does not parse both give no value, so a caller can tell
  // them from a script that answered DIRECT.
  EXPECT_FALSE(http::evaluatePacScript("function FindProxyForURL() { throw 1; }", "http://a/", "a"));
  EXPECT_FALSE(http::evaluatePacScript("this is not javascript", "http://a/", "a"));
}

}  // namespace
}  // namespace nb::test
