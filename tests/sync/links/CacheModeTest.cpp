// Cache-mode folders switched on and off, their content directories and
// copies, and the saving of unchanged local files into the content cache.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "api/models/CompareItem.h"
#include "api/session/UserData.h"
#include "foundation/text/StringHelpers.h"
#include "foundation/util/UtilFiles.h"
#include "stores/cache/SyncCache.h"
#include "stores/syncdb/SyncStatus.h"
#include "stores/transfer/TransPortDB.h"
#include "support/SyncWorld.h"
#include "sync/centre/SyncManager.h"
#include "sync/centre/SyncStates.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 50;

// Each test starts with fifty server files below media, one local file of the user's own that must
// stay untouched, and a manager made by a coordinator pass.
class CacheModeTest : public test::SyncWorld {
 protected:
  void SetUp() override {
    SyncWorld::SetUp();
    for (int i = 0; i < kFiles; ++i) putServerFile(name(i), "content " + std::to_string(i));
    writeLocal("Mine/keep.txt", "the user's own");
    runCoordinatorPass();
    m_ = manager();
    ASSERT_TRUE(m_);
  }
  void TearDown() override {
    // The test lets go of its share of the manager before the world it works in is taken down.
    m_.reset();
    SyncWorld::TearDown();
  }

  static std::string name(int i) { return "media/f" + std::to_string(i) + ".txt"; }

  // A copy as a finished download leaves it in a content directory.
  static std::string putCopy(const std::string& dir, const std::string& bytes) {
    // A content directory files a copy under the first two characters of its hash and then the
    // whole hash, so a hash starting with ab lies at ab/ab... below it.
    const std::string hash = sha1HexDigest(bytes);
    const fs::path copy = fs::path(dir) / hash.substr(0, 2) / hash;
    fs::create_directories(copy.parent_path());
    std::ofstream(copy) << bytes;
    return hash;
  }
  static bool holds(const std::string& dir, const std::string& hash) {
    return fs::exists(fs::path(dir) / hash.substr(0, 2) / hash);
  }
  std::string contentDir(const std::string& webpath) {
    return m_->cachefolder().getFullPathByWebPath(webpath);
  }
  size_t downloadsInto(const std::string& dir) {
    size_t n = 0;
    for (int i = 0; i < kFiles; ++i) {
      // The added slash keeps out a sibling directory whose name merely begins with the same
      // characters.
      if (TransPortDB::shareTransPortDB().Get_Download(kMountId, name(i)).strFullpath.starts_with(dir + "/")) ++n;
    }
    return n;
  }

  std::shared_ptr<SyncManager> m_;
};

TEST_F(CacheModeTest, SwitchingOnFetchesIntoANewDirectoryTakingInOlderCopies) {
  m_->set_cache("media/old", 1);
  const std::string older = contentDir("media/old");
  const std::string kept = putCopy(older, "an earlier copy");
  // The two switches must fall at different times to get different directories; the next test
  // switches twice with no time between and stays in the same one.
  clock().advance(std::chrono::seconds(2));

  m_->set_cache("media", 1);
  const std::string dir = contentDir("media");
  ASSERT_NE(dir, older);
  EXPECT_EQ(fs::path(dir).parent_path(),
            fs::path(UserData::shareUserData().getuserfolderpath()) / std::to_string(kMountId));
  // One entry, the parent's, holding the subfolder's former copies.
  ASSERT_EQ(m_->cachefolder().getCacheNodes().size(), 1U);
  ASSERT_EQ(m_->syncdb().get_caches().size(), 1U);
  EXPECT_EQ(m_->syncdb().get_caches()[0].strWebPath, "media");
  EXPECT_TRUE(holds(dir, kept));
  EXPECT_FALSE(fs::exists(older));

  // Switching on only records the folder. It is the compare pass that queues the downloads, one
  // for each of the fifty files.
  runComparePass();
  EXPECT_EQ(downloadsInto(dir), static_cast<size_t>(kFiles));
  EXPECT_EQ(readLocal("Mine/keep.txt"), "the user's own");
}

TEST_F(CacheModeTest, SwitchingTwiceWithinOneSecondKeepsTheCopies) {
  m_->set_cache("media", 1);
  const std::string dir = contentDir("media");
  const std::string hash = putCopy(dir, "content 1");
  // The second switch meets a directory that is already this folder's own. Taking in older copies
  // must not end in deleting it as the former directory.
  m_->set_cache("media", 1);
  EXPECT_EQ(contentDir("media"), dir);
  EXPECT_TRUE(holds(dir, hash));
  EXPECT_EQ(m_->cachefolder().getCacheNodes().size(), 1U);
}

