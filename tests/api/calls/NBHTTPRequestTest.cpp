/*
 * Sends real HTTP and HTTPS requests through NBHTTPRequest to fake servers and checks both sides:
 * the response handed back and the call the server recorded. The main fixture passes its own
 * TransportSettings with the call, so the expected headers come from known values. The TLS fixture
 * varies the certificate options against an HTTPS server. The last fixture passes no settings, so
 * the values come from the app state, which has to be configured before the fetch. Throughout,
 * status 0 means that no HTTP answer was obtained, while an error status such as 404 is an
 * ordinary answer.
 */
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "api/calls/NBHTTPRequest.h"
#include "api/server/ServerInfo.h"
#include "support/FakeAppState.h"
#include "support/FakeService.h"
#include "support/LogCapture.h"
#include "support/ScriptedHttpServer.h"

namespace nb {
namespace {

using test::FakeCall;
using test::FakeFault;
using test::FakeReply;
using test::FakeService;
using test::ScriptedReply;

const test::FakeEndpointRules& kOpen = test::kOpenEndpoint;

// gtest builds a new fixture for each test, so recorded calls, extra routes and a changed
// settings_ do not carry over. Tests that need another path or method register it themselves.
class NBHTTPRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.on("GET", "/echo", [](const FakeCall&) { return FakeReply::json({{"ok", 1}}); }, kOpen);
    service_.on("POST", "/echo", [](const FakeCall&) { return FakeReply::json({{"ok", 1}}); }, kOpen);
  }

  // Builds a new request object for each call and passes settings_ explicitly, which keeps the app
  // state and any installed settings source out of the result.
  NBHTTPResponse send(const std::string& method, const std::string& path,
                      std::optional<platform::HttpHeaders> headers = std::nullopt,
                      std::optional<std::string> body = std::nullopt, int timeout = 60) {
    NBHTTPRequest request(service_.baseUrl() + path, method, std::move(headers), std::move(body));
    return request.connectNetSyncWithResponse(timeout, settings_);
  }

  // Returns a copy, so it stays valid when further calls arrive. With no calls it gives an empty
  // FakeCall: the checks then fail normally, where back() on an empty vector would be undefined
  // behaviour.
  FakeCall lastCall() const {
    const auto calls = service_.calls();
    return calls.empty() ? FakeCall{} : calls.back();
  }

  FakeService service_;
  // Both texts differ from the built-in ones, so a header seen at the server can be traced to
  // these settings.
  TransportSettings settings_{.userAgent = "NB_SYNC;1.0;Linux;12", .acceptLanguage = "fr-FR"};
};

TEST_F(NBHTTPRequestTest, PostCarriesTheClientHeadersOverTheCallers) {
  // An untyped body goes out untyped: only the caller knows it is a form.
  const std::string body = "a=1&b=2";
  // The caller writes "user-agent" in lower case on purpose: replacing it needs a comparison that
  // ignores case, or two such headers would go out.
  const auto response = send("POST", "/echo",
                             platform::HttpHeaders{{"X-Extra", "kept"},
                                                   {"user-agent", "theirs"},
                                                   {"Accept-Language", "de"}},
                             body);
  ASSERT_EQ(response.statusCode, 200);
  const FakeCall call = lastCall();
  EXPECT_EQ(call.header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(call.header("Content-Type"), std::nullopt);
  EXPECT_EQ(call.header("X-Extra"), "kept");
  EXPECT_EQ(call.header("User-Agent"), settings_.userAgent);
  EXPECT_EQ(call.header("Accept-Language"), "fr-FR");
  // An Expect header would ask the server for an interim 100 answer before the body is sent.
  EXPECT_EQ(call.header("Expect"), std::nullopt);
  EXPECT_EQ(call.header("Cookie"), std::nullopt);
  EXPECT_EQ(call.body, body);
}

TEST_F(NBHTTPRequestTest, GetWithoutBodySendsZeroLengthAndNoContentType) {
  ASSERT_EQ(send("GET", "/echo").statusCode, 200);
  const FakeCall call = lastCall();
  EXPECT_EQ(call.header("Content-Length"), "0");
  EXPECT_EQ(call.header("Content-Type"), std::nullopt);
}

TEST_F(NBHTTPRequestTest, EachMethodArrivesWithItsBody) {
  // The control byte checks that a body is passed on as bytes, and the empty PUT that a body of
  // length 0 still announces "Content-Length: 0".
  const std::pair<std::string, std::string> cases[] = {{"PUT", "raw\x01bytes"}, {"PUT", ""}, {"POST", "x=1"}};
  for (const auto& [method, body] : cases) {
    // The reply repeats the method and body as the server saw them, so one comparison covers the
    // way out and the way back.
    service_.on(method, "/m", [](const FakeCall& call) { return FakeReply::text(call.method + ":" + call.body); },
                kOpen);
    const auto response = send(method, "/m", std::nullopt, body);
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.body, method + ":" + body);
    EXPECT_EQ(lastCall().header("Content-Length"), std::to_string(body.size()));
  }
}

