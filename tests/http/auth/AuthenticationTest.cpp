// Answering 401 and 407: what is sent, how often, and what is remembered.

#include <gtest/gtest.h>

#include "http/HttpTestSupport.h"
#include "http/auth/ASIAuthentication.h"
#include "http/proxy/ProxyResolver.h"

namespace nb::test {
namespace {

using http::ASIHTTPRequest;
using http::ASISessionCredentials;

// The one header value the guarded scripts accept; they compare it as a whole, so the scheme and
// the encoded pair must both match.
const std::string kGood = "Basic " + ASIHTTPRequest::base64forData("ann:secret");

// Builds a script that plays either side: a server with 401 and the WWW-Authenticate pair, or a
// proxy with 407 and the Proxy- pair. The reply depends on the current request alone, so the
// number of tries is decided by the client. The values are captured by copy because the script
// runs after this function has returned.
ScriptedHttpServer::Script guarded(const char* challengeHeader, const char* answerHeader,
                                   int status) {
  return [=](const ScriptedRequest& request) {
    if (request.header(answerHeader) == kGood) return ScriptedReply::ok("in");
    ScriptedReply denied = ScriptedReply::ok("denied");
    denied.status = status;
    denied.reason = "Authentication Required";
    return denied.header(challengeHeader, "Basic realm=\"files\"");
  };
}

// Stands in for the shared credential store. Saving appends without replacing, so the oldest entry
// wins when a space was saved twice, and an unknown space gives no credentials.
class MemoryCredentialStorage final : public http::ASICredentialStorage {
 public:
  std::vector<std::pair<http::ASIProtectionSpace, http::ASICredentials>> saved;
  std::optional<http::ASICredentials> credentialsFor(const http::ASIProtectionSpace& space) override {
    for (const auto& [s, c] : saved) {
      if (s == space) return c;
    }
    return std::nullopt;
  }
  void save(const http::ASIProtectionSpace& space, const http::ASICredentials& c) override {
    saved.emplace_back(space, c);
  }
  void remove(const http::ASIProtectionSpace&) override {}
};

class AuthTest : public ::testing::Test {
 protected:
  // Remembered logins are static and outlive a request. One left from another test would be sent
  // with the first request and change the counts checked here, so both lists are emptied before
  // and after each test.
  void SetUp() override {
    registerTestIdentity();
    ASISessionCredentials::clearServerEntries();
    ASISessionCredentials::clearProxyEntriesForTesting();
    server_.on("/private", guarded("WWW-Authenticate", "Authorization", 401));
  }
  void TearDown() override {
    ASISessionCredentials::clearServerEntries();
    ASISessionCredentials::clearProxyEntriesForTesting();
  }
  // Options are applied before the start, and the call returns once the request has ended, so its
  // error and response can be read at once.
  std::shared_ptr<ASIHTTPRequest> get(const std::string& url,
                                      const std::function<void(ASIHTTPRequest&)>& setUp = {}) {
    auto request = ASIHTTPRequest::requestWithURL(url);
    if (setUp) setUp(*request);
    request->startSynchronous();
    return request;
  }
  // Counts refused tries as well as accepted ones. The server belongs to the fixture, which is new
  // for each test, so the count starts at zero.
  size_t served() const { return server_.requests().size(); }