TEST_F(CacheModeTest, SwitchingOffDeletesCopiesAndEveryRecordBelow) {
  m_->set_cache("media", 1);
  runComparePass();
  const std::string dir = contentDir("media");
  ASSERT_EQ(downloadsInto(dir), static_cast<size_t>(kFiles));
  TransPortDB& trans = TransPortDB::shareTransPortDB();
  const TransportItem done = trans.Get_Download(kMountId, name(0));
  // One record is marked finished, because removing only the waiting ones would leave it behind,
  // pointing into a deleted directory.
  trans.Update_DownloadFinish(done.nIndex);
  putCopy(dir, "content 0");
  // This record belongs to the same library but lies outside media, so it shows that the removal
  // goes by path and not by library.
  TransportItem outside;
  outside.nMountid = kMountId;
  outside.strWebpath = "elsewhere.txt";
  outside.strFullpath = local("Mine/elsewhere.txt").string();
  outside.nStatus = 2;
  trans.Add_Download(outside);
  network().clear();

  m_->set_cache("media", 0);
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(m_->cachefolder().getCacheNodes().empty());
  EXPECT_TRUE(m_->syncdb().get_caches().empty());
  EXPECT_EQ(downloadsInto(dir), 0U);
  EXPECT_EQ(trans.Get_Download(kMountId, name(0)).nIndex, 0);  // finished too
  EXPECT_NE(trans.Get_Download(kMountId, "elsewhere.txt").nIndex, 0);
  // The transfers are cleared once for the whole folder, not once for each of the fifty files.
  EXPECT_EQ(network().count("ClearTrans"), 1U);
  EXPECT_EQ(readLocal("Mine/keep.txt"), "the user's own");
}

TEST_F(CacheModeTest, LinkingTheFolderMovesItsCopiesIntoTheGeneralCache) {
  m_->set_cache("media/a", 1);
  m_->set_cache("media/b", 1);
  const std::string a = contentDir("media/a");
  const std::string b = contentDir("media/b");
  const std::string ha = putCopy(a, "copy a");
  const std::string hb = putCopy(b, "copy b");

  // Linking the parent takes in both cache folders below it. Their entries and directories go, but
  // the copies are kept under the same hash names in the general cache.
  m_->add_link("media", local("Media").string(), false, LinkType::kSync);
  EXPECT_TRUE(m_->cachefolder().getCacheNodes().empty());
  EXPECT_TRUE(m_->syncdb().get_caches().empty());
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  const std::string general = UserData::shareUserData().getcache();
  EXPECT_TRUE(holds(general, ha));
  EXPECT_TRUE(holds(general, hb));
  EXPECT_EQ(readLocal("Mine/keep.txt"), "the user's own");
}

TEST_F(CacheModeTest, LookupsByWebPath) {
  m_->set_cache("media", 1);
  const std::string dir = contentDir("media");
  const std::string hash(40, 'a');
  // The web path matches in any case, and forty a's give the subdirectory aa.
  EXPECT_EQ(m_->cachefolder().getNormalPathByWebPath("MEDIA/x.txt", hash), dir + "/aa/" + hash);
  EXPECT_EQ(m_->cachefolder().getNormalPathByWebPath("media/x.txt", std::string(39, 'a')), "");
  EXPECT_EQ(m_->cachefolder().getNormalPathByWebPath("media/x.txt", std::string(41, 'a')), "");
  // Sharing leading letters is not enough: mediax is a different folder from media, so a match
  // must end at a path separator.
  EXPECT_EQ(m_->cachefolder().getNormalPathByWebPath("mediax/x.txt", hash), "");
  // Capital hex digits are accepted and kept as given, so the file name repeats the hash letter
  // for letter.
  const std::string mixed = "0123456789abcdef0123456789ABCDEF01234567";
  EXPECT_EQ(m_->cachefolder().getNormalPathByWebPath("media/x.txt", mixed),
            dir + "/01/" + mixed);
}