TEST_F(NBHTTPRequestTest, HeadersGoOutInTheirOrderOfPrecedence) {
  // outgoingHeaders() builds the list without sending it, so the host "h" need not exist.
  NBHTTPRequest request("http://h/p", "POST",
                        platform::HttpHeaders{{"X-A", "1"}, {"Content-Length", "999"}, {"User-Agent", "x"}},
                        std::string("abc"));
  const auto headers = request.outgoingHeaders(settings_);
  // Content-Length is computed from the body "abc", giving 3, and displaces the caller's 999. X-A
  // passes through, and Accept-Language, which the caller did not give, is added at the end.
  const std::vector<platform::HttpHeaders::Field> expected = {
      {"Content-Length", "3"},
      {"X-A", "1"},
      {"User-Agent", settings_.userAgent},
      {"Accept-Language", "fr-FR"}};
  // User-Agent keeps the caller's slot but takes our value.
  EXPECT_EQ(headers.fields(), expected);
}

TEST_F(NBHTTPRequestTest, UserAgentFallsBackToTheSourceThenToNone) {
  struct Case {
    std::string userAgent, source;
    std::optional<std::string> sent;
  };
  // A user agent text wins over the source; with the text empty, source "abc" gives
  // "NB_SYNC;SOURCE/abc"; with both empty no User-Agent header is sent.
  const Case cases[] = {{"UA/1", "abc", "UA/1"}, {"", "abc", "NB_SYNC;SOURCE/abc"}, {"", "", std::nullopt}};
  for (const auto& c : cases) {
    // Replaces the whole settings object, which also drops the fixture's "fr-FR". That is why the
    // built-in language text is expected below.
    settings_ = TransportSettings{.userAgent = c.userAgent, .source = c.source};
    ASSERT_EQ(send("GET", "/echo").statusCode, 200);
    EXPECT_EQ(lastCall().header("User-Agent"), c.sent) << c.userAgent << "/" << c.source;
    EXPECT_EQ(lastCall().header("Accept-Language"), "en-us;q=1,en");  // always one
  }
}

TEST_F(NBHTTPRequestTest, InstalledSettingsSourceIsUsedByDefault) {
  setTransportSettingsSource([] { return TransportSettings{.source = "src9"}; });
  NBHTTPRequest request(service_.baseUrl() + "/echo", "GET");
  const auto response = request.connectNetSyncWithResponse();
  // The source is shared by the whole process. It is removed before the first ASSERT, because a
  // failing ASSERT leaves the test at once and later tests would then inherit it.
  setTransportSettingsSource({});
  ASSERT_EQ(response.statusCode, 200);
  EXPECT_EQ(lastCall().header("User-Agent"), "NB_SYNC;SOURCE/src9");
}

TEST_F(NBHTTPRequestTest, CookiesAreNeitherKeptNorSent) {
  service_.on("GET", "/cookie", [](const FakeCall&) {
    FakeReply reply = FakeReply::json({{"ok", 1}});
    reply.headers.emplace_back("Set-Cookie", "sid=secret; Path=/");
    return reply;
  }, kOpen);
  NBHTTPRequest request(service_.baseUrl() + "/cookie", "GET");
  // The server sends "Set-Cookie" and the lookup uses lower case: header names are found
  // regardless of case, and the cookie stays visible to the caller although it is not stored.
  EXPECT_EQ(request.connectNetSyncWithResponse(60, settings_).allHeaderFields.find("set-cookie"),
            "sid=secret; Path=/");
  // The same request object again: a handle that kept cookies would send one now.
  ASSERT_EQ(request.connectNetSyncWithResponse(60, settings_).statusCode, 200);
  EXPECT_EQ(lastCall().header("Cookie"), std::nullopt);
}

