// Pickers, drops, drag-out preparation and the drag-out end, against the
// sync test world with scripted choosers and alerts.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api/session/UserData.h"
#include "bridge/functions/PageWorld.h"
#include "foundation/text/StringHelpers.h"
#include "foundation/util/UtilFiles.h"
#include "shell/drag/OperationManager.h"
#include "shell/windows/LaunchpadWindowController.h"
#include "stores/cache/SyncCache.h"
#include "stores/transfer/TransPortDB.h"
#include "support/PumpMainThread.h"

namespace nb::test {
namespace {

namespace fs = std::filesystem;

// Choosers and alerts are scripted in advance through ui->dialogs(); a chooser with no scripted
// answer counts as cancelled.
class PickerPagesTest : public PageWorld {
 protected:
  void TearDown() override {
    // The hook is static and the one set by DragOutTest captures its fixture, so it must not
    // outlive the test.
    OperationManager::setPasteFiles({});
    PageWorld::TearDown();
  }
  // Runs a picker on `target` and answers what its callback got.
  std::string picked(const std::string& name, const std::string& json,
                     WebWindowController* target = nullptr) {
    // A handler may answer at once or later through the callback; both ways end in the same string
    // here. The running number gives each call its own callback id, so an earlier answer is never
    // mistaken for this one.
    bridge::PageCall call;
    call.name = name;
    call.args = {json};
    call.callbackId = "cb" + std::to_string(++calls_);
    call.bridge = bridge;
    const auto now = bridge::pageHandler(name)(call, target ? *target : *controller);
    if (now) return *now;
    // The second round gives work queued during the first one its turn.
    pumpMainThread();
    pumpMainThread();
    // Searches from the newest call backwards for the one whose JSON argument carries this
    // callback id.
    for (auto it = window->functionCalls().rbegin(); it != window->functionCalls().rend(); ++it) {
      const auto arg = dictionaryFromString(it->argument);
      if (arg && (*arg)["id"].asString() == *call.callbackId) return std::string((*arg)["answer"].asString());
    }
    // Kept different from "{}", which is a real answer meaning cancelled or refused.
    return "<no answer>";
  }
  std::shared_ptr<LaunchpadWindowController> launchpad() {
    // Created on first use and then reused; main_ keeps it alive until the fixture goes.
    if (!main_) main_ = LaunchpadWindowController::create(*ui, "/opt/nb/UI");
    return main_;
  }
  // `cached` says whether the bytes are already at `fullpath`. Without a path the item points to
  // its last name in the home folder, and nothing is created there.
  drag_item item(const std::string& webpath, bool cached, const std::string& fullpath = "") {
    drag_item d;
    d.mountid = kMountId;
    d.webpath = webpath;
    d.cached = cached;
    d.fullpath = fullpath.empty() ? (home() / getFilename(webpath)).string() : fullpath;
    return d;
  }