// The server names a copy by its content hash, and the client deletes and
// writes the file so named: a "hash" that is no hash names nothing.
TEST_F(CacheModeTest, AHashThatIsNoHashNamesNoFile) {
  m_->set_cache("media", 1);
  // Eleven times ../ makes 33 characters and .bashrc adds 7, which gives the 40 of a real hash. A
  // length check alone would let it through, so the characters must be checked too.
  const std::string climb = "../../../../../../../../../../../.bashrc";
  ASSERT_EQ(climb.size(), 40U);
  for (const std::string& hash : {climb, std::string(40, 'g'), std::string(38, 'a') + "/."}) {
    SCOPED_TRACE(hash);
    EXPECT_EQ(m_->cachefolder().getNormalPathByWebPath("media/x.txt", hash), "");
  }
  // The same string now arrives in a server change, where it must not shape the path a download is
  // saved to.
  CompareItem empty;
  empty.strWebPath = "media/empty.txt";
  empty.strHash = "id-empty";
  empty.strFileHash = climb;
  empty.nCmd = CompareItem::kCmdAddOrChange;
  empty.ullWebLastTime = 1'700'000'000;
  ASSERT_TRUE(m_->receive_datas({empty}, nullptr, false));
  const std::string save =
      TransPortDB::shareTransPortDB().Get_Download(kMountId, "media/empty.txt").strFullpath;
  EXPECT_EQ(save.find(".."), std::string::npos) << save;
  // The answer is 1 for the cached folder itself, 2 for a path below one and 0 for a path outside.
  EXPECT_EQ(m_->cachefolder().checkByWebPath("media"), 1);
  EXPECT_EQ(m_->cachefolder().checkByWebPath("media/x"), 2);
  EXPECT_EQ(m_->cachefolder().checkByWebPath("other"), 0);
  EXPECT_EQ(contentDir("other"), "");

  // The entry for media goes first, so the answers that follow come from the root entry alone.
  // With the root switched on even the empty path answers 2, not 1.
  m_->set_cache("media", 0);
  m_->set_cache("", 1);
  for (const char* webpath : {"", "media", "a/b"}) {
    EXPECT_EQ(m_->cachefolder().checkByWebPath(webpath), 2) << webpath;
  }
}

TEST_F(CacheModeTest, SavingALocalFolderCopiesOnlyUnchangedFiles) {
  m_->add_link("docs", local("Docs").string(), false, LinkType::kSync);
  // Writes the file first and then a row with its hash, size and modification time, so the two
  // agree until the file is written again.
  const auto stored = [&](const std::string& webpath, const std::string& relative,
                          const std::string& bytes) {
    writeLocal(relative, bytes);
    SyncFileItem row;
    row.strWebPath = webpath;
    row.nStatus = SyncStatus::kSynced;
    row.strFileHash = sha1HexDigest(bytes);
    row.ullFileSize = bytes.size();
    row.ullLastTime = Util::filemodifytime(local(relative).string());
    row.nUpID = m_->getFileUpID(webpath);
    m_->syncdb().add_new_file(row);
    return row.strFileHash;
  };
  const std::string same = stored("docs/sub/same.txt", "Docs/sub/same.txt", "unchanged");
  const std::string edited = stored("docs/edited.txt", "Docs/edited.txt", "as synced");
  // The size goes from 9 to 12 bytes, so the file differs from its row even if both writes fall
  // within the same second.
  writeLocal("Docs/edited.txt", "edited since");
  // This file agrees with its row in full, so only its name can keep it out of the cache.
  const std::string hidden = stored("docs/.hidden", "Docs/.hidden", "ignored name");
  writeLocal("Mine/target.txt", "outside the link");
  // Following this link would bring a file from outside the linked folder into the cache.
  fs::create_symlink(local("Mine"), local("Docs/link"));

  m_->movetocache(local("Docs").string());
  SyncCache& cache = SyncCache::shareSyncCache();
  EXPECT_NE(cache.getFullPathByFileHash(same), "");
  EXPECT_EQ(cache.getFullPathByFileHash(edited), "");
  EXPECT_EQ(cache.getFullPathByFileHash(sha1HexDigest("edited since")), "");
  EXPECT_EQ(cache.getFullPathByFileHash(hidden), "");
  EXPECT_EQ(cache.getFullPathByFileHash(sha1HexDigest("outside the link")), "");
  // The file is copied, not moved: despite the method's name the original stays in place.
  EXPECT_EQ(readLocal("Docs/sub/same.txt"), "unchanged");
}

}  // namespace
}  // namespace nb