TEST_F(NBHTTPRequestTest, ErrorStatusKeepsItsBodyAndHeaders) {
  service_.on("GET", "/missing", [](const FakeCall&) { return FakeReply::text("gone away", 404); }, kOpen);
  const auto response = send("GET", "/missing");
  EXPECT_EQ(response.statusCode, 404);
  EXPECT_EQ(response.body, "gone away");
  // The handler sets no such header; the fake service adds it to its answers.
  EXPECT_EQ(response.allHeaderFields.find("x-server"), "NUBREN");
}

TEST_F(NBHTTPRequestTest, RedirectIsHandedBackNotFollowed) {
  service_.on("GET", "/moved", [](const FakeCall&) {
    FakeReply reply = FakeReply::text("", 302);
    reply.headers.emplace_back("Location", "/echo");
    return reply;
  }, kOpen);
  const auto response = send("GET", "/moved");
  EXPECT_EQ(response.statusCode, 302);
  EXPECT_EQ(response.allHeaderFields.find("Location"), "/echo");
  // The status alone would not show a request made on the side, so the target's call list is
  // checked too.
  EXPECT_EQ(service_.callsTo("/echo").size(), 0u);
}

TEST_F(NBHTTPRequestTest, NoAnswerGivesStatusZeroAndOneErrorLine) {
  struct Case {
    const char* name;
    FakeFault fault;
  };
  const Case cases[] = {{"slow", FakeFault::slow(std::chrono::seconds(5))}, {"drop", FakeFault::drop()}};
  for (const auto& c : cases) {
    // The fault is armed for one request. A silent second try would reach the healthy route and
    // give 200, so status 0 also shows that nothing was repeated.
    service_.fail("/echo", c.fault.times(1));
    test::LogCapture log;
    // A timeout of 1 is well below the five second delay, so the slow case ends by timeout.
    const auto response = send("GET", "/echo", std::nullopt, std::nullopt, 1);
    EXPECT_EQ(response.statusCode, 0) << c.name;
    EXPECT_TRUE(response.body.empty()) << c.name;
    EXPECT_TRUE(response.allHeaderFields.empty()) << c.name;
    EXPECT_EQ(log.errorLines().size(), 1u) << c.name << "\n" << log.text();
  }
}

TEST_F(NBHTTPRequestTest, RequestsRideOnTheConnectionTheOneBeforeKept) {
  // A connection the server kept carries the next request, also after an
  // error answer; one the server closed is not taken for open.
  test::ScriptedHttpServer server;
  server.on("/kept", ScriptedReply::ok("k").header("Keep-Alive", "timeout=30, max=100"));
  server.on("/closed", [](const test::ScriptedRequest&) {
    ScriptedReply reply = ScriptedReply::ok("c");
    reply.closeAfter = true;
    return reply;
  });
  const char* paths[] = {"/kept", "/kept", "/closed", "/missing", "/kept"};
  for (const char* path : paths) {
    // Each path gets its own request object, so the open connection must be kept somewhere that
    // outlives the request.
    NBHTTPRequest request(server.url(path), "GET");
    EXPECT_NE(request.connectNetSyncWithResponse(5, settings_).statusCode, 0) << path;
  }
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), std::size(paths));
  // The first three requests share connection 1, which the server closes after "/closed".
  // "/missing" therefore opens connection 2, and the last "/kept" rides on it although the answer
  // before was an error.
  const int connections[] = {1, 1, 1, 2, 2};
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].connection, connections[i]) << paths[i];
  EXPECT_EQ(server.acceptedConnections(), 2);
}

TEST_F(NBHTTPRequestTest, RefusedConnectionGivesStatusZero) {
  std::string closedUrl;
  {
    // Leaving the scope destroys the service, so its port no longer has a listener. The URL has to
    // be copied out before that.
    FakeService gone;
    closedUrl = gone.baseUrl() + "/echo";
  }
  NBHTTPRequest request(closedUrl, "GET");
  EXPECT_EQ(request.connectNetSyncWithResponse(5, settings_).statusCode, 0);
}

