// The parts of an address, asked for again and again as a request is set up
// (the last answer on a thread is kept for the next ask about its server).

#include "http/engine/CurlUrl.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nb::http {
namespace {

struct Case {
  std::string url;
  std::optional<UrlParts> parts;
};

std::vector<Case> cases() {
  return {
      {"http://127.0.0.1:8080/download?filehash=ab", UrlParts{"http", "127.0.0.1", 8080}},
      {"HTTPS://Files.Example.test/a", UrlParts{"HTTPS", "Files.Example.test", 0}},
      {"ftp://127.0.0.1/a", std::nullopt},
      {"not an address", std::nullopt},
      {"http://127.0.0.1:8081/download?filehash=ab", UrlParts{"http", "127.0.0.1", 8081}},
      // The same server at another path: the kept answer holds for it, but
      // not for a path curl refuses (a space, a control byte).
      {"http://127.0.0.1:8080/upload#part", UrlParts{"http", "127.0.0.1", 8080}},
      {"http://127.0.0.1:8080/a b", std::nullopt},
      {"http://127.0.0.1:8080/a\x01", std::nullopt},
      {"http://127.0.0.1:8080?only=query", UrlParts{"http", "127.0.0.1", 8080}},
      {"http://user:secret@127.0.0.1:8080/a", UrlParts{"http", "127.0.0.1", 8080}},
      {"http://127.0.0.1:80800/a", std::nullopt},
  };
}

void expectParts(const Case& c) {
  const auto parts = parseHttpUrl(c.url);
  ASSERT_EQ(parts.has_value(), c.parts.has_value()) << c.url;
  if (!parts) return;
  EXPECT_EQ(parts->scheme, c.parts->scheme) << c.url;
  EXPECT_EQ(parts->host, c.parts->host) << c.url;
  EXPECT_EQ(parts->port, c.parts->port) << c.url;
}

TEST(CurlUrlTest, EveryAskAnswersForItsOwnAddressWhateverWasAskedBefore) {
  // Each address twice in a row, then the whole list again in another order.
  for (const Case& c : cases()) {
    expectParts(c);
    expectParts(c);
  }
  const auto list = cases();
  for (auto at = list.rbegin(); at != list.rend(); ++at) expectParts(*at);
  // Another thread keeps its own last answer.
  std::thread other([] { expectParts(cases()[2]); });
  other.join();
  expectParts(cases()[0]);
}

}  // namespace
}  // namespace nb::http