  std::shared_ptr<LaunchpadWindowController> main_;
  int calls_ = 0;
};

TEST_F(PickerPagesTest, FolderChoosersAndTheUsersFolders) {
  const std::string folder = (home() / "Picked").string();
  ui->dialogs().answerNextFolder(folder);
  // This picker answers with a closing slash, while gGetComputerPath below gives the same folder
  // without one.
  EXPECT_EQ(picked("gSelectPathDlg", R"({"path":"/tmp"})"), R"({"path":")" + folder + R"(/"})");
  EXPECT_EQ(ui->dialogs().foldersAsked().back().startFolder, "/tmp");
  ui->dialogs().answerNextFolder(folder);
  EXPECT_EQ(picked("gGetComputerPath", R"({"type":"other"})"), R"({"path":")" + folder + R"("})");
  // Arguments that do not parse still bring up the chooser, only without a start folder.
  EXPECT_EQ(picked("gSelectPathDlg", "nonsense"), "{}") << "cancelled";
  EXPECT_EQ(ui->dialogs().foldersAsked().back().startFolder, "");
  EXPECT_EQ(picked("gGetComputerPath", R"({"type":"other"})"), "{}");
  // An empty path is an answer in its own right, unlike the "{}" given for a cancelled chooser or
  // for arguments that are not an object.
  EXPECT_EQ(picked("gGetComputerPath", R"({"type":"downloads"})"), R"({"path":""})");
  EXPECT_EQ(picked("gGetComputerPath", "[]"), "{}");
  EXPECT_FALSE(dictionaryFromString(picked("gGetComputerPath", R"({"type":"desktop"})"))
                   .value()["path"].asString().empty());
}

TEST_F(PickerPagesTest, AddingAskedFirstUnlessItIsOnePlainFile) {
  const std::string file = (home() / "one.txt").string();
  const std::string folder = (home() / "Dir").string();
  std::ofstream(file) << "1";
  fs::create_directories(folder);
  const std::string list1 = R"({"list":[{"path":")" + file + R"("}]})";
  ui->dialogs().answerNextFiles(std::vector<std::string>{file});
  EXPECT_EQ(picked("gAddFileDlg", ""), list1);
  EXPECT_TRUE(ui->dialogs().shown().empty()) << "one plain file needs no question";

  // A folder, even alone, needs a confirmation. Answer 0 accepts it and answer 1, used below,
  // declines.
  ui->dialogs().answerNextFiles(std::vector<std::string>{folder});
  ui->dialogs().answerNext(0);
  EXPECT_EQ(picked("gAddFileDlg", ""), R"({"list":[{"path":")" + folder + R"("}]})");
  // Exactly one alert so far also proves that the plain file before it raised none.
  ASSERT_EQ(ui->dialogs().shown().size(), 1u);
  EXPECT_NE(ui->dialogs().shown()[0].alert.informative.find("Dir"), std::string::npos);

  // The same file appears twice and is counted twice, so the question mentions 3 items.
  ui->dialogs().answerNextFiles(std::vector<std::string>{file, folder, file});
  ui->dialogs().answerNext(1);
  EXPECT_EQ(picked("gAddFileDlg", ""), "{}") << "declined";
  EXPECT_NE(ui->dialogs().shown().back().alert.informative.find('3'), std::string::npos);

  EXPECT_EQ(picked("gAddFileDlg", ""), "{}") << "cancelled";
}

TEST_F(PickerPagesTest, DroppedFilesOnlyForASignedInWebWindow) {
  window->dropFiles({"/a", "/b", "/c"}, 1, 2);
  const JsonValue drop = dictionaryFromString(picked("gGetDragFiles", "")).value();
  EXPECT_EQ(drop["list"].size(), 3u);
  EXPECT_EQ(picked("gGetDragFiles", ""), "{}") << "read once";
  // A fresh drop, so that the empty answer comes from the missing sign-in and not from the list
  // having been read already.
  window->dropFiles({"/a"}, 1, 2);
  app().setLoginFinish(false);
  EXPECT_EQ(picked("gGetDragFiles", ""), "{}");
}

TEST_F(PickerPagesTest, DragStartPreparesItemsAndPutsCachedCopiesInPlace) {
  const std::string hash = cacheBytes("cached bytes");
  // Three items for three outcomes: a cached hash gives a copy in place, a malformed hash leaves
  // the item uncached, and a last name of ".." drops the item.
  const std::string list = R"({"list":[{"mount_id":7,"webpath":"docs/a.txt","filehash":")" + hash +
                           R"("},{"mount_id":7,"webpath":"docs/b.txt","filehash":"../../x"},)" +
                           R"({"mount_id":7,"webpath":"docs/.."}]})";
  picked("gSetDragStart", list, controller.get());
  EXPECT_TRUE(controller->dragitems().empty()) << "only the main window drags out";

  auto main = launchpad();
  picked("gSetDragStart", list, main.get());
  const auto& items = main->dragitems();
  ASSERT_EQ(items.size(), 2u) << "a bad last name is skipped";
  // The same folder rule as for opened files, so a dragged copy and an opened copy of one file
  // share a path.
  const std::string folder = UserData::shareUserData().openPath() + "/" +
                             sha1HexDigest(std::to_string(kMountId) + "_docs/a.txt");
  EXPECT_TRUE(items[0].cached);
  EXPECT_EQ(items[0].fullpath, folder + "/a.txt");
  EXPECT_TRUE(Util::isfile(items[0].fullpath));
  EXPECT_FALSE(items[1].cached);
  EXPECT_FALSE(Util::existfile(items[1].fullpath));
  EXPECT_EQ(static_cast<FakeUiWindow&>(*main->window()).dragOutFiles(),
            std::vector<std::string>{items[0].fullpath})
      << "the drag carries the cached copies as files";
  EXPECT_EQ(static_cast<FakeUiWindow&>(*main->window()).directSaveName(), "b.txt")
      << "the first item still on the server names the direct save";

  // An empty list has to clear the items, the files and the direct save name, or the next drag
  // would carry the previous one's.
  picked("gSetDragStart", R"({"list":[]})", main.get());
  EXPECT_TRUE(main->dragitems().empty());
  EXPECT_TRUE(static_cast<FakeUiWindow&>(*main->window()).dragOutFiles().empty());
  EXPECT_EQ(static_cast<FakeUiWindow&>(*main->window()).directSaveName(), "");
}

TEST_F(PickerPagesTest, ACopyThatCannotBePutInPlaceIsNotTakenForCached) {
  const std::string hash = cacheBytes("cached bytes");
  const std::string blocked = UserData::shareUserData().openPath() + "/" +
                              sha1HexDigest(std::to_string(kMountId) + "_docs/c.txt") + "/c.txt";
  // A directory stands where the copy should go, so the cached bytes cannot be put there.
  fs::create_directories(blocked);
  auto main = launchpad();
  picked("gSetDragStart",
         R"({"list":[{"mount_id":7,"webpath":"docs/c.txt","filehash":")" + hash + R"("}]})",
         main.get());
  // The item stays in the list, only marked as uncached, and the drag offers no file for it.
  ASSERT_EQ(main->dragitems().size(), 1u);
  EXPECT_FALSE(main->dragitems()[0].cached);
  EXPECT_TRUE(static_cast<FakeUiWindow&>(*main->window()).dragOutFiles().empty());
}

