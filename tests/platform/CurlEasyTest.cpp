/*
 * Checks single exchanges with local fake services: a proxy from the environment is left out,
 * failures are told apart by where they happened, and a reused handle carries nothing over. The
 * first two go through get(), which makes a CurlEasy for each call. The last sets curl options on
 * the raw handle, so that there is state to lose between two uses.
 */
#include "platform/CurlEasy.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "support/FakeService.h"

namespace nb::platform {
namespace {

using test::FakeCall;
using test::FakeFault;
using test::FakeReply;
using test::FakeService;

CurlResult get(const std::string& url, std::chrono::seconds timeout = std::chrono::seconds(10)) {
  CurlEasy curl;
  return curl.perform(CurlExchange{.url = url, .timeout = timeout});
}

TEST(CurlEasyTest, EnvironmentProxyIsIgnoredWhenNoneWasChosen) {
  FakeService service;
  service.on("GET", "/echo", [](const FakeCall&) { return FakeReply::json({{"ok", 1}}); }, test::kOpenEndpoint);
  const char* saved = std::getenv("http_proxy");
  // Copied because setenv may invalidate the pointer getenv returned; an empty optional records
  // that the variable was unset, so that it is removed again afterwards.
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  const CurlResult result = get(service.baseUrl() + "/echo");
  before ? ::setenv("http_proxy", before->c_str(), 1) : ::unsetenv("http_proxy");
  EXPECT_TRUE(result.answered) << result.error;
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.failure, TransportFailure::None);
}

TEST(CurlEasyTest, FailuresSayWhereTheyHappened) {
  std::string closed;
  {
    FakeService gone;
    // The address outlives its server: the service is gone at the end of this block, so a
    // connection to it is refused.
    closed = gone.baseUrl() + "/x";
  }
  FakeService untrusted(FakeService::Options{.https = true});
  FakeService plain;
  FakeService slow;
  slow.on("GET", "/x", [](const FakeCall&) { return FakeReply::json({{"ok", 1}}); }, test::kOpenEndpoint);
  // The answer is held back for 5 seconds against the 1 second this case allows, so the timeout
  // comes first.
  slow.fail("/x", FakeFault::slow(std::chrono::seconds(5)));
  struct Case {
    std::string name, url;
    TransportFailure failure;
    std::chrono::seconds timeout{10};  // a handshake may be slow on a loaded machine
  };
  const Case cases[] = {
      {"refused", closed, TransportFailure::Connect},
      {"untrusted certificate", untrusted.baseUrl() + "/x", TransportFailure::Tls},
      {"no TLS on the port", "https://" + plain.host() + "/x", TransportFailure::Tls},
      {"stalled answer", slow.baseUrl() + "/x", TransportFailure::Timeout, std::chrono::seconds(1)},
  };
  for (const auto& c : cases) {
    const CurlResult result = get(c.url, c.timeout);
    EXPECT_FALSE(result.answered) << c.name;
    EXPECT_EQ(result.failure, c.failure) << c.name << ": " << result.error;
  }
}

TEST(CurlEasyTest, AStockedHandleComesBackWithNothingOfItsLastRequest) {
  FakeService service;
  service.on("PUT", "/put", [](const FakeCall&) { return FakeReply::json({{"ok", 1}}); }, test::kOpenEndpoint);
  CURL* used = nullptr;
  int marker = 0;
  {
    CurlEasy first(CurlEasy::Source::Stocked);
    used = first.handle();
    const std::string url = service.baseUrl() + "/put";
    curl_easy_setopt(used, CURLOPT_URL, url.c_str());
    curl_easy_setopt(used, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(used, CURLOPT_PRIVATE, &marker);
    // The unary plus turns the lambda into a plain function pointer, which a variadic call needs.
    // Returning size * count tells curl that the whole body was taken.
    curl_easy_setopt(used, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    ASSERT_EQ(curl_easy_perform(used), CURLE_OK);
  }
  CurlEasy next(CurlEasy::Source::Stocked);
  // Unless the same handle comes back, the checks below would pass on a fresh one and prove
  // nothing.
  ASSERT_EQ(next.handle(), used);
  char* kept = nullptr;
  curl_easy_getinfo(next.handle(), CURLINFO_PRIVATE, &kept);
  EXPECT_EQ(kept, nullptr);
  long status = -1;
  curl_easy_getinfo(next.handle(), CURLINFO_RESPONSE_CODE, &status);
  EXPECT_EQ(status, 0);
  char* method = nullptr;
  curl_easy_getinfo(next.handle(), CURLINFO_EFFECTIVE_METHOD, &method);
  EXPECT_TRUE(method == nullptr || std::string(method) == "GET") << method;
}

}  // namespace
}  // namespace nb::platform
