// The fake service polices what every later test of the service relies on,
// so its own checks are tested here against fixed vectors.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/calls/NBHTTPRequest.h"
#include "platform/CurlEasy.h"
#include "support/FakeService.h"
#include "support/FakeStandardEndpoints.h"

namespace nb::test {
namespace {

// HMAC-SHA1 vectors computed outside this code base with the openssl tool.
TEST(FakeSignatureTest, SignsSortedRawValuesJoinedByLineFeeds) {
  const FakeParams params = {{"token", "abc"}, {"mount_id", "12"}, {"fullpath", "a/b.txt"}, {"machine", "mac"}};
  EXPECT_EQ(fakesig::expectedSign(params, {}), "xOMqgkG3rfaVSs38bgNwxV6S1ew%3D");
  EXPECT_EQ(fakesig::expectedSign({{"x", "v2"}}, {}), "zx%2BvH%2FQyHMXZN%2Bb06tARA7PdxQU%3D");
  EXPECT_EQ(fakesig::expectedSign({}, {}), "vnrdI%2FuHKaKYoSPV3nHbkkTCB%2Fo%3D");
}

TEST(FakeSignatureTest, ReadsFormsInWireOrderDecodingOnce) {
  const FakeParams expected = {{"b", "a b&c"}, {"a", "%3D"}, {"e", ""}};
  EXPECT_EQ(fakesig::parseForm("b=a+b%26c&a=%253D&e="), expected);
}

// A client's kept-alive connection holds a worker of the service while it
// waits: however many wait, a request on a new connection is answered at
// once (a fixed set of workers would leave it waiting for one of them).
TEST(FakeServiceWorkersTest, WaitingConnectionsHoldUpNoOtherRequest) {
  FakeService service;
  service.on("GET", "/echo", [](const FakeCall&) { return FakeReply::json({{"ok", 1}}); }, kOpenEndpoint);
  const platform::CurlExchange keep{
      .url = service.baseUrl() + "/echo", .timeout = std::chrono::seconds(3), .keepAlive = std::chrono::seconds(60)};
  std::vector<std::unique_ptr<platform::CurlEasy>> waiting;
  for (int i = 0; i < 12; ++i) {
    waiting.push_back(std::make_unique<platform::CurlEasy>());
    const auto result = waiting.back()->perform(keep);
    ASSERT_TRUE(result.answered) << i << ": " << result.error;
  }
  platform::CurlEasy fresh;
  const auto result = fresh.perform({.url = keep.url, .timeout = std::chrono::seconds(3)});
  EXPECT_TRUE(result.answered) << result.error;
}

class FakeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tokens_ = service_.tokens().issue();
    service_.on("POST", "/1/thing", [](const FakeCall& call) {
      return FakeReply::json({{"got", call.param("x").value_or("")}});
    });
  }

  NBHTTPResponse post(const std::string& path, const std::string& form) {
    NBHTTPRequest request(service_.baseUrl() + path, "POST",
                          platform::HttpHeaders{{"Content-Type", "application/x-www-form-urlencoded"}}, form);
    return request.connectNetSyncWithResponse(10, TransportSettings{});
  }

  // A correctly signed form for token and x, its sign encoded twice.
  std::string signedForm(const std::string& token, const std::string& x = "v2") const {
    const FakeParams params = {{"token", token}, {"x", x}};
    return "token=" + token + "&x=" + x + "&sign=" + fakesig::urlEncode(fakesig::expectedSign(params, {}));
  }

  FakeService service_;
  FakeTokenPair tokens_;
};

TEST_F(FakeServiceTest, SignedCallWithLiveTokenReachesTheHandler) {
  const auto response = post("/1/thing", signedForm(tokens_.accessToken));
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.body, R"({"got":"v2"})");
  EXPECT_EQ(response.allHeaderFields.find("X-SERVER"), "NUBREN");
  const auto calls = service_.callsTo("/1/thing");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].signatureValid, true);
  EXPECT_EQ(calls[0].paramNames(), (std::vector<std::string>{"token", "x", "sign"}));
}

TEST_F(FakeServiceTest, RefusesBadSignatures) {
  const std::string token = tokens_.accessToken;
  const std::string good = fakesig::urlEncode(fakesig::expectedSign({{"token", token}, {"x", "v2"}}, {}));
  const std::string forms[] = {
      "token=" + token + "&x=v2",                            // no sign
      "token=" + token + "&x=v3&sign=" + good,               // value changed
      "token=" + token + "&x=v2&sign=" + good + "&late=1",   // a parameter after sign
      "token=" + token + "&x=v2&sign=" + fakesig::expectedSign({{"token", token}, {"x", "v2"}}, {}),  // encoded once only
  };
  for (const auto& form : forms) {
    const auto response = post("/1/thing", form);
    EXPECT_EQ(response.statusCode, 400) << form;
    EXPECT_NE(response.body.find(std::to_string(FakeService::kBadSignature)), std::string::npos);
    EXPECT_EQ(service_.calls().back().signatureValid, false) << form;
  }
}

