#include "sync/centre/IdentitySet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace nb {
namespace {

// Each identity beside a near twin that must stay a different member: the
// packed form must not fold case, lengths or leading zeros together.
TEST(IdentitySetTest, ExactTextMembership) {
  struct Case {
    std::string identity;
    std::string twin;
  };
  const std::vector<Case> cases = {
      {"00000000000000070000000000000001", "0000000000000007000000000000001"},
      {"0", "00"},
      {"0123456789abcdef0123456789abcdef01234567", "0123456789abcdef0123456789abcdef0123456"},
      {"abcdef", "ABCDEF"},
      {"ABCDEF", "abcdeF"},
      {"item-7", "item-8"},
      {"0123456789abcdef0123456789abcdef012345678", "0123456789abcdef0123456789abcdef01234567"},
      {"", " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identity);
    IdentitySet set;
    EXPECT_TRUE(set.insert(c.identity));
    EXPECT_FALSE(set.insert(c.identity));
    EXPECT_TRUE(set.contains(c.identity));
    EXPECT_FALSE(set.contains(c.twin));
    EXPECT_FALSE(set.erase(c.twin));
    EXPECT_EQ(set.size(), 1U);
    EXPECT_TRUE(set.erase(c.identity));
    EXPECT_FALSE(set.erase(c.identity));
    EXPECT_FALSE(set.contains(c.identity));
    EXPECT_TRUE(set.empty());
  }
}

// Random inserts and erases over identities shaped as the service makes
// them (counting up in the last digits) and a few of other shapes, checked
// at every step against a set of strings: enough of them that the table
// grows, has runs of keys to close up behind an erase, and shrinks again.
TEST(IdentitySetTest, AgreesWithASetOfStrings) {
  std::vector<std::string> universe;
  for (unsigned n = 0; n < 3000; ++n) {
    char text[33];
    std::snprintf(text, sizeof text, "%016x%016x", 7u, n);
    universe.emplace_back(text);
    if (n % 100 == 0) universe.push_back("Item " + std::to_string(n));
  }
  std::mt19937 random(20261218);
  std::uniform_int_distribution<std::size_t> pick(0, universe.size() - 1);
  IdentitySet set;
  std::set<std::string> model;
  const auto step = [&](int insertShare) {
    const std::string& identity = universe[pick(random)];
    if (static_cast<int>(random() % 100) < insertShare) {
      ASSERT_EQ(set.insert(identity), model.insert(identity).second) << identity;
    } else {
      ASSERT_EQ(set.erase(identity), model.erase(identity) == 1) << identity;
    }
    const std::string& asked = universe[pick(random)];
    ASSERT_EQ(set.contains(asked), model.contains(asked)) << asked;
    ASSERT_EQ(set.size(), model.size());
  };
  for (int i = 0; i < 20000; ++i) ASSERT_NO_FATAL_FAILURE(step(80));
  for (int i = 0; i < 60000; ++i) ASSERT_NO_FATAL_FAILURE(step(10));
  for (const std::string& identity : universe) {
    ASSERT_EQ(set.contains(identity), model.contains(identity)) << identity;
  }
  EXPECT_EQ(set.size(), model.size());
  for (const std::string& identity : model) EXPECT_TRUE(set.erase(identity)) << identity;
  EXPECT_TRUE(set.empty());
  for (const std::string& identity : universe) EXPECT_FALSE(set.contains(identity)) << identity;
}

}  // namespace
}  // namespace nb
