// Records queued for rows, the page form of a row and the events carrying it.
#include <gtest/gtest.h>

#include "foundation/json/Json.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/server/ServerDecisionWorld.h"

namespace nb::test {
namespace {

// Checks what the sync engine queues for a row, what it tells the pages about that row, and where
// its change events go. Tests write rows into the sync store, queue uploads or downloads through
// the manager, then read the transfer records back or build the page form. That form draws on the
// stored row, its transfer records, the link it lies in and the network state, so a test can
// change one of these and ask again. Event tests read what the fake app collected instead.
class TransferSubmissionTest : public ServerDecisionWorld {
 protected:
  void SetUp() override {
    ServerDecisionWorld::SetUp();
    startLinked();
  }
  // Reads the row afresh on each call, so the result reflects the store, transfers and network as
  // they stand at that moment.
  JsonValue pageOf(const std::string& path) {
    SyncFileItem row = rowOf(path);
    return m().SyncFileItemToDictionary(row);
  }
};

TEST_F(TransferSubmissionTest, TheUploadKindFollowsRowStatusLocalPathAndOpenFlag) {
  struct Case {
    const char* path;
    int64_t status;
    bool withLocal;
    std::optional<bool> open;  // unset: the form without the flag
    int64_t expand;
    bool rowHash;
  };
  // An open flag of true gives 1 whatever else holds; otherwise a missing local path gives 2, and
  // only then does a re-upload give 3. A plain pending upload with a local path stays 0.
  const Case cases[] = {
      {"docs/a", SyncStatus::kUploadPending, true, {}, 0, true},
      {"docs/b", SyncStatus::kReupload, true, {}, 3, true},
      {"docs/c", SyncStatus::kReupload, false, {}, 2, true},  // 2 wins over 3
      {"docs/d", SyncStatus::kUploadPending, true, false, 0, false},
      {"docs/e", SyncStatus::kUploadPending, false, false, 2, true},
      {"docs/f", SyncStatus::kReupload, true, true, 1, false},
      {"docs/g", SyncStatus::kUploadPending, false, true, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const SyncFileItem row = storeRow(c.path, c.path, c.status);
    const std::string from = c.withLocal ? local(c.path).string() : "";
    // Leaving the flag out is not the same as passing false: docs/a and docs/d both get kind 0,
    // but only docs/a keeps the row's hash.
    const bool queued = c.open ? m().Add_Upload(row, from, true, "docs", *c.open)
                               : m().Add_Upload(row, from, true, "docs");
    ASSERT_TRUE(queued);
    const TransportItem record = upload(c.path);
    EXPECT_EQ(record.nExpand, c.expand);
    // With the flag given and a local path present the hash is left empty; without a local path
    // the record keeps the row's.
    EXPECT_EQ(record.strFilehash, c.rowHash ? row.strFileHash : "");
    EXPECT_EQ(record.ullLast, row.ullLastTime);
    EXPECT_EQ(record.nStatus, kTransWaiting);
  }
}

TEST_F(TransferSubmissionTest, ALiveTransferOverridesThePageStatusButNotTheStore) {
  storeRow("docs/up.txt", "u", SyncStatus::kSynced);
  storeRow("docs/down.txt", "d", SyncStatus::kSynced);
  storeRow("docs/done.txt", "f", SyncStatus::kSynced);
  m().Add_Upload(rowOf("docs/up.txt"), local("Docs/up.txt").string(), true, "docs");
  m().ADD_Download(rowOf("docs/down.txt"), local("Docs/down.txt").string(), true, 0);
  m().Add_Upload(rowOf("docs/done.txt"), local("Docs/done.txt").string(), true, "docs");
  // A finished upload is no longer live, so this row shows 3 although its record still exists.
  TransPortDB::shareTransPortDB().Update_UploadFinish(upload("docs/done.txt").nIndex);

  EXPECT_EQ(pageOf("docs/up.txt")["status"].toInt64(), 1);
  EXPECT_EQ(pageOf("docs/down.txt")["status"].toInt64(), 2);
  EXPECT_EQ(pageOf("docs/done.txt")["status"].toInt64(), 3);
  EXPECT_EQ(rowOf("docs/up.txt").nStatus, SyncStatus::kSynced);
}

// An earlier file at the name went up and was deleted since: its finished
// upload stayed, and a running upload renamed onto the name was hidden by it.
TEST_F(TransferSubmissionTest, AnUploadRenamedOntoANameOnceSentShowsAsRunning) {
  storeRow("docs/a.txt", "earlier", SyncStatus::kSynced);
  m().Add_Upload(rowOf("docs/a.txt"), local("Docs/a.txt").string(), true, "docs");
  TransPortDB::shareTransPortDB().Update_UploadFinish(upload("docs/a.txt").nIndex);
  m().syncdb().del_file("docs/a.txt");
  storeRow("docs/b.txt", "b", SyncStatus::kSynced);
  m().Add_Upload(rowOf("docs/b.txt"), local("Docs/b.txt").string(), true, "docs");
  // Two uploads are now on record, one finished for docs/a.txt and one running for docs/b.txt; the
  // rename below puts both under one name, and the running one must decide the status.
  TransPortDB::shareTransPortDB().Update_UploadStartActlast(upload("docs/b.txt").nIndex);

  TransPortDB::shareTransPortDB().RenameTrans(kMountId, "docs/b.txt", "docs/a.txt", "", "");
  ASSERT_TRUE(m().syncdb().rename("docs/b.txt", "docs/a.txt"));
  EXPECT_EQ(pageOf("docs/a.txt")["status"].toInt64(), 1);
}

TEST_F(TransferSubmissionTest, OfflineOnlyContentAtHandCountsAsHave) {
  storeRow("docs/here.txt", "h", SyncStatus::kSynced);
  storeRow("docs/gone.txt", "g", SyncStatus::kSynced);
  writeLocal("Docs/here.txt", "h");
  EXPECT_EQ(pageOf("docs/gone.txt")["have"].toInt64(), 1) << "online every row can be opened";
  // Both rows have the same status, so once offline only the local file written above tells them
  // apart.
  app().setLinkNetwork(false);
  EXPECT_EQ(pageOf("docs/here.txt")["have"].toInt64(), 1);
  EXPECT_EQ(pageOf("docs/gone.txt")["have"].toInt64(), 0);
}

TEST_F(TransferSubmissionTest, ARowOutsideTheLinksShowsNoLinkAndNoFavourites) {
  storeRow("other/x.txt", "x", 9);
  const JsonValue page = pageOf("other/x.txt");
  EXPECT_EQ(page["synctype"].toInt64(), -1);
  EXPECT_EQ(page["sync"].toInt64(), 0);
  EXPECT_EQ(page["status"].toInt64(), 3);
  // The key is left out altogether, not set to a false value.
  EXPECT_FALSE(page.contains("favorites"));
}

TEST_F(TransferSubmissionTest, EventsGoToTheWindowsOfTheFolderWithTheLibraryId) {
  storeRow("docs/a.txt", "a", SyncStatus::kSynced);
  const auto shown = app().addWindow(kMountId, "docs");
  const auto other = app().addWindow(kMountId, "elsewhere");
  m().SendUpdateFileInfoByWebpath("docs/a.txt");
  ASSERT_EQ(shown->events().size(), 1u);
  EXPECT_TRUE(other->events().empty());
  const auto detail = objectFromJSONString(shown->events()[0].detail());
  ASSERT_TRUE(detail);
  EXPECT_EQ((*detail)["mount_id"].toInt64(), kMountId);
  EXPECT_EQ((*detail)["path"].toText(), "docs/a.txt");
}

TEST_F(TransferSubmissionTest, AnEventForEveryPageGoesOutOnlyWhileAPageIsOpen) {
  storeRow("docs/a.txt", "a", SyncStatus::kSynced);
  SyncFileItem row = rowOf("docs/a.txt");
  // Drops whatever was recorded while the row was set up, so the counts below cover only the two
  // sends.
  app().clear();
  app().setPagesOpen(false);
  m().SendUpdateFileInfo(row, true);
  EXPECT_TRUE(app().pageEvents().empty());
  app().setPagesOpen(true);
  m().SendUpdateFileInfo(row, true);
  // One event, not two: the send made while no page was open is not kept for later.
  ASSERT_EQ(app().pageEvents().size(), 1u);
  EXPECT_EQ(app().pageEvents()[0].name(), "UpdateFileInfo");
  const auto detail = objectFromJSONString(app().pageEvents()[0].detail());
  ASSERT_TRUE(detail);
  EXPECT_EQ((*detail)["path"].toText(), "docs/a.txt");
}

TEST_F(TransferSubmissionTest, SaveAsQueuesTheFolderBelowTheTargetAndNothingOutsideIt) {
  storeFolderRow("docs/f", SyncStatus::kSynced);
  storeRow("docs/f/a.txt", "a", SyncStatus::kSynced);
  storeRow("docs/f/gone.txt", "g", SyncStatus::kRemovedOnServer);
  // The path starts with docs/f/, but placed below the target Saved/f it would resolve to
  // escape.txt in the home folder, two levels up.
  storeRow("docs/f/../../escape.txt", "e", SyncStatus::kSynced);
  const std::string target = (home() / "Saved" / "f").string();
  m().gSaveAs("docs/f", target + "/");
  EXPECT_EQ(download("docs/f").strFullpath, target + "/");
  EXPECT_EQ(download("docs/f/a.txt").strFullpath, target + "/a.txt");
  EXPECT_FALSE(download("docs/f/a.txt").bSync);
  // An index of 0 means no download record was found.
  EXPECT_EQ(download("docs/f/gone.txt").nIndex, 0);
  EXPECT_EQ(download("docs/f/../../escape.txt").nIndex, 0);
}

}  // namespace
}  // namespace nb::test
