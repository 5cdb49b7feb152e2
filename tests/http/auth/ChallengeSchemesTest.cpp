// Challenges that curl answers inside the transfer (Digest, NTLM), a proxy
// refusing a CONNECT with 407, and the Secret Service credential storage
// when no Secret Service can be reached.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "http/HttpTestSupport.h"
#include "http/auth/ASIAuthentication.h"
#include "http/auth/SecretServiceCredentialStorage.h"
#include "support/LogCapture.h"

namespace nb::test {
namespace {

using http::ASIHTTPRequest;
using http::ASISessionCredentials;

std::string md5(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// The name="value" (or name=value) fields of a Digest answer.
std::map<std::string, std::string> digestFields(const std::string& header) {
  std::map<std::string, std::string> fields;
  size_t at = header.find(' ');
  while (at != std::string::npos && at < header.size()) {
    while (at < header.size() && (header[at] == ' ' || header[at] == ',')) ++at;
    const size_t equals = header.find('=', at);
    if (equals == std::string::npos) break;
    const std::string name = header.substr(at, equals - at);
    size_t end;
    if (header[equals + 1] == '"') {
      end = header.find('"', equals + 2);
      fields[name] = header.substr(equals + 2, end - equals - 2);
      ++end;
    } else {
      end = std::min(header.find(',', equals), header.size());
      fields[name] = header.substr(equals + 1, end - equals - 1);
    }
    at = end;
  }
  return fields;
}

// A server that checks Digest answers for ann / secret.
ScriptedReply digestGuard(const ScriptedRequest& request) {
  const std::string header = request.header("Authorization").value_or("");
  if (header.starts_with("Digest ")) {
    auto f = digestFields(header);
    const std::string ha1 = md5(f["username"] + ":files:secret");
    const std::string ha2 = md5(request.method + ":" + f["uri"]);
    const std::string expected =
        md5(ha1 + ":" + f["nonce"] + ":" + f["nc"] + ":" + f["cnonce"] + ":" + f["qop"] + ":" + ha2);
    if (f["username"] == "ann" && f["response"] == expected) return ScriptedReply::ok("in");
  }
  ScriptedReply denied = ScriptedReply::ok("denied");
  denied.status = 401;
  denied.reason = "Unauthorized";
  return denied.header("WWW-Authenticate", "Digest realm=\"files\", qop=\"auth\", nonce=\"n0nce\", algorithm=MD5");
}

class ChallengeSchemesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerTestIdentity();
    ASISessionCredentials::clearServerEntries();
    ASISessionCredentials::clearProxyEntriesForTesting();
  }
  void TearDown() override {
    ASISessionCredentials::clearServerEntries();
    ASISessionCredentials::clearProxyEntriesForTesting();
  }
  static std::shared_ptr<ASIHTTPRequest> get(const std::string& url, const std::string& user,
                                             const std::string& password) {
    auto request = ASIHTTPRequest::requestWithURL(url);
    request->username = user;
    request->password = password;
    request->validatesSecureCertificate = false;
    request->startSynchronous();
    return request;
  }
};

TEST_F(ChallengeSchemesTest, DigestCredentialsAreAnsweredByTheTransfer) {
  ScriptedHttpServer server;
  server.on("/d", digestGuard);
  const auto good = get(server.url("/d"), "ann", "secret");
  EXPECT_EQ(errorCode(*good), 0);
  EXPECT_EQ(good->responseStatusCode(), 200);
  EXPECT_EQ(good->responseString(), "in");
  EXPECT_EQ(good->authenticationRetryCount(), 1);

  ASISessionCredentials::clearServerEntries();
  const size_t before = server.requests().size();
  const auto wrong = get(server.url("/d"), "ann", "wrong");
  EXPECT_EQ(errorCode(*wrong), http::ASIAuthenticationErrorType);
  EXPECT_EQ(wrong->responseStatusCode(), 401);
  // The first challenge, curl's own first step, its refused answer: no more.
  EXPECT_EQ(server.requests().size() - before, 3u);
}

TEST_F(ChallengeSchemesTest, NtlmSendsItsNegotiationAndARefusalEndsInCode3) {
  ScriptedHttpServer server;
  server.on("/n", [](const ScriptedRequest&) {
    ScriptedReply denied = ScriptedReply::ok("denied");
    denied.status = 401;
    denied.reason = "Unauthorized";
    return denied.header("WWW-Authenticate", "NTLM");
  });
  const auto request = get(server.url("/n"), "CORP\\ann", "secret");
  EXPECT_EQ(errorCode(*request), http::ASIAuthenticationErrorType);
  EXPECT_EQ(request->responseStatusCode(), 401);
  bool negotiated = false;
  for (const auto& seen : server.requests()) {
    negotiated = negotiated || seen.header("Authorization").value_or("").starts_with("NTLM TlRMTVNTUAAB");
  }
  EXPECT_TRUE(negotiated);
  EXPECT_LE(request->authenticationRetryCount(), 2);
}

TEST_F(ChallengeSchemesTest, AProxyRefusingTheTunnelIsAnsweredWithProxyCredentials) {
  ScriptedHttpServer secure(true);
  secure.on("/s", ScriptedReply::ok("tunnelled"));
  ScriptedHttpServer proxy;
  proxy.on("CONNECT", [](const ScriptedRequest& request) {
    if (request.header("Proxy-Authorization") == "Basic " + ASIHTTPRequest::base64forData("ann:secret")) {
      return ScriptedReply::ok();
    }
    ScriptedReply refused;
    refused.status = 407;
    refused.reason = "Proxy Authentication Required";
    return refused.header("Proxy-Authenticate", "Basic realm=\"gate\"");
  });
  http::ProxyResolver::setCurrent(std::make_shared<FixedProxyResolver>(proxy.url("")));

  auto none = ASIHTTPRequest::requestWithURL(secure.url("/s"));
  none->validatesSecureCertificate = false;
  none->startSynchronous();
  EXPECT_EQ(errorCode(*none), http::ASIAuthenticationErrorType);
  EXPECT_EQ(none->responseStatusCode(), 407);

  auto answered = ASIHTTPRequest::requestWithURL(secure.url("/s"));
  answered->validatesSecureCertificate = false;
  answered->proxyUsername = "ann";
  answered->proxyPassword = "secret";
  answered->startSynchronous();
  http::ProxyResolver::setCurrent(nullptr);
  EXPECT_EQ(errorCode(*answered), 0);
  EXPECT_EQ(answered->responseString(), "tunnelled");
  EXPECT_EQ(secure.requests().size(), 1u);
}

TEST_F(ChallengeSchemesTest, TheSystemSettingsProxyCredentialsAnswerAProxyChallenge) {
  ScriptedHttpServer proxy;
  proxy.on("/p", [](const ScriptedRequest& request) {
    if (request.header("Proxy-Authorization") == "Basic " + ASIHTTPRequest::base64forData("ann:s@cret")) {
      return ScriptedReply::ok("in");
    }
    ScriptedReply refused;
    refused.status = 407;
    refused.reason = "Proxy Authentication Required";
    return refused.header("Proxy-Authenticate", "Basic realm=\"gate\"");
  });
  http::ProxyResolver::setCurrent(
      std::make_shared<FixedProxyResolver>("http://ann:s%40cret@127.0.0.1:" + std::to_string(proxy.port())));
  auto request = ASIHTTPRequest::requestWithURL("http://nowhere.invalid/p");
  request->startSynchronous();
  http::ProxyResolver::setCurrent(nullptr);
  EXPECT_EQ(errorCode(*request), 0);
  EXPECT_EQ(request->responseString(), "in");
  // Not sent before the proxy asked.
  ASSERT_EQ(proxy.requests().size(), 2u);
  EXPECT_FALSE(proxy.requests().front().header("Proxy-Authorization"));
}

class SecretServiceAbsent : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nubren-test-bus", 1);
    unsetenv("DISPLAY");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(SecretServiceAbsent, LookupsFindNothingAndSavesAreDroppedWithALogLine) {
  http::SecretServiceCredentialStorage storage;
  const http::ASIProtectionSpace space{false, "127.0.0.1", 8080, "http", "files"};
  LogCapture log;
  storage.save(space, {"ann", "secret", std::nullopt});
  EXPECT_FALSE(storage.credentialsFor(space));
  EXPECT_NE(log.text().find("not saved"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("secret\n"), std::string::npos);
}

}  // namespace
}  // namespace nb::test
