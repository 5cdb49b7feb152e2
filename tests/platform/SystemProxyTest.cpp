/*
 * Checks how a proxy setting becomes a proxy string for curl, and how long an answer for one
 * server is kept before it is looked up again. The fixture puts a KeptProxyAnswers in front of a
 * lookup that logs the origins it is asked for, so the length of that log tells a kept answer from
 * a new one. Time comes from a manual clock installed with the fixture, so an answer ages only
 * when a test advances that clock.
 */
#include "platform/SystemProxy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/ManualClock.h"

namespace nb::platform {
namespace {

TEST(SystemProxyTest, ResolverAnswersInCurlsForm) {
  struct Case {
    const char* uri;
    std::optional<std::string> proxy;
  };
  const Case cases[] = {
      {"direct://", ""},
      {"http://10.0.0.1:3128", "http://10.0.0.1:3128"},
      {"http://user:pw@proxy:8080", "http://user:pw@proxy:8080"},
      {"https://proxy:443", "https://proxy:443"},
      {"socks://s:1080", "socks5h://s:1080"},
      {"socks5://s:1080", "socks5h://s:1080"},
      {"socks4a://s:1080", "socks4a://s:1080"},
      {"socks4://s:1080", "socks4://s:1080"},
      {"ftp://p:21", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemProxy::curlProxyFrom(c.uri), c.proxy) << c.uri;
}

TEST(SystemProxyTest, AlwaysAtLeastOneWayOut) {
  // Whatever the machine's settings, the answer is never empty.
  EXPECT_FALSE(SystemProxy::proxiesFor("http://127.0.0.1:1/x?token=t").empty());
}

// A resolver that counts what it is asked and answers what the test says.
class KeptProxyAnswersTest : public ::testing::Test {
 protected:
  KeptProxyAnswers::Answer lookup(const std::string& origin) {
    asked_.push_back(origin);
    return answer_;
  }

  // The order of these members matters: the override needs clock_ to be built already, and
  // answers_ comes last because its lambda reaches answer_ and asked_ through this.
  std::shared_ptr<test::ManualClock> clock_ = std::make_shared<test::ManualClock>();
  test::ScopedClockOverride useClock_{clock_};
  KeptProxyAnswers::Answer answer_ = std::vector<std::string>{"http://proxy:3128"};
  std::vector<std::string> asked_;
  KeptProxyAnswers answers_{[this](const std::string& origin) { return lookup(origin); }};
};

TEST_F(KeptProxyAnswersTest, OneLookupServesEveryRequestToTheSameServer) {
  struct Case {
    const char* first;
    const char* second;
    bool shared;
  };
  // Scheme, host and port decide whether two requests share an answer; path, query, credentials
  // and letter case do not.
  const Case cases[] = {
      {"http://h:8080/a?x=1", "http://h:8080/b/c#f", true},
      {"HTTP://H:8080/a", "http://h:8080/b", true},
      {"http://user:pw@h/a", "http://h/b", true},
      {"http://h:8080/a", "http://h:8081/a", false},
      {"http://h/a", "https://h/a", false},
      {"http://h/a", "http://g/a", false},
  };
  for (const auto& c : cases) {
    // A new store for each row, as several rows name the same server and an answer kept from one
    // would spoil the count of the next.
    KeptProxyAnswers answers([this](const std::string& origin) { return lookup(origin); });
    asked_.clear();
    EXPECT_EQ(answers.answerFor(c.first), answer_) << c.first;
    EXPECT_EQ(answers.answerFor(c.second), answer_) << c.second;
    EXPECT_EQ(asked_.size(), c.shared ? 1u : 2u) << c.first << " then " << c.second;
  }
}

// Paths, queries (tokens) and credentials never reach a PAC script.
TEST_F(KeptProxyAnswersTest, TheResolverSeesTheServerAlone) {
  answers_.answerFor("HTTPS://u:p@Files.Example:8443/x/y?token=t#z");
  answers_.answerFor("http://[::1]:81?q");
  EXPECT_EQ(asked_, (std::vector<std::string>{"https://files.example:8443/", "http://[::1]:81/"}));
}

TEST_F(KeptProxyAnswersTest, AChangedSettingIsFollowedOnceTheAnswerIsOld) {
  answers_.answerFor("http://h/a");
  answer_ = std::vector<std::string>{"direct://"};
  // The age limit is exclusive: one millisecond short of kLifetime the answer still holds, at
  // exactly kLifetime it is gone. keptFor only looks and never asks the resolver, so the two
  // lookups counted at the end are the first and the last answerFor.
  clock_->advance(KeptProxyAnswers::kLifetime - std::chrono::milliseconds(1));
  EXPECT_EQ(answers_.keptFor("http://h/b"), (std::vector<std::string>{"http://proxy:3128"}));
  EXPECT_EQ(answers_.answerFor("http://h/b"), (std::vector<std::string>{"http://proxy:3128"}));
  clock_->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(answers_.keptFor("http://h/c"), std::nullopt);
  EXPECT_EQ(answers_.answerFor("http://h/c"), (std::vector<std::string>{"direct://"}));
  EXPECT_EQ(asked_.size(), 2u);
}

TEST_F(KeptProxyAnswersTest, AFailedLookupIsAskedAgain) {
  // A failure is not stored, so the second answerFor asks again although the clock has not moved.
  answer_ = std::nullopt;
  EXPECT_EQ(answers_.answerFor("http://h/a"), std::nullopt);
  EXPECT_EQ(answers_.keptFor("http://h/a"), std::nullopt);
  answer_ = std::vector<std::string>{"direct://"};
  EXPECT_EQ(answers_.answerFor("http://h/a"), (std::vector<std::string>{"direct://"}));
  EXPECT_EQ(asked_.size(), 2u);
}

// A clock installed later may start before the time an answer was kept.
TEST_F(KeptProxyAnswersTest, AnAnswerFromBeforeAClockChangeIsNotTrusted) {
  clock_->advance(std::chrono::hours(5));
  answers_.answerFor("http://h/a");
  // Being a local, this override ends before the fixture's own one does, so the two are undone in
  // reverse order.
  const test::ScopedClockOverride younger(std::make_shared<test::ManualClock>());
  EXPECT_EQ(answers_.keptFor("http://h/a"), std::nullopt);
  answers_.answerFor("http://h/a");
  EXPECT_EQ(asked_.size(), 2u);
}

}  // namespace
}  // namespace nb::platform
