/*
 * Checks how JSON from the service turns into records for mounts, enterprises, tags and changed
 * files, and into the answers that carry them. Single records mostly go through fromText, which
 * parses a literal and fills a fresh record; tests that care about earlier field values fill an
 * item of their own instead. The answers take the raw body, so bodies that cannot be used are
 * covered as well. The recurring rules are that numbers may come as text, that missing or null
 * members fall back to defaults, and that some ids are narrowed to 32 bits. The tests share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include "api/models/CompareItem.h"
#include "api/models/EntItem.h"
#include "api/models/MagicItem.h"
#include "api/models/MountItem.h"
#include "api/models/RetEnts.h"
#include "api/models/RetFileInfo.h"
#include "api/models/RetMounts.h"
#include "foundation/json/Json.h"

namespace nb {
namespace {

JsonValue parse(std::string_view text) {
  // A literal that does not parse is reported with its text, and the test goes on with a default
  // value instead of stopping.
  auto value = objectFromJSONString(text);
  EXPECT_TRUE(value) << text;
  return value.value_or(JsonValue());
}

template <typename Record>
Record fromText(std::string_view text) {
  // The record is new each time, so a field the text does not mention shows its initial or default
  // value.
  return BaseForJosnOrObject::init<Record>(parse(text));
}

TEST(MountItem, ReadsNumbersGivenAsTextAndKeepsTheWholeObject) {
  const char* text =
      R"({"mount_id":"7","org_id":12,"org_name":"Team","member_type":2,"org_type":"3",)"
      R"("size_org_use":5000000000,"size_org_total":"10000000000","ent_id":4,)"
      R"("property":"{\"k\":1}","compare":0,"add_dateline":1700000000})";
  MountItem item;
  // Set beforehand to show that parsing a mount clears the mark; parsing an EntItem leaves it
  // alone.
  item.bRemove = true;
  item.setValueWithJson(parse(text));
  EXPECT_EQ(item.nMountID, 7);
  EXPECT_EQ(item.nOrgID, 12);
  EXPECT_EQ(item.strOrgName, "Team");
  EXPECT_EQ(item.nMemberType, 2);
  EXPECT_EQ(item.nOrgType, 3);
  EXPECT_EQ(item.llOrgUse, 5000000000);
  EXPECT_EQ(item.llOrgTotal, 10000000000);
  EXPECT_EQ(item.nEntID, 4);
  EXPECT_EQ(item.strPropertys, R"({"k":1})");
  EXPECT_EQ(item.nCompare, 0);
  EXPECT_EQ(item.ullAddDateline, 1700000000u);
  EXPECT_FALSE(item.bRemove);
  // Both sides are compared as parsed JSON, so the spacing and key order of the stored text do not
  // matter.
  EXPECT_EQ(objectFromJSONString(item.strInfo), parse(text));
}

TEST(MountItem, AbsentMembersGiveTheirDefaults) {
  // A null member must act exactly like a missing one, so both texts share the same expectations.
  for (const char* text : {R"({"mount_id":1})", R"({"mount_id":1,"compare":null,"org_name":null,"property":null})"}) {
    auto item = fromText<MountItem>(text);
    // This default is 1, unlike the other numbers, which is why the test above sends an explicit
    // 0.
    EXPECT_EQ(item.nCompare, 1) << text;
    EXPECT_EQ(item.strOrgName, "") << text;
    EXPECT_EQ(item.strPropertys, "") << text;
    EXPECT_EQ(item.nOrgID, 0) << text;
  }
}

TEST(LibraryModels, EntIdsAreReadThroughSigned32Bits) {
  struct Case {
    const char* entId;
    // 2147483647 still fits. 2147483648 wraps to the lowest negative value, and 4294967297, which
    // is 2^32 + 1, leaves 1. That last one carries its own quotes, so it reaches the parser as
    // text and shows that text is narrowed the same way.
    std::int64_t expected;
  } cases[] = {{"2147483647", 2147483647}, {"2147483648", -2147483648LL}, {"\"4294967297\"", 1}, {"-5", -5}};
  for (const Case& c : cases) {
    const std::string text = std::string(R"({"ent_id":)") + c.entId + "}";
    EXPECT_EQ(fromText<MountItem>(text).nEntID, c.expected) << text;
    EXPECT_EQ(fromText<EntItem>(text).nEntID, c.expected) << text;
  }
}

TEST(EntItem, NullNameIsEmptyAndTheWholeObjectIsKept) {
  EntItem item;
  item.bRemove = true;
  item.setValueWithJson(parse(R"({"ent_id":9,"ent_name":null,"logo":{"u":"x"}})"));
  EXPECT_EQ(item.nEntID, 9);
  EXPECT_EQ(item.strEntName, "");
  // For this record strPropertys holds the whole object, including members without a field such as
  // logo. In MountItem the whole object is in strInfo, and strPropertys holds only the property
  // member.
  EXPECT_EQ(objectFromJSONString(item.strPropertys), parse(R"({"ent_id":9,"ent_name":null,"logo":{"u":"x"}})"));
  EXPECT_TRUE(item.bRemove);  // parsing leaves the catalogue's mark
  EXPECT_EQ(fromText<EntItem>(R"({"ent_name":"Acme"})").strEntName, "Acme");
}

TEST(MagicItem, ReadsAndGivesBackEveryKey) {
  auto item = fromText<MagicItem>(R"({"id":"3","type":2,"name":"Work","color":"#f00"})");
  EXPECT_EQ(item.nID, 3);
  EXPECT_EQ(item.nType, 2);
  // The id came in as the text "3" and goes back out as the number 3.
  EXPECT_EQ(item.dictionary(), parse(R"({"id":3,"type":2,"name":"Work","color":"#f00"})"));

  auto unnamed = fromText<MagicItem>(R"({"id":4,"name":"","color":null})");
  JsonValue back = unnamed.dictionary();
  // The key itself must be written even when its text is empty, so its presence is checked apart
  // from its value. A null color also comes back as empty text.
  ASSERT_TRUE(back.contains("name"));
  EXPECT_EQ(back["name"].asString(), "");
  ASSERT_TRUE(back.contains("color"));
  EXPECT_EQ(back["color"].asString(), "");
}

TEST(CompareItem, ReadsAChangeFeedItem) {
  // The last member id is 2^32 + 21 and must survive whole, unlike the enterprise ids above; cut
  // to 32 bits it would read 21. The file size is 2^33, which 32 bits would turn into 0.
  auto item = fromText<CompareItem>(
      R"({"hash":"h1","fullpath":"a/b.txt","fullpath_to":"a/c.txt",)"
      R"("filehash":"da39a3ee5e6b4b0d3255bfef95601890afd80709","filesize":"8589934592","cmd":-1,)"
      R"("dir":"1","create_dateline":1600000000,"last_member_id":"4294967317","last_member_name":"Ann",)"
      R"("last_dateline":1700000000,"lock":1,"lock_member_id":21,"property":{"tag":"x"}})");
  EXPECT_EQ(item.strHash, "h1");
  EXPECT_EQ(item.strWebPath, "a/b.txt");
  EXPECT_EQ(item.strWebPathTo, "a/c.txt");
  EXPECT_EQ(item.strFileHash, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(item.ullFileSize, 8589934592u);
  EXPECT_EQ(item.nCmd, CompareItem::kCmdReset);
  EXPECT_TRUE(item.bDir);
  EXPECT_EQ(item.ullCreatorTime, 1600000000u);
  EXPECT_EQ(item.nLastMemberID, 4294967317);
  EXPECT_EQ(item.strLastMemberName, "Ann");
  EXPECT_EQ(item.ullWebLastTime, 1700000000u);
  EXPECT_EQ(item.nLock, 1);
  EXPECT_EQ(item.nLockMemberID, 21);
  // A property sent as an object is kept as compact JSON text, while an empty string stays empty.
  EXPECT_EQ(item.strPropertys, R"({"tag":"x"})");
}

TEST(CompareItem, AbsentNullOrOddlyTypedMembersGiveDefaults) {
  // The three texts cover missing, null and wrongly typed members. Nothing is converted across
  // types here: the number 5 does not become the hash "5", and the text "x" gives size 0.
  for (const char* text : {R"({})", R"({"hash":null,"cmd":null,"dir":null,"property":null,"filesize":null})",
                           R"({"hash":5,"cmd":[1],"dir":{},"property":"","filesize":"x"})"}) {
    auto item = fromText<CompareItem>(text);
    EXPECT_EQ(item.strHash, "") << text;
    EXPECT_EQ(item.nCmd, 0) << text;
    EXPECT_FALSE(item.bDir) << text;
    EXPECT_EQ(item.strPropertys, "") << text;
    EXPECT_EQ(item.ullFileSize, 0u) << text;
  }
}

TEST(LibraryAnswers, ListsFollowTheArrayAndALibraryAnswerWithoutOneHasNoList) {
  RetMounts mounts;
  // The stray "x" becomes a record with mount id 0 instead of being dropped, so later records keep
  // their positions.
  mounts.setValueWithData(R"({"list":[{"mount_id":1},"x",{"mount_id":3}]})");
  ASSERT_TRUE(mounts.itemlist);
  ASSERT_EQ(mounts.itemlist->size(), 3u);
  EXPECT_EQ((*mounts.itemlist)[0].nMountID, 1);
  EXPECT_EQ((*mounts.itemlist)[1].nMountID, 0);
  EXPECT_EQ((*mounts.itemlist)[2].nMountID, 3);

  // These bodies are readable but hold no array under list. A mounts answer then has no list,
  // while an enterprises answer has an empty one, so code that uses RetMounts must check for the
  // list first.
  for (const char* body : {R"({"list":{"mount_id":1}})", R"({"other":1})", R"({"list":null})"}) {
    RetMounts noList;
    noList.setValueWithData(body);
    EXPECT_FALSE(noList.itemlist) << body;
    RetEnts ents;
    ents.setValueWithData(body);
    ASSERT_TRUE(ents.itemlist) << body;
    EXPECT_TRUE(ents.itemlist->empty()) << body;
  }

  RetEnts unread;
  // An empty object counts as unreadable, and then even this answer has no list.
  unread.setValueWithData("{}");
  EXPECT_EQ(unread.nStatusCode(), RequestRet::kUnreadable);
  EXPECT_FALSE(unread.itemlist);
}

TEST(LibraryAnswers, FileInfoReadsTheEntryAtTheTopLevel) {
  RetFileInfo info;
  // The entry's members sit directly in the body, not under a list or a wrapper key.
  info.setValueWithData(R"({"hash":"u1","fullpath":"a/b","dir":0,"filesize":3})");
  ASSERT_TRUE(info.pItem);
  EXPECT_EQ(info.pItem->strHash, "u1");
  EXPECT_EQ(info.pItem->ullFileSize, 3u);
  RetFileInfo missing;
  // An array body gives no entry at all, rather than one filled with defaults.
  missing.setValueWithData("[]");
  EXPECT_FALSE(missing.pItem);
}

}  // namespace
}  // namespace nb
