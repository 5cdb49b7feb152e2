// Saves of opened files going back to their library: hand-made batches,
// then real inotify events in the temporary HOME.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "api/models/OpenTransportItem.h"
#include "api/session/UserData.h"
#include "foundation/util/UtilFiles.h"
#include "stores/syncdb/SyncFileItem.h"
#include "stores/syncdb/SyncStatus.h"
#include "stores/transfer/TransPortDB.h"
#include "support/FakeDrive.h"
#include "support/RealTransferEngine.h"
#include "support/SyncWorld.h"
#include "sync/centre/SyncManager.h"
#include "transfer/opened/OpenDirectoryhandler.h"

namespace nb::test {
namespace {

namespace fs = std::filesystem;
using platform::HandlerItem;
using transfer::OpenDirectoryhandler;

// A fixed time in the past, given to the file and to its history row alike. A real save leaves a
// newer time, so the two no longer agree.
constexpr uint64_t kOpenedAt = 1'600'000'000;

// Sets up three opened files, a, b and u, each with a copy on the server and a history row. The
// library's manager has a row for a.txt but none for b.txt, so a save of each takes a different
// way into the upload queue; u.txt is the file that is saved without a change.
class OpenDirectoryhandlerTest : public SyncWorld {
 protected:
  void SetUp() override {
    SyncWorld::SetUp();
    putServerFile("docs/a.txt", "first a");
    putServerFile("docs/b.txt", "first b");
    putServerFile("docs/u.txt", "first u");
    runCoordinatorPass();  // the library's manager
    ASSERT_NE(manager(), nullptr);
    // a.txt is a row of the library's store; b.txt is not.
    manager()->syncdb().del_dir("docs/b.txt");
    // The size 7 is the length of "first a", the content on the server.
    SyncFileItem row;
    row.strWebPath = "docs/a.txt";
    row.ullFileSize = 7;
    row.nStatus = SyncStatus::kSynced;
    ASSERT_GT(manager()->syncdb().add_new_file(row), 0);
    for (const char* name : {"a", "b", "u"}) open(name, kMountId);
  }
  void TearDown() override {
    // The handler and the engine work on the store, network and home that the base class takes
    // down, so they must be gone first.
    handler_.reset();
    engine_.reset();
    SyncWorld::TearDown();
  }

  fs::path folder() const { return home() / "opened"; }
  std::string path(const std::string& name) const { return (folder() / (name + ".txt")).string(); }
  static TransPortDB& store() { return TransPortDB::shareTransPortDB(); }

  // The file as a download for editing leaves it: its content and history.
  void open(const std::string& name, int64_t mountId) {
    fs::create_directories(folder());
    std::ofstream(path(name)) << "first " << name;
    // Set after the stream has closed, since writing would move the time again, and before the
    // history row, which records the same time.
    Util::setfilemodifytime(path(name), kOpenedAt);
    store().AddOpenHistory(OpenTransportItem{mountId, "docs/" + name + ".txt", path(name),
                                             Util::filesize(path(name)), kOpenedAt, kOpenedAt});
  }
  void save(const std::string& name, const std::string& bytes) {
    // The stream lives for this one statement, so the file is written and closed when save()
    // returns.
    std::ofstream(path(name), std::ios::trunc) << bytes;
  }
  // Written again exactly as it was: same bytes, same time.
  void saveUnchanged(const std::string& name) {
    save(name, "first " + name);
    // Without this the rewritten file would have a newer time than its history row and would pass
    // for an edit.
    Util::setfilemodifytime(path(name), kOpenedAt);
  }
  HandlerItem event(const std::string& name) const {
    HandlerItem item;
    item.path = path(name);
    item.bModify = true;
    return item;
  }
  static bool queued(const std::string& name) {
    // A lookup that finds no upload gives an item with index 0.
    return store().Get_Upload(kMountId, "docs/" + name + ".txt").nIndex != 0;
  }