// Adds three known entries on the server, two files and a folder, and replaces the paste step by a
// recorder that can also play the user pressing Stop.
class DragOutTest : public PickerPagesTest {
 protected:
  void SetUp() override {
    PickerPagesTest::SetUp();
    putServerFile("docs/a.txt", "aaa");
    putServerFile("docs/b.txt", "bbbb");
    addServerFolder("docs/sub");
    runCoordinatorPass();
    runComparePass();
    // The hook gets the items still to be saved, notes them and fills in their target paths.
    // Returning false stops the whole save.
    OperationManager::setPasteFiles(
        [this](std::vector<transfer::SaveItem>& items, const std::string& folder) {
          for (auto& i : items) {
            pasted.push_back(i._webpath);
            i._fullpath = folder + "/" + getFilename(i._webpath);
          }
          return !stop;
        });
    // The passes above made calls of their own; the tests compare only those of the drop.
    network().clear();
  }
  std::int64_t downloads() { return TransPortDB::shareTransPortDB().GetDownloadCountAll(); }
  // dragendinfinder does its work on the task queue, so checks made before this wait could run too
  // early.
  void drainTasks() { app().taskQueue()->waitUntilAllOperationsAreFinished(); }

  std::vector<std::string> pasted;
  bool stop = false;
};

TEST_F(DragOutTest, AFolderDropSavesTheUncachedItemsUnlessTheUserStops) {
  const std::string folder = (home() / "Drop").string();
  // One item is already cached and one is unknown to the server, so only docs/b.txt reaches the
  // paste step.
  OperationManager::sharedInstance().dragendinfinder(
      {item("docs/a.txt", true), item("docs/b.txt", false), item("docs/unknown.txt", false)},
      folder);
  drainTasks();
  EXPECT_EQ(pasted, std::vector<std::string>{"docs/b.txt"});
  // The row's path is the one the hook wrote into the item.
  EXPECT_EQ(TransPortDB::shareTransPortDB().Get_Download(kMountId, "docs/b.txt").strFullpath,
            folder + "/b.txt");
  EXPECT_EQ(downloads(), 1);

  stop = true;
  // This time a.txt is uncached, so it gets as far as the hook. The count stays at the 1 left from
  // the first drop.
  OperationManager::sharedInstance().dragendinfinder({item("docs/a.txt", false)}, folder);
  drainTasks();
  EXPECT_EQ(downloads(), 1) << "Stop queues nothing";
}

TEST_F(DragOutTest, AnOtherAppDropRecordsCachedCopiesAndFetchesTheRest) {
  const std::string copy = (home() / "a.txt").string();
  std::ofstream(copy) << "aaa";
  OperationManager::sharedInstance().dragendinothers({item("docs/a.txt", true, copy)});
  // The cached copy is already where the other application reads it, so it only needs a record
  // linking it to its server path.
  EXPECT_EQ(TransPortDB::shareTransPortDB().CheckOpenHistory(copy).strWebpath, "docs/a.txt");
  EXPECT_EQ(downloads(), 0);
  EXPECT_TRUE(network().calls().empty()) << "no reget without a download";

  app().setPromptMessage(false);
  // Resets the counters, so the single notice below belongs to this drop.
  app().clear();
  // A folder brings only a notice, an unknown path is passed over, and docs/b.txt is the one item
  // that queues a download.
  OperationManager::sharedInstance().dragendinothers(
      {item("docs/sub", false), item("docs/unknown.txt", false), item("docs/b.txt", false)});
  EXPECT_EQ(app().count("setGrowlNotificationDescripation"), 1u)
      << "the folder notice shows whatever the setting; the download is silent";
  const TransportItem record = TransPortDB::shareTransPortDB().Get_Download(kMountId, "docs/b.txt");
  EXPECT_EQ(record.strFilehash, sha1HexDigest("bbbb"));
  EXPECT_EQ(record.ullFilesize, 4u);
  EXPECT_EQ(downloads(), 1) << "an unknown path is never fetched as an empty file";
  EXPECT_EQ(TransPortDB::shareTransPortDB().CheckNeedLock(record.strFullpath).strWebpath,
            "docs/b.txt");
  // Three items, but only one call: the transfer side is told once to read its list again.
  EXPECT_EQ(network().calls(),
            (std::vector<FakeNetwork::Call>{{"SendCallbackAction", "download|reget"}}));
}

}  // namespace
}  // namespace nb::test