  ScriptedHttpServer server_;
};

TEST_F(AuthTest, WithoutCredentialsA401EndsInCode3AfterOneRequest) {
  const auto request = get(server_.url("/private"));
  EXPECT_EQ(errorCode(*request), http::ASIAuthenticationErrorType);
  EXPECT_EQ(request->responseStatusCode(), 401);
  EXPECT_EQ(served(), 1u);

  // This 401 carries no challenge header. Although credentials are at hand, there is no scheme or
  // realm to apply them to, and that has an error code of its own.
  ScriptedReply bare = ScriptedReply::ok();
  bare.status = 401;
  server_.on("/bare", bare);
  const auto unreadable = get(server_.url("/bare"), [](ASIHTTPRequest& r) {
    r.username = "ann";
    r.password = "secret";
  });
  ASSERT_TRUE(unreadable->error());
  EXPECT_EQ(unreadable->error()->code(), http::ASIInternalErrorWhileApplyingCredentialsType);
  EXPECT_EQ(unreadable->error()->localizedDescription(),
            "Failed to get authentication object from response headers");
}

TEST_F(AuthTest, CredentialsThatWorkAreRememberedAndSentFirstNextTime) {
  const auto first = get(server_.url("/private"), [](ASIHTTPRequest& r) {
    r.username = "ann";
    r.password = "secret";
  });
  EXPECT_EQ(errorCode(*first), 0);
  EXPECT_EQ(first->responseString(), "in");
  // The first request goes out without credentials and gets the 401, the second answers it.
  ASSERT_EQ(served(), 2u);
  EXPECT_FALSE(server_.requests()[0].header("Authorization"));
  EXPECT_EQ(server_.requests()[1].header("Authorization"), kGood);

  // This request is given no credentials of its own. The total rises only from 2 to 3 because the
  // remembered login goes with the first try and no challenge is needed.
  const auto next = get(server_.url("/private?again"));
  EXPECT_EQ(errorCode(*next), 0);
  EXPECT_EQ(served(), 3u);
  EXPECT_EQ(server_.requests()[2].header("Authorization"), kGood);
}

TEST_F(AuthTest, WrongCredentialsEndInCode3AfterExactlyTwoRequests) {
  const auto request = get(server_.url("/private"), [](ASIHTTPRequest& r) {
    r.username = "ann";
    r.password = "wrong";
  });
  EXPECT_EQ(errorCode(*request), http::ASIAuthenticationErrorType);
  // One request meets the challenge and one carries the wrong answer. The same credentials are not
  // tried again, and a refused login is not remembered.
  EXPECT_EQ(served(), 2u);
  EXPECT_TRUE(ASISessionCredentials::serverEntries().empty());
}

TEST_F(AuthTest, CredentialsInTheUrlAreUsedButNotSentUnasked) {
  std::string url = server_.url("/private");
  url.insert(url.find("//") + 2, "ann:secret@");
  const auto request = get(url);
  EXPECT_EQ(errorCode(*request), 0);
  ASSERT_EQ(served(), 2u);
  EXPECT_FALSE(server_.requests()[0].header("Authorization"));
}

TEST_F(AuthTest, PreemptiveBasicIsSentAtOnceAndACallersHeaderWins) {
  const auto request = get(server_.url("/private"), [](ASIHTTPRequest& r) {
    r.username = "ann";
    r.password = "secret";
    // Naming the scheme in advance is what lets the credentials go out before any challenge, hence
    // a single request.
    r.authenticationScheme = "Basic";
  });
  EXPECT_EQ(errorCode(*request), 0);
  EXPECT_EQ(served(), 1u);
  // Without this the login remembered from the request above could take part in the next one.
  ASISessionCredentials::clearServerEntries();
  const auto own = get(server_.url("/private"), [](ASIHTTPRequest& r) {
    r.username = "ann";
    r.password = "secret";
    r.authenticationScheme = "Basic";
    // The script refuses this header, so two requests follow: the caller's value goes first, and
    // the username and password answer the challenge.
    r.addRequestHeader("Authorization", "Bearer x");
  });
  EXPECT_EQ(server_.requests()[1].header("Authorization"), "Bearer x");
  EXPECT_EQ(server_.requests().back().header("Authorization"), kGood);
  EXPECT_EQ(errorCode(*own), 0);
}

class AskingDelegate : public RecordingDelegate {
 public:
  int asked = 0;
  bool respondsToSelector(std::string_view name) const override {
    return name == http::selector::authenticationNeeded || RecordingDelegate::respondsToSelector(name);
  }
  // Answers from within the callback. The fields must be filled before the retry is asked for,
  // because the retry uses what they hold then.
  void authenticationNeededForRequest(ASIHTTPRequest& request) override {
    ++asked;
    request.username = "ann";
    request.password = "secret";
    request.retryUsingSuppliedCredentials();
  }
};

TEST_F(AuthTest, AnAsynchronousRequestAsksItsDelegateASynchronousOneNever) {
  auto request = ASIHTTPRequest::requestWithURL(server_.url("/private"));
  AskingDelegate delegate;
  ASSERT_TRUE(runAsynchronously(request, delegate));
  EXPECT_EQ(delegate.asked, 1);
  EXPECT_EQ(delegate.finished, 1);
  EXPECT_EQ(request->responseString(), "in");

  // The asynchronous request left a remembered login, with which the synchronous one would succeed
  // without being challenged at all.
  ASISessionCredentials::clearServerEntries();
  auto sync = ASIHTTPRequest::requestWithURL(server_.url("/private"));
  AskingDelegate never;
  sync->setDelegate(&never);
  sync->startSynchronous();
  // Runs whatever is still queued for the main thread, so that a question delivered late would be
  // counted too.
  pumpMainThread();
  EXPECT_EQ(never.asked, 0);
  EXPECT_EQ(errorCode(*sync), http::ASIAuthenticationErrorType);
}

TEST_F(AuthTest, AProxyChallengeIsAnsweredFromTheFieldsOrTheStorage) {
  ScriptedHttpServer proxy;
  proxy.on("/p", guarded("Proxy-Authenticate", "Proxy-Authorization", 407));
  // The resolver is shared by the whole process, so the previous one is kept and put back once the
  // requests are done.
  const auto previous = http::ProxyResolver::setCurrent(
      std::make_shared<FixedProxyResolver>("http://127.0.0.1:" + std::to_string(proxy.port())));
  // Names under .invalid are reserved and never resolve, so a reply can only have come through the
  // proxy.
  const std::string target = "http://nowhere.invalid/p";

  const auto none = get(target);
  EXPECT_EQ(errorCode(*none), http::ASIAuthenticationErrorType);
  EXPECT_EQ(none->responseStatusCode(), 407);

  const auto fields = get(target, [](ASIHTTPRequest& r) {
    r.proxyUsername = "ann";
    r.proxyPassword = "secret";
  });
  EXPECT_EQ(fields->responseString(), "in");

  // Forgets the login that just worked, which leaves the storage as the only source for the last
  // request.
  ASISessionCredentials::clearProxyEntriesForTesting();
  auto storage = std::make_shared<MemoryCredentialStorage>();
  // Lookup compares complete protection spaces, so the host, port and realm must be those of the
  // proxy's challenge; the realm "files" is the one the guarded script sends.
  storage->save({true, "127.0.0.1", proxy.port(), "", "files"}, {"ann", "secret", {}});
  const auto previousStorage = http::ASICredentialStorage::setShared(storage);
  const auto stored = get(target);
  http::ASICredentialStorage::setShared(previousStorage);
  http::ProxyResolver::setCurrent(previous);
  EXPECT_EQ(stored->responseString(), "in");
}

// A delegate that is asked for server and proxy credentials and answers
// only when the test does.
class WithholdingDelegate final : public RecordingDelegate {
 public:
  int asked = 0;
  bool respondsToSelector(std::string_view name) const override {
    return name == http::selector::authenticationNeeded ||
           name == http::selector::proxyAuthenticationNeeded ||
           RecordingDelegate::respondsToSelector(name);
  }
  void authenticationNeededForRequest(ASIHTTPRequest&) override { ++asked; }
  void proxyAuthenticationNeededForRequest(ASIHTTPRequest&) override { ++asked; }
};

// Each combination of the two flags is run once by the table below.
struct UnansweredCase {
  bool proxy;        // else the server asks
  bool outlasting;   // the wait first outlasts the request's time-out
};

class UnansweredChallenge : public AuthTest,
                            public ::testing::WithParamInterface<UnansweredCase> {};

// A request waiting for its delegate's credentials ends on a cancel, and
// credentials or a refusal that come after that do nothing; the wait itself
// is not timed, since the answer may come from a person.
TEST_P(UnansweredChallenge, EndsAndALateAnswerDoesNothing) {
  const UnansweredCase& c = GetParam();
  pumpMainThread();  // makes this thread the main thread
  ScriptedHttpServer proxy;
  proxy.on("/p", guarded("Proxy-Authenticate", "Proxy-Authorization", 407));
  std::shared_ptr<http::ProxyResolver> previous;
  if (c.proxy) {
    previous = http::ProxyResolver::setCurrent(
        std::make_shared<FixedProxyResolver>("http://127.0.0.1:" + std::to_string(proxy.port())));
  }
  // The side that issues the challenge is the one whose request count is checked at the end.
  ScriptedHttpServer& asking = c.proxy ? proxy : server_;
  auto request = ASIHTTPRequest::requestWithURL(c.proxy ? "http://nowhere.invalid/p"
                                                        : server_.url("/private"));
  // In the outlasting cases 0.3 seconds is well under the full second waited below, so a time-out
  // that still ran during the wait would end the request there.
  request->timeOutSeconds = c.outlasting ? 0.3 : 10;
  WithholdingDelegate delegate;
  request->setDelegate(&delegate);
  request->startAsynchronous();
  const bool asked = pumpMainThreadUntil([&] { return delegate.asked == 1; });
  // Restored before the assertion, because a failed one leaves the function and would keep this
  // proxy set for later tests.
  if (c.proxy) http::ProxyResolver::setCurrent(previous);
  ASSERT_TRUE(asked);
  if (c.outlasting) {
    // A false result is the expected one: the second passes without the request finishing or
    // failing.
    EXPECT_FALSE(pumpMainThreadUntil([&] { return delegate.ended(); }, std::chrono::seconds(1)));
  }
  request->cancel();
  const bool ended = pumpMainThreadUntil([&] { return delegate.ended(); }, std::chrono::seconds(10));
  EXPECT_TRUE(ended);
  if (!ended) {
    // Lets the waiting request go, so that nothing outlives the test.
    request->cancelAuthentication();
    pumpMainThreadUntil([&] { return delegate.ended(); });
    return;
  }
  const int code = http::ASIRequestCancelledErrorType;
  EXPECT_EQ(errorCode(*request), code);

  (c.proxy ? request->proxyUsername : request->username) = "ann";
  (c.proxy ? request->proxyPassword : request->password) = "secret";
  // The credentials are right by now, so a retry that still had an effect would reach the server
  // as a second request and be let in.
  request->retryUsingSuppliedCredentials();
  request->cancelAuthentication();
  // The order matters: first the network thread works off what the late answers may have posted,
  // then the main thread runs any callbacks that came of it.
  waitForNetworkThread();
  pumpMainThread();
  EXPECT_EQ(asking.requests().size(), 1u);
  EXPECT_EQ(errorCode(*request), code);
  EXPECT_EQ(delegate.asked, 1);
  // A single "failed" at the end shows that the cancel was reported once and that the late answers
  // added no event.
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"started", "headers", "failed"}));
}