TEST_F(FakeServiceTest, RefusesExpiredAndUnknownTokens) {
  service_.tokens().expire(tokens_.accessToken);
  auto response = post("/1/thing", signedForm(tokens_.accessToken));
  EXPECT_EQ(response.statusCode, 401);
  EXPECT_NE(response.body.find("40102"), std::string::npos);

  response = post("/1/thing", signedForm("nobody"));
  EXPECT_EQ(response.statusCode, 401);
  EXPECT_NE(response.body.find("40101"), std::string::npos);

  const auto fresh = service_.tokens().refresh(tokens_.refreshToken);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(post("/1/thing", signedForm(fresh->accessToken)).statusCode, 200);
  EXPECT_FALSE(service_.tokens().refresh(tokens_.refreshToken).has_value());
}

TEST_F(FakeServiceTest, FaultsPlayInOrderThenTheEndpointAnswers) {
  struct Case {
    FakeFault fault;
    int64_t status;
    std::string body;
    std::optional<std::string> marker;
  };
  const Case cases[] = {
      {FakeFault::errorCode(40101, 401, "expired"), 401, R"({"error_code":40101,"error_msg":"expired"})", "NUBREN"},
      {FakeFault::bareStatus(503), 503, "", "NUBREN"},
      {FakeFault::body("[1,2]"), 200, "[1,2]", "NUBREN"},
      {FakeFault::body(""), 200, "", "NUBREN"},
      {FakeFault::noMarker(), 200, R"({"got":"v2"})", std::nullopt},
      {FakeFault::lowerCaseMarker(), 200, R"({"got":"v2"})", "nubren"},
  };
  for (const auto& c : cases) service_.fail("/1/thing", c.fault.times(1));
  for (const auto& c : cases) {
    const auto response = post("/1/thing", signedForm(tokens_.accessToken));
    EXPECT_EQ(response.statusCode, c.status) << c.body;
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.allHeaderFields.find("X-SERVER"), c.marker) << c.body;
  }
  EXPECT_EQ(post("/1/thing", signedForm(tokens_.accessToken)).statusCode, 200);
}

// Of requests racing to one endpoint, the one a narrowed fault names meets
// it whichever comes first; the others pass it by and meet the faults
// queued behind it.
TEST_F(FakeServiceTest, NarrowedFaultMeetsOnlyTheRequestsItNames) {
  service_.fail("/1/thing", FakeFault::bareStatus(503).times(1).onlyWhere("x", "named"));
  service_.fail("/1/thing", FakeFault::bareStatus(500).times(1));
  const std::pair<std::string, int64_t> cases[] = {
      {"other", 500}, {"other", 200}, {"the-named-one", 503}, {"the-named-one", 200}};
  for (const auto& [x, status] : cases) {
    EXPECT_EQ(post("/1/thing", signedForm(tokens_.accessToken, x)).statusCode, status) << x;
  }
}

// Tests of a client in another process wait on its requests and see which
// ones it left unanswered when it was killed.
TEST_F(FakeServiceTest, WaitsForRequestsAndCountsThoseNotYetAnswered) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  service_.on("POST", "/1/held", [released](const FakeCall&) {
    released.wait();
    return FakeReply::json({});
  }, FakeEndpointRules{.isSigned = false, .needsToken = false});
  const std::vector<std::string> paths{"/1/held", "/1/thing"};
  EXPECT_FALSE(service_.waitForCalls(paths, 1, std::chrono::milliseconds(0)));
  std::thread client([&] { post("/1/held", "a=1"); });
  EXPECT_TRUE(service_.waitForCalls(paths, 1, std::chrono::minutes(1)));
  EXPECT_EQ(service_.unanswered(paths), 1u);
  EXPECT_EQ(service_.unanswered({"/1/thing"}), 0u);
  EXPECT_FALSE(service_.waitUntilAnswered(paths, std::chrono::milliseconds(0)));
  release.set_value();
  EXPECT_TRUE(service_.waitUntilAnswered(paths, std::chrono::minutes(1)));
  client.join();
  EXPECT_EQ(service_.unanswered(paths), 0u);
  EXPECT_EQ(service_.callCount(paths), 1u);
  service_.clearCalls();
  EXPECT_EQ(service_.callCount(paths), 0u);
}

