#include "sync/local/DirectoryhandlerTask.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "sync/local/Directoryhandler.h"
#include "sync/local/RecordingEventTarget.h"

namespace nb {
namespace {

namespace fs = std::filesystem;
using platform::HandlerItem;

// One hand-built event: path relative to the root, id and flags "c r m d"
// (create, rename, modify, delete).
struct Event {
  const char* path;
  int64_t id;
  const char* flags;
};

struct DecodeCase {
  const char* name;
  std::vector<const char*> existing;  // made before decoding; a trailing "/" makes a folder
  std::vector<Event> batch;
  std::vector<std::string> calls;
};

class DirectoryhandlerTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::makeTempDir("nbdecode");
    handler_ = Directoryhandler::initpath(root_.string());
    first_ = std::make_shared<test::RecordingEventTarget>(root_.string());
    second_ = std::make_shared<test::RecordingEventTarget>(root_.string());
    handler_->AddManager(first_);
    handler_->AddManager(second_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void make(const std::string& relative) {
    const fs::path path = root_ / relative;
    if (relative.back() == '/') {
      fs::create_directories(path);
    } else {
      fs::create_directories(path.parent_path());
      std::ofstream(path) << "x";
    }
  }

  std::vector<HandlerItem> items(const std::vector<Event>& events) const {
    std::vector<HandlerItem> batch;
    for (const Event& e : events) {
      HandlerItem item;
      item.path = (root_ / e.path).string();
      item.itemid = e.id;
      const std::string flags = e.flags;
      item.bCreate = flags.find('c') != std::string::npos;
      item.bRename = flags.find('r') != std::string::npos;
      item.bModify = flags.find('m') != std::string::npos;
      item.bRemove = flags.find('d') != std::string::npos;
      batch.push_back(item);
    }
    return batch;
  }

  void run(std::vector<HandlerItem> batch) { DirectoryhandlerTask(handler_, std::move(batch)).main(); }

  fs::path root_;
  std::shared_ptr<Directoryhandler> handler_;
  std::shared_ptr<test::RecordingEventTarget> first_;
  std::shared_ptr<test::RecordingEventTarget> second_;
};

TEST_F(DirectoryhandlerTaskTest, DecodesBatchesAsTheEngineExpects) {
  const DecodeCase cases[] = {
      {"rename in one folder", {"b.txt"}, {{"a.txt", 8, "r"}, {"b.txt", 9, "r"}},
       {"rename a.txt b.txt"}},
      {"move between folders", {"y/a.txt"}, {{"x/a.txt", 8, "r"}, {"y/a.txt", 9, "r"}},
       {"remove x/a.txt y/a.txt"}},
      {"folder one level deeper", {"x/g/f/"}, {{"x/f", 8, "r"}, {"x/g/f", 9, "r"}},
       {"remove x/f x/g/f"}},
      {"case-only rename two apart", {"report.doc"},
       {{"Report.doc", 8, "r"}, {"report.doc", 10, "r"}}, {"rename Report.doc report.doc"}},
      {"two apart needs equal letters", {"b.txt"}, {{"a.txt", 8, "r"}, {"b.txt", 10, "r"}},
       {"del a.txt", "update b.txt"}},
      {"engine's own download copy", {"f.pdf"}, {{"f.pdf.nbcopy", 8, "r"}, {"f.pdf", 9, "r"}}, {}},
      {"own copy in capitals", {"f.pdf"}, {{"f.pdf.NBCOPY", 8, "r"}, {"f.pdf", 9, "r"}}, {}},
      {"single create", {"n.txt"}, {{"n.txt", 8, "c"}}, {"add n.txt"}},
      {"single create and modify", {"n.txt"}, {{"n.txt", 8, "cm"}}, {"update n.txt"}},
      {"single rename in", {"n.txt"}, {{"n.txt", 8, "r"}}, {"update n.txt"}},
      {"single rename out", {}, {{"n.txt", 8, "r"}}, {"del n.txt"}},
      {"removed and modified", {"here.txt"}, {{"gone.txt", 8, "d"}, {"here.txt", 12, "m"}},
       {"del gone.txt", "update here.txt"}},
      {"half whose partner is elsewhere", {"c.txt"}, {{"a.txt", 8, "r"}, {"c.txt", 12, "m"}},
       {"del a.txt", "update c.txt"}},
      {"partner path gone", {"a.txt"}, {{"a.txt", 8, "r"}, {"b.txt", 9, "r"}},
       {"update a.txt", "del b.txt"}},
      {"identical paths", {"a.txt"}, {{"a.txt", 8, "c"}, {"a.txt", 9, "c"}},
       {"update a.txt", "update a.txt"}},
      // The pairing rule itself: neighbouring ids pair even for two creations;
      // the watcher never numbers two creations as neighbours.
      {"two creations with neighbouring ids", {"one.txt", "two.txt"},
       {{"one.txt", 8, "c"}, {"two.txt", 9, "c"}}, {"rename one.txt two.txt"}},
      {"two creations four apart", {"one.txt", "two.txt"},
       {{"one.txt", 8, "cm"}, {"two.txt", 12, "cm"}}, {"update one.txt", "update two.txt"}},
      // An item is decided before a later item can mark it used.
      {"partner listed before the item", {"b.txt"}, {{"b.txt", 9, "r"}, {"a.txt", 8, "r"}},
       {"update b.txt", "rename a.txt b.txt"}},
      // A new folder with the selection moved into it: the moves first, so
      // the folder's walk finds their items waiting for them.
      {"moves into a folder made in the batch", {"x/a.txt", "x/k/", "y.txt"},
       {{"x", 4, "c"}, {"a.txt", 8, "r"}, {"x/a.txt", 9, "r"}, {"k", 12, "r"},
        {"x/k", 13, "r"}, {"y.txt", 16, "cm"}},
       {"remove a.txt x/a.txt", "remove k x/k", "add x", "update y.txt"}},
      // Made, moved out and back in within one batch: each of the folder's
      // events is as new, yet the move into it is told once.
      {"moves into a folder made and moved in again", {"x/", "x/k/"},
       {{"x", 4, "c"}, {"x", 8, "r"}, {"x", 12, "r"}, {"k", 16, "r"}, {"x/k", 17, "r"}},
       {"remove k x/k", "add x", "update x", "update x"}},
      {"moves into a folder made and given a new letter case", {"X/d2/a.txt"},
       {{"x", 4, "c"}, {"x", 8, "r"}, {"X", 9, "r"}, {"d2", 12, "r"}, {"X/d2", 13, "r"}},
       {"remove d2 X/d2", "rename x X"}},
      // A folder moved in from outside the root is as new here as one made.
      {"moves into a folder moved in from outside", {"x/a.txt"},
       {{"x", 4, "r"}, {"a.txt", 8, "r"}, {"x/a.txt", 9, "r"}},
       {"remove a.txt x/a.txt", "add x"}},
      {"folder moved in without moves into it", {"x/", "b.txt"},
       {{"x", 4, "r"}, {"a.txt", 8, "r"}, {"b.txt", 9, "r"}},
       {"update x", "rename a.txt b.txt"}},
      {"folder made without moves into it", {"x/", "b.txt"},
       {{"x", 4, "c"}, {"a.txt", 8, "r"}, {"b.txt", 9, "r"}},
       {"update x", "rename a.txt b.txt"}},
      // Renamed on again before the batch ran: one rename or move from the
      // first name to the last, never a deletion of the first and a new item
      // at the last; where first and last differ in both folder and name, a
      // move on is followed alone.
      {"renamed twice", {"c/"}, {{"a", 8, "r"}, {"b", 9, "r"}, {"b", 12, "r"}, {"c", 13, "r"}},
       {"rename a c"}},
      {"renamed then moved", {"x/c.txt"},
       {{"a.txt", 8, "r"}, {"b.txt", 9, "r"}, {"b.txt", 12, "r"}, {"x/c.txt", 13, "r"}},
       {"del a.txt", "remove b.txt x/c.txt"}},
      {"renamed three times", {"d.txt"},
       {{"a.txt", 8, "r"}, {"b.txt", 9, "r"}, {"b.txt", 12, "r"}, {"c.txt", 13, "r"},
        {"c.txt", 16, "r"}, {"d.txt", 17, "r"}},
       {"rename a.txt d.txt"}},
      {"renamed twice and gone", {},
       {{"a.txt", 8, "r"}, {"b.txt", 9, "r"}, {"b.txt", 12, "r"}, {"c.txt", 13, "r"}},
       {"del a.txt", "del b.txt", "del b.txt", "del c.txt"}},
      {"renamed away and back", {"a.txt"},
       {{"a.txt", 8, "r"}, {"b.txt", 9, "r"}, {"b.txt", 12, "r"}, {"a.txt", 13, "r"}},
       {"update a.txt", "rename b.txt a.txt"}},
      {"renamed, then a new letter case", {"D2/"},
       {{"d3", 8, "r"}, {"d2", 9, "r"}, {"d2", 12, "r"}, {"D2", 13, "r"}}, {"rename d3 D2"}},
      // The folder above the new name renamed after: the folder above goes
      // first, then the rename under its new name; never a deletion of the
      // old name and a new folder.
      {"renamed, then the folder above given a new letter case", {"D2/d1/"},
       {{"d2/d2", 8, "r"}, {"d2/d1", 9, "r"}, {"d2", 12, "r"}, {"D2", 13, "r"}},
       {"rename d2 D2", "rename D2/d2 D2/d1"}},
      // A file changed in the folder before both renames: it went along with
      // them and was not deleted.
      {"changed, then its folder renamed and the folder above given a new letter case",
       {"D2/d1/c.txt"},
       {{"d2/d2/c.txt", 4, "m"}, {"d2/d2", 8, "r"}, {"d2/d1", 9, "r"}, {"d2", 12, "r"},
        {"D2", 13, "r"}},
       {"rename d2 D2", "rename D2/d2 D2/d1"}},
      // Removed and written again (a download replacing it), then its folder
      // renamed: it went along; only one that is not where the rename put it
      // was deleted.
      {"written again, then its folder renamed", {"d2/c.txt"},
       {{"d3/c.txt", 4, "cdm"}, {"d3", 8, "r"}, {"d2", 9, "r"}}, {"rename d3 d2"}},
      {"made and deleted, then its folder renamed", {"d2/"},
       {{"d3/c.txt", 4, "cdm"}, {"d3", 8, "r"}, {"d2", 9, "r"}},
       {"del d3/c.txt", "rename d3 d2"}},
      {"deleted, then its folder renamed", {"d2/c.txt"},
       {{"d3/c.txt", 4, "d"}, {"d3", 8, "r"}, {"d2", 9, "r"}}, {"del d3/c.txt", "rename d3 d2"}},
      // The folder's rename followed on to its last name before the file in
      // it was reached: the file's rename goes under that last name.
      {"file renamed in a folder given a new letter case, then a new name", {"d2/d2/c.txt"},
       {{"d1", 8, "r"}, {"D1", 10, "r"}, {"D1/d2/d.txt", 12, "r"}, {"D1/d2/c.txt", 13, "r"},
        {"D1", 16, "r"}, {"d2", 17, "r"}},
       {"rename d1 d2", "rename d2/d2/d.txt d2/d2/c.txt"}},
      // A file deleted or moved out of the root, then its folder renamed
      // after a rename inside it: that rename took the folder's rename
      // ahead, so the rows stand under the folder's new name by the time
      // the file's turn comes.
      {"moved out, then the folder renamed behind a rename in it", {"d2/b.txt"},
       {{"D3/a.txt", 8, "r"}, {"D3/b.txt", 9, "r"}, {"D3/e.txt", 12, "r"}, {"D3", 16, "r"},
        {"d2", 17, "r"}},
       {"rename D3 d2", "rename d2/a.txt d2/b.txt", "del d2/e.txt"}},
      {"deleted, then the folder above renamed behind a rename in it", {"y/g/b.txt"},
       {{"x/g/a.txt", 8, "r"}, {"x/g/b.txt", 9, "r"}, {"x/g/e.txt", 12, "d"}, {"x", 16, "r"},
        {"y", 17, "r"}},
       {"rename x y", "rename y/g/a.txt y/g/b.txt", "del y/g/e.txt"}},
      {"moved in, then the folder given a new name", {"y/a.txt"},
       {{"a.txt", 8, "r"}, {"x/a.txt", 9, "r"}, {"x", 12, "r"}, {"y", 13, "r"}},
       {"rename x y", "remove a.txt y/a.txt"}},
      {"moved twice", {"z/a.txt"},
       {{"x/a.txt", 8, "r"}, {"y/a.txt", 9, "r"}, {"y/a.txt", 12, "r"}, {"z/a.txt", 13, "r"}},
       {"remove x/a.txt z/a.txt"}},
      {"new letter case, then moved", {"d3/A.txt"},
       {{"a.txt", 8, "r"}, {"A.txt", 9, "r"}, {"A.txt", 12, "r"}, {"d3/A.txt", 13, "r"}},
       {"del a.txt", "remove A.txt d3/A.txt"}},
      {"downloaded, then renamed", {"b.txt"},
       {{"d.txt.nbcopy", 8, "r"}, {"d.txt", 9, "r"}, {"d.txt", 12, "r"}, {"b.txt", 13, "r"}},
       {"del d.txt.nbcopy", "rename d.txt b.txt"}},
      {"renamed, then moved out of the root", {},
       {{"a.txt", 8, "r"}, {"b.txt", 9, "r"}, {"b.txt", 12, "r"}},
       {"del a.txt", "del b.txt", "del b.txt"}},
      // A file deleted, then another renamed or moved onto its name: only
      // the rename tells of what is there now.
      {"deleted, then another renamed onto its name", {"b.txt"},
       {{"b.txt", 4, "d"}, {"e.txt", 8, "r"}, {"b.txt", 9, "r"}}, {"rename e.txt b.txt"}},
      {"changed, then another moved onto its name", {"b.txt"},
       {{"b.txt", 4, "m"}, {"x/b.txt", 8, "r"}, {"b.txt", 9, "r"}}, {"remove x/b.txt b.txt"}},
      {"deleted, another renamed onto its name and on", {"c.txt"},
       {{"b.txt", 4, "d"}, {"e.txt", 8, "r"}, {"b.txt", 9, "r"}, {"b.txt", 12, "r"},
        {"c.txt", 13, "r"}},
       {"del b.txt", "rename e.txt c.txt"}},
      // A move into a new folder followed on through two renames, the name
      // between them the old half of a creation numbered right after it
      // (the watcher never numbers so; the pairing rule allows it): a file
      // deleted in the moved folder before is told where the move took
      // the rows, not at the creation's name.
      {"moved into a new folder and renamed on past a half that pairs again", {"x/a/", "q"},
       {{"x", 4, "c"}, {"a/f", 8, "d"}, {"a", 12, "r"}, {"x/b", 13, "r"}, {"x/b", 16, "r"},
        {"x/c", 17, "r"}, {"q", 18, "c"}, {"x/c", 20, "r"}, {"x/a", 21, "r"}},
       {"remove a x/a", "add x", "del x/a/f", "update q"}},
      {"empty batch", {}, {}, {}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const char* path : c.existing) make(path);
    auto before = first_->calls().size();
    run(items(c.batch));
    const auto calls = first_->calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
              c.calls);
  }
  EXPECT_EQ(first_->calls(), second_->calls());
  EXPECT_TRUE(first_->lockErrors().empty());
  EXPECT_TRUE(second_->lockErrors().empty());
}

// The engine followed a server rename here and the user renamed the item
// again before the batch ran: the engine's rename is its own, the user's is
// told as the user's.
TEST_F(DirectoryhandlerTaskTest, RenameAfterTheEnginesOwnStaysTheUsers) {
  make("D2/");
  first_->addOwnMove("d1", "d2");
  run(items({{"d1", 8, "r"}, {"d2", 9, "r"}, {"d2", 12, "r"}, {"D2", 13, "r"}}));
  EXPECT_EQ(first_->calls(), (std::vector<std::string>{"del d1", "rename d2 D2"}));
  EXPECT_EQ(second_->calls(), first_->calls());
  EXPECT_TRUE(first_->lockErrors().empty());
}

TEST_F(DirectoryhandlerTaskTest, PairedNewHalfIsMarkedUsed) {
  make("b.txt");
  DirectoryhandlerTask task(handler_, items({{"a.txt", 8, "r"}, {"b.txt", 9, "r"}}));
  task.main();
  EXPECT_FALSE(task._array()[0].bUse);
  EXPECT_TRUE(task._array()[1].bUse);
}

TEST_F(DirectoryhandlerTaskTest, StoppedHandlerDropsTheBatch) {
  make("n.txt");
  handler_->stopMonitoring();
  run(items({{"n.txt", 8, "c"}}));
  EXPECT_TRUE(first_->calls().empty());
}

TEST_F(DirectoryhandlerTaskTest, ExitedManagerGetsNoEventOfABatchStillQueued) {
  make("n.txt");
  first_->exit();
  run(items({{"n.txt", 8, "c"}}));
  EXPECT_TRUE(first_->calls().empty());
  EXPECT_EQ(second_->calls(), std::vector<std::string>{"add n.txt"});
  EXPECT_FALSE(first_->locked());
}

TEST_F(DirectoryhandlerTaskTest, ExceptionEndsTheBatchUnlocksLogsAndAsksForARescan) {
  make("a.txt");
  make("b.txt");
  first_->throwOn("update a.txt");
  test::LogCapture log;
  run(items({{"a.txt", 8, "m"}, {"b.txt", 12, "m"}}));
  EXPECT_EQ(first_->calls(), std::vector<std::string>{"update a.txt"});
  EXPECT_TRUE(second_->calls().empty());
  EXPECT_FALSE(first_->locked());
  EXPECT_TRUE(first_->lockErrors().empty());
  EXPECT_EQ(first_->rescans(), 1);
  EXPECT_EQ(second_->rescans(), 1);
  ASSERT_EQ(log.errorLines().size(), 1u);
  EXPECT_NE(log.errorLines()[0].find("handler failed"), std::string::npos);
}

TEST_F(DirectoryhandlerTaskTest, ManagersAreAddedOnceAndRemoved) {
  handler_->AddManager(first_);
  EXPECT_EQ(handler_->_managerlist().size(), 2u);
  handler_->DelManager(first_.get());
  make("n.txt");
  run(items({{"n.txt", 8, "c"}}));
  EXPECT_TRUE(first_->calls().empty());
  EXPECT_EQ(second_->calls(), std::vector<std::string>{"add n.txt"});
}

}  // namespace
}  // namespace nb