TEST_F(NBHTTPRequestTest, FailureLogMasksCredentialsInTheUrl) {
  std::string closedBase;
  {
    FakeService gone;
    closedBase = gone.baseUrl();
  }
  test::LogCapture log;
  NBHTTPRequest request(closedBase + "/1/account/info?token=tok123&name=v&sign=sig456", "GET");
  EXPECT_EQ(request.connectNetSyncWithResponse(5, settings_).statusCode, 0);
  const std::string text = log.text();
  // This check proves that the URL was logged at all; on an empty log the two searches below would
  // pass without meaning anything.
  EXPECT_NE(text.find("/1/account/info?token=***&name=v&sign=***"), std::string::npos) << text;
  EXPECT_EQ(text.find("tok123"), std::string::npos);
  EXPECT_EQ(text.find("sig456"), std::string::npos);
}

class NBHTTPRequestTlsTest : public ::testing::Test {
 protected:
  // Gives 200 when the certificate was accepted and 0 when the handshake failed. The TLS options
  // are the sole difference between the tests that use it.
  int64_t statusWith(const platform::TlsOptions& tls) {
    service_.on("GET", "/echo", [](const FakeCall&) { return FakeReply::json({{"ok", 1}}); }, kOpen);
    NBHTTPRequest request(service_.baseUrl() + "/echo", "GET");
    return request.connectNetSyncWithResponse(10, TransportSettings{.tls = tls}).statusCode;
  }

  FakeService service_{FakeService::Options{.https = true}};
};

TEST_F(NBHTTPRequestTlsTest, SelfSignedServerIsRefusedByDefault) {
  test::LogCapture log;
  EXPECT_EQ(statusWith({}), 0);
  EXPECT_EQ(log.errorLines().size(), 1u);
}

TEST_F(NBHTTPRequestTlsTest, SelfSignedServerIsAcceptedWhenItsCaIsNamed) {
  EXPECT_EQ(statusWith({.caFile = service_.caFile().string()}), 200);
}

TEST_F(NBHTTPRequestTlsTest, SelfSignedServerIsAcceptedWhenChecksAreOff) {
  EXPECT_EQ(statusWith({.insecure = true}), 200);
}

TEST_F(NBHTTPRequestTlsTest, ANamedCaOfAnotherServerIsRefused) {
  // Each service has its own certificate. Naming a CA must mean checking against that very file,
  // not switching the check off.
  FakeService other{FakeService::Options{.https = true}};
  EXPECT_EQ(statusWith({.caFile = other.caFile().string()}), 0);
}

}  // namespace
}  // namespace nb

namespace nb {
namespace {

// Without an installed source, every request reads the shell's texts and the
// server configuration's certificate rule.
class NBHTTPRequestAppStateTest : public ::testing::Test {
 protected:
  // Leaves out the settings argument, so they are looked up when the request is made. A
  // configure() call thus takes effect on the next fetch.
  int64_t fetch() {
    NBHTTPRequest request(service_.baseUrl() + "/echo", "GET");
    return request.connectNetSyncWithResponse(10).statusCode;
  }
  // Builds a new ServerInfo each time, so a "cafile" from an earlier step does not linger. A
  // failing ASSERT here leaves just this helper: the test goes on with the previous configuration.
  void configure(const std::string& serverJson) {
    auto info = std::make_shared<ServerInfo>(ServerInfo::Folders{});
    ASSERT_TRUE(info->setValueWithData(serverJson));
    app_->setServerInfo(info);
  }

  test::ScopedAppState app_;
  FakeService service_{FakeService::Options{.https = true}};
};

TEST_F(NBHTTPRequestAppStateTest, ServerFileNamesTheCaOrOptsOut) {
  service_.on("GET", "/echo", [](const FakeCall&) { return FakeReply::json({{"ok", 1}}); }, kOpen);
  app_->setUserAgent("NB_SYNC;2.0;Linux;12");
  app_->setLanguage("zh-tw");
  // Names neither a CA nor an opt-out, so the self-signed certificate is refused. The next steps
  // lift the refusal in the two possible ways.
  configure("{}");
  EXPECT_EQ(fetch(), 0);
  // The path is pasted into the JSON unescaped, so it must contain no quote or backslash.
  configure(R"({"cafile":")" + service_.caFile().string() + R"("})");
  EXPECT_EQ(fetch(), 200);
  EXPECT_EQ(service_.calls().back().header("User-Agent"), "NB_SYNC;2.0;Linux;12");
  EXPECT_EQ(service_.calls().back().header("Accept-Language"), app_->languageWithRequestString());
  configure(R"({"insecure":1})");
  EXPECT_EQ(fetch(), 200);
}

}  // namespace
}  // namespace nb