// A test can tell what a request changed when its answer came too late for
// the client: the observer sees the run of each delayed request, around the
// endpoint, and nothing of the others.
TEST_F(FakeServiceTest, TellsOfTheRunOfEachDelayedRequestAroundTheEndpoint) {
  std::mutex mutex;
  std::vector<std::string> seen;
  const auto note = [&](const std::string& what) {
    std::lock_guard lock(mutex);
    seen.push_back(what);
  };
  service_.on("POST", "/1/noted", [&](const FakeCall& call) {
    note("ran " + call.param("n").value_or(""));
    return FakeReply::json({});
  }, FakeEndpointRules{.isSigned = false, .needsToken = false});
  service_.observeDelayedRuns([&](const FakeCall& call, bool ran) {
    note(std::string(ran ? "after " : "before ") + call.param("n").value_or(""));
  });
  service_.fail("/1/noted", FakeFault::slow(std::chrono::milliseconds(1)).times(1));
  post("/1/noted", "n=1");
  post("/1/noted", "n=2");
  service_.observeDelayedRuns({});
  service_.fail("/1/noted", FakeFault::slow(std::chrono::milliseconds(1)).times(1));
  post("/1/noted", "n=3");
  EXPECT_EQ(seen, (std::vector<std::string>{"before 1", "ran 1", "after 1", "ran 2", "ran 3"}));
}

// A streaming endpoint takes a large body in pieces as they arrive, never
// whole; a fault that answers for it still reads the body away, and a plain
// PUT endpoint still gets its body whole.
TEST_F(FakeServiceTest, StreamedBodiesArriveInPiecesAndPlainOnesWhole) {
  std::string streamed;
  int pieces = 0;
  service_.onStream("/stream", [&](const FakeCall& call, const FakeBodyReader& read) {
    EXPECT_TRUE(call.body.empty());
    const bool whole = read([&](std::string_view piece) {
      ++pieces;
      streamed.append(piece);
      return true;
    });
    return FakeReply::text(whole ? "read" : "cut");
  }, kOpenEndpoint);
  service_.on("PUT", "/plain", [](const FakeCall& call) { return FakeReply::text(call.body); },
              kOpenEndpoint);
  const auto put = [this](const std::string& path, const std::string& body) {
    return NBHTTPRequest(service_.baseUrl() + path, "PUT", platform::HttpHeaders{}, body)
        .connectNetSyncWithResponse(10, TransportSettings{});
  };
  std::string large(4 << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 4096);
  EXPECT_EQ(put("/stream", large).body, "read");
  EXPECT_TRUE(streamed == large);
  EXPECT_GT(pieces, 1);
  service_.fail("/stream", FakeFault::bareStatus(503));
  EXPECT_EQ(put("/stream", large).statusCode, 503);
  EXPECT_EQ(put("/plain", "whole body").body, "whole body");
  EXPECT_EQ(service_.callsTo("/stream").size(), 2u);
}

TEST_F(FakeServiceTest, UnknownEndpointAnswers404WithTheMarker) {
  const auto response = post("/nowhere", "a=1");
  EXPECT_EQ(response.statusCode, 404);
  EXPECT_EQ(response.allHeaderFields.find("X-SERVER"), "NUBREN");
  EXPECT_EQ(service_.callsTo("/nowhere").size(), 1u);
}

TEST_F(FakeServiceTest, TokenEndpointTradesALiveRefreshTokenOnce) {
  installTokenEndpoint(service_);
  const auto refreshWith = [&](const std::string& refreshToken) {
    const FakeParams params = {{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}};
    return post("/oauth2/token2", "grant_type=refresh_token&refresh_token=" + refreshToken +
                                      "&sign=" + fakesig::urlEncode(fakesig::expectedSign(params, {})));
  };
  const auto first = refreshWith(tokens_.refreshToken);
  ASSERT_EQ(first.statusCode, 200) << first.body;
  const auto answer = nlohmann::json::parse(first.body);
  EXPECT_EQ(service_.tokens().state(answer.at("access_token")), FakeTokens::State::Live);
  EXPECT_EQ(service_.tokens().state(tokens_.accessToken), FakeTokens::State::Expired);

  const auto again = refreshWith(tokens_.refreshToken);
  EXPECT_EQ(again.statusCode, 400);
  EXPECT_NE(again.body.find("invalid_grant"), std::string::npos);
}

}  // namespace
}  // namespace nb::test