  std::unique_ptr<OpenDirectoryhandler> handler_;
  std::unique_ptr<RealTransferEngine> engine_;
};

TEST_F(OpenDirectoryhandlerTest, EverySavedFileOfABatchIsQueuedOnceAndUnchangedOnesAreNot) {
  open("gone", 99);  // a library without a sync manager
  save("a", "second a, longer");
  save("b", "second b, longer too");
  save("gone", "edited");
  saveUnchanged("u");
  // Never started, so no watcher runs and handleBatch() does its work within the call.
  OpenDirectoryhandler handler(folder().string());

  // The unchanged u comes first, so skipping it must not end the batch, and a comes twice to show
  // it is queued once.
  handler.handleBatch({event("u"), event("a"), event("b"), event("a"), event("gone")});

  EXPECT_FALSE(queued("u"));
  EXPECT_EQ(store().Get_Upload(99, "docs/gone.txt").nIndex, 0);
  const TransportItem a = store().Get_Upload(kMountId, "docs/a.txt");
  ASSERT_NE(a.nIndex, 0);
  EXPECT_EQ(a.nExpand, 1);  // through the manager, as an edit of an opened file
  EXPECT_EQ(a.strFullpath, path("a"));
  const TransportItem b = store().Get_Upload(kMountId, "docs/b.txt");
  ASSERT_NE(b.nIndex, 0);
  EXPECT_EQ(b.nExpand, 0);  // a plain record
  EXPECT_EQ(b.ullFilesize, Util::filesize(path("b")));
  EXPECT_EQ(b.nStatus, kTransWaiting);
  EXPECT_FALSE(b.bSync);
  // The history follows, so the repeated event for a.txt queued nothing.
  EXPECT_EQ(store().CheckOpenHistory(path("a")).ullFilesize, Util::filesize(path("a")));
  EXPECT_EQ(store().CheckOpenHistory(path("b")).ullLast, Util::filemodifytime(path("b")));
  // One for a and one for b; the unchanged file, the one without a manager and the repeated event
  // add none.
  EXPECT_EQ(network().count("ClearTrans"), 2u);
  EXPECT_EQ(network().calls().back(), (FakeNetwork::Call{"SendCallbackAction", "upload|reget"}));
  // The manager's row follows the save too: its size goes from 7 to 16, the length of "second a,
  // longer".
  EXPECT_EQ(manager()->syncdb().get_single_file("docs/a.txt").ullFileSize,
            Util::filesize(path("a")));
}

TEST_F(OpenDirectoryhandlerTest, LostEventsMakeEveryOpenedFileBeLookedAt) {
  save("b", "saved while no event could be read");
  handler_ = std::make_unique<OpenDirectoryhandler>(folder().string());
  handler_->startMonitoring();
  ASSERT_TRUE(handler_->waitUntilWatching());
  // The save came before the watch began, and starting does not look for such files by itself.
  EXPECT_FALSE(queued("b"));

  // After lost events the handler cannot know which files changed, so it compares each opened file
  // with its history; only b differs.
  handler_->simulateOverflow();

  ASSERT_TRUE(eventually([] { return queued("b"); }));
  EXPECT_FALSE(queued("a"));
  EXPECT_FALSE(queued("u"));
}

// How a save makes way for the new bytes before it writes them.
enum class SaveStart { kInPlace, kDeletedFirst, kMovedAsideFirst };

// Runs the same test for each way a save can begin. In the last two the old file is gone before
// writing starts, so the new bytes go into a newly created file under the same name.
class WriterClosed : public OpenDirectoryhandlerTest,
                     public ::testing::WithParamInterface<SaveStart> {};

TEST_P(WriterClosed, AFileGoesUpOnlyOnceItsWriterClosedIt) {
  handler_ = std::make_unique<OpenDirectoryhandler>(
      folder().string(), OpenDirectoryhandler::Options{std::chrono::milliseconds(20)});
  handler_->startMonitoring();
  ASSERT_TRUE(handler_->waitUntilWatching());
  if (GetParam() == SaveStart::kDeletedFirst) fs::remove(path("b"));
  // The name with "~" has no history row, so the file moved aside is not an opened one.
  if (GetParam() == SaveStart::kMovedAsideFirst) fs::rename(path("b"), path("b") + "~");
  {
    std::ofstream writer(path("b"), std::ios::trunc);
    // The flush brings the first half to disk while the file is still open, which is the state
    // that must not be queued.
    writer << "the first half of a long save" << std::flush;
    // A whole save after it: once that one is seen, so were the half's events.
    save("a", "second a, longer");
    ASSERT_TRUE(eventually([] { return queued("a"); }));
    EXPECT_FALSE(queued("b")) << "a half-written file was queued";
    writer << ", and the second half";
  }
  // The writer was closed at the end of the block above; that is what lets the file go up.
  ASSERT_TRUE(eventually([] { return queued("b"); }));
  // The record has the size of both halves together, so it was made after the close and not from
  // the flushed part.
  EXPECT_EQ(store().Get_Upload(kMountId, "docs/b.txt").ullFilesize, Util::filesize(path("b")));
}

INSTANTIATE_TEST_SUITE_P(Saves, WriterClosed,
                         ::testing::Values(SaveStart::kInPlace, SaveStart::kDeletedFirst,
                                           SaveStart::kMovedAsideFirst));

TEST_F(OpenDirectoryhandlerTest, RealSavesInOneBatchAreUploadedAgain) {
  // Only this test goes on to real uploads, so only it sets these two; the others stop at the
  // queued rows.
  app().setLoginFinish(true);
  UserData::shareUserData().setBTransStart(true);
  handler_ = std::make_unique<OpenDirectoryhandler>(
      folder().string(), OpenDirectoryhandler::Options{std::chrono::milliseconds(400)});
  handler_->startMonitoring();
  ASSERT_TRUE(handler_->waitUntilWatching());

  saveUnchanged("u");
  save("a", "second a, longer");
  save("b", "second b, longer too");
  ASSERT_TRUE(eventually([] { return queued("a") && queued("b"); }));
  EXPECT_FALSE(queued("u"));

  // With the handler gone, nothing can add to the queue while the engine empties it.
  handler_.reset();
  engine_ = std::make_unique<RealTransferEngine>(Network::shareNetwork());
  ASSERT_TRUE(engine_->drain(clock())) << "uploads did not end";
  const Tree server = serverTree("docs");
  EXPECT_EQ(server.at("a.txt").filehash, FakeDrive::contentHash("second a, longer"));
  EXPECT_EQ(server.at("b.txt").filehash, FakeDrive::contentHash("second b, longer too"));
  // Sending the same bytes again would give this hash as well; that u was not sent is shown by the
  // queue check above.
  EXPECT_EQ(server.at("u.txt").filehash, FakeDrive::contentHash("first u"));
}

}  // namespace
}  // namespace nb::test