INSTANTIATE_TEST_SUITE_P(Table, UnansweredChallenge,
                         ::testing::Values(UnansweredCase{false, true}, UnansweredCase{false, false},
                                           UnansweredCase{true, true}, UnansweredCase{true, false}));

TEST(AuthRules, ChallengesDomainsAndSessionLookup) {
  platform::HttpHeaders headers;
  // The scheme that comes first is passed over in favour of Basic, and the comma inside the quoted
  // realm must not be taken for the end of a parameter.
  headers.add("WWW-Authenticate", "Negotiate");
  headers.add("WWW-Authenticate", "Basic realm=\"a, b\", charset=\"UTF-8\"");
  const auto challenge = http::challengeFromHeaders(headers, false);
  ASSERT_TRUE(challenge);
  EXPECT_EQ(challenge->scheme, "Basic");
  EXPECT_EQ(challenge->realm, "a, b");
  // Only server headers were added, so asking with true finds no challenge.
  EXPECT_FALSE(http::challengeFromHeaders(headers, true));

  using Split = std::pair<std::string, std::string>;
  // A single backslash separates domain and account. Two in a row, written as four in the literal,
  // leave the text whole, and so does a domain that is given separately.
  EXPECT_EQ(http::splitAccountDomain("CORP\\ann", ""), (Split{"CORP", "ann"}));
  EXPECT_EQ(http::splitAccountDomain("A\\\\ann", ""), (Split{"", "A\\\\ann"}));
  EXPECT_EQ(http::splitAccountDomain("CORP\\ann", "OTHER"), (Split{"OTHER", "CORP\\ann"}));

  ASISessionCredentials::clearServerEntries();
  auto credentials = [](const char* user) {
    return std::make_shared<const http::ASICredentials>(http::ASICredentials{user, "pw", {}});
  };
  // The entry named near is stored first and has realm r1; exact has no realm. For /x the equal
  // URL decides over the storing order. For /y neither URL is equal, and near is found unless
  // realm r2 is asked for, which rules out r1 but not an entry without a realm.
  ASISessionCredentials::storeServerEntry({std::nullopt, credentials("near"), "http://h:8/other", "", 0, "Basic", "r1"});
  ASISessionCredentials::storeServerEntry({std::nullopt, credentials("exact"), "http://h:8/x", "", 0, "Basic", std::nullopt});
  EXPECT_EQ(ASISessionCredentials::findServerEntry("http://h:8/x", std::nullopt, "", "")->credentials->username, "exact");
  EXPECT_EQ(ASISessionCredentials::findServerEntry("http://h:8/y", std::nullopt, "", "")->credentials->username, "near");
  // A realm filters only when both sides have one.
  EXPECT_EQ(ASISessionCredentials::findServerEntry("http://h:8/y", "r2", "", "")->credentials->username, "exact");
  // A different port is a different server, and a user name that no entry holds matches nothing
  // even at an equal URL.
  EXPECT_FALSE(ASISessionCredentials::findServerEntry("http://h:9/x", std::nullopt, "", ""));
  EXPECT_FALSE(ASISessionCredentials::findServerEntry("http://h:8/x", std::nullopt, "someone", "pw"));
  // This test has no fixture to tidy up after it, so it empties the shared list itself.
  ASISessionCredentials::clearServerEntries();
}

}  // namespace
}  // namespace nb::test
