#include "platform/FolderWatcher.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace nb::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void writeFile(const fs::path& path, const std::string& text = "x") {
  std::ofstream(path) << text;
}

// Starts a watcher on a fresh folder and records what it reports.
class FolderWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = test::makeTempDir("nbwatch");
    root_ = base_ / "root";
    fs::create_directories(root_);
  }
  void TearDown() override {
    watcher_.reset();
    fs::remove_all(base_);
  }

  void startWatcher(FolderWatcher::Options options = {}) {
    watcher_ = std::make_unique<FolderWatcher>(
        root_.string() + "/",
        [this](std::vector<HandlerItem> batch) {
          std::lock_guard lock(mutex_);
          batches_.push_back(std::move(batch));
          changed_.notify_all();
        },
        [this] {
          std::lock_guard lock(mutex_);
          ++rescans_;
          changed_.notify_all();
        },
        std::move(options));
    ASSERT_TRUE(watcher_->start());
    ASSERT_TRUE(watcher_->waitUntilWatching());
  }

  // Waits until `done` holds for every item reported so far.
  bool waitFor(const std::function<bool(const std::vector<HandlerItem>&)>& done,
               std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(itemsLocked()); });
  }
  bool waitForPath(const fs::path& path) {
    return waitFor([&](const auto& items) { return find(items, path) != nullptr; });
  }

  std::vector<HandlerItem> items() {
    std::lock_guard lock(mutex_);
    return itemsLocked();
  }
  void forgetItems() {
    std::lock_guard lock(mutex_);
    batches_.clear();
  }
  int rescans() {
    std::lock_guard lock(mutex_);
    return rescans_;
  }
  bool waitForRescans(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return rescans_ >= count; });
  }

  // For use inside waitFor's predicate, which runs under the lock.
  int rescansUnlocked() const { return rescans_; }

  static const HandlerItem* find(const std::vector<HandlerItem>& items, const fs::path& path) {
    for (const auto& item : items) {
      if (item.path == path.string()) return &item;
    }
    return nullptr;
  }

  fs::path base_;
  fs::path root_;
  std::unique_ptr<FolderWatcher> watcher_;

 private:
  std::vector<HandlerItem> itemsLocked() const {
    std::vector<HandlerItem> all;
    for (const auto& batch : batches_) all.insert(all.end(), batch.begin(), batch.end());
    return all;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<HandlerItem>> batches_;
  int rescans_ = 0;
};

TEST_F(FolderWatcherTest, FileLifeGivesFlagsPathsAndIds) {
  startWatcher();
  writeFile(root_ / "a.txt");
  ASSERT_TRUE(waitForPath(root_ / "a.txt"));
  const HandlerItem created = *find(items(), root_ / "a.txt");
  EXPECT_TRUE(created.bCreate);
  EXPECT_TRUE(created.bModify);
  EXPECT_EQ(created.type, 0);
  EXPECT_EQ(created.itemid % 4, 0);

  struct stat before {};
  ASSERT_EQ(::stat((root_ / "a.txt").c_str(), &before), 0);
  fs::rename(root_ / "a.txt", root_ / "b.txt");
  ASSERT_TRUE(waitForPath(root_ / "b.txt"));
  fs::remove(root_ / "b.txt");
  ASSERT_TRUE(waitFor([&](const auto& all) {
    return std::count_if(all.begin(), all.end(), [&](const HandlerItem& i) {
      return i.path == (root_ / "b.txt").string() && i.bRemove;
    }) == 1;
  }));

  // Robust to a write split over two batches: look at the move alone.
  std::vector<HandlerItem> moves;
  for (const auto& item : items()) {
    EXPECT_FALSE(item.bUse);
    if (item.bRename) moves.push_back(item);
    if (item.bRemove) {
      EXPECT_EQ(item.path, (root_ / "b.txt").string());
      EXPECT_FALSE(item.seen) << "nothing stood there to see";
    }
  }
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].path, (root_ / "a.txt").string());
  EXPECT_EQ(moves[1].path, (root_ / "b.txt").string());
  EXPECT_EQ(moves[1].itemid, moves[0].itemid + 1);
  // What the watcher saw of the file when it read the new half.
  ASSERT_TRUE(moves[1].seen);
  EXPECT_EQ(moves[1].seen->inode, before.st_ino);
  EXPECT_EQ(moves[1].seen->size, static_cast<uint64_t>(before.st_size));
  EXPECT_EQ(moves[1].seen->modifiedNs,
            static_cast<int64_t>(before.st_mtim.tv_sec) * 1'000'000'000 + before.st_mtim.tv_nsec);
}

TEST_F(FolderWatcherTest, MovesPairOnlyTheirTwoHalves) {
  fs::create_directories(root_ / "x");
  fs::create_directories(root_ / "y");
  writeFile(root_ / "x" / "a.txt");
  writeFile(root_ / "Report.doc");
  startWatcher();
  fs::rename(root_ / "x" / "a.txt", root_ / "y" / "a.txt");
  fs::rename(root_ / "Report.doc", root_ / "report.doc");
  writeFile(root_ / "one.txt");
  writeFile(root_ / "two.txt");
  ASSERT_TRUE(waitForPath(root_ / "two.txt"));

  const auto all = items();
  ASSERT_GE(all.size(), 6u);
  EXPECT_EQ(all[0].path, (root_ / "x" / "a.txt").string());
  EXPECT_EQ(all[1].path, (root_ / "y" / "a.txt").string());
  EXPECT_EQ(all[1].itemid, all[0].itemid + 1);
  EXPECT_EQ(all[2].path, (root_ / "Report.doc").string());
  EXPECT_EQ(all[3].path, (root_ / "report.doc").string());
  EXPECT_EQ(all[3].itemid, all[2].itemid + 1);
  // Two plain creations are never neighbours, so no decoding pairs them.
  const HandlerItem* one = find(all, root_ / "one.txt");
  const HandlerItem* two = find(all, root_ / "two.txt");
  EXPECT_TRUE(one->bCreate && two->bCreate);
  EXPECT_GT(two->itemid, one->itemid);
  EXPECT_EQ((two->itemid - one->itemid) % 4, 0);
}

TEST_F(FolderWatcherTest, NewFolderIsWatchedWithItsSubtree) {
  startWatcher();
  // Made faster than the watcher can add its watch.
  fs::create_directories(root_ / "n" / "a" / "b");
  writeFile(root_ / "n" / "a" / "b" / "early.txt");
  ASSERT_TRUE(waitForPath(root_ / "n"));
  EXPECT_EQ(find(items(), root_ / "n")->type, 1);
  EXPECT_TRUE(find(items(), root_ / "n")->bCreate);

  // A folder with content made outside and moved in.
  fs::create_directories(base_ / "outside" / "deep");
  fs::rename(base_ / "outside", root_ / "moved");
  ASSERT_TRUE(waitForPath(root_ / "moved"));
  EXPECT_TRUE(find(items(), root_ / "moved")->bRename);

  writeFile(root_ / "n" / "a" / "b" / "late.txt");
  writeFile(root_ / "moved" / "deep" / "late.txt");
  EXPECT_TRUE(waitForPath(root_ / "n" / "a" / "b" / "late.txt"));
  EXPECT_TRUE(waitForPath(root_ / "moved" / "deep" / "late.txt"));
}

TEST_F(FolderWatcherTest, RenamedFolderReportsItsNewPaths) {
  fs::create_directories(root_ / "d" / "sub");
  startWatcher();
  fs::rename(root_ / "d", root_ / "e");
  writeFile(root_ / "e" / "sub" / "f.txt");
  ASSERT_TRUE(waitForPath(root_ / "e" / "sub" / "f.txt"));

  // Moved out of the tree: its watches go, nothing below it is reported.
  fs::rename(root_ / "e", base_ / "gone");
  writeFile(root_ / "moved-out.txt");
  ASSERT_TRUE(waitForPath(root_ / "moved-out.txt"));
  writeFile(base_ / "gone" / "sub" / "g.txt");
  writeFile(root_ / "marker.txt");
  ASSERT_TRUE(waitForPath(root_ / "marker.txt"));
  for (const auto& item : items()) {
    EXPECT_EQ(item.path.find("g.txt"), std::string::npos) << item.path;
  }
}

// A folder moved out of the tree, and a folder at its path again within the
// same batch of events: another one made there, or the same one moved back.
// The folder standing there keeps its watches once the batch is out; only
// those of the folder that left end.
TEST_F(FolderWatcherTest, FolderAtThePathOfOneMovedAwayStaysWatched) {
  struct Case {
    std::string name;
    bool movedBack;
  };
  const std::vector<Case> cases = {{"made", false}, {"back", true}};
  for (const Case& c : cases) fs::create_directories(root_ / c.name / "d1" / "D3");
  auto acted = std::make_shared<std::set<std::string>>();
  FolderWatcher::Options options;
  // At a last watch of the first walk, before any event is read: every
  // change here lands in the first batch.
  options.addWatch = [=, root = root_, base = base_](int fd, const std::string& path,
                                                     uint32_t mask) {
    const int wd = ::inotify_add_watch(fd, path.c_str(), mask);
    for (const Case& c : cases) {
      const fs::path folder = root / c.name / "d1";
      if (path != (folder / "D3").string() || !acted->insert(c.name).second) continue;
      fs::rename(folder, base / c.name);
      if (c.movedBack) {
        fs::rename(base / c.name, folder);
      } else {
        fs::create_directories(folder / "D3");
      }
    }
    return wd;
  };
  startWatcher(std::move(options));
  ASSERT_EQ(acted->size(), cases.size());
  ASSERT_TRUE(waitFor([&](const auto& all) {
    return find(all, root_ / "made" / "d1") && find(all, root_ / "back" / "d1");
  }));

  writeFile(base_ / "made" / "D3" / "outside.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(root_ / c.name / "d1" / "D3" / "B.txt");
    EXPECT_TRUE(waitForPath(root_ / c.name / "d1" / "D3" / "B.txt"));
  }
  for (const auto& item : items()) {
    EXPECT_EQ(item.path.find("outside.txt"), std::string::npos) << item.path;
  }
}

// Sign-out stops every watcher and waits for its thread: a first walk of a
// large tree ends at the stop, not when every folder is watched.
TEST_F(FolderWatcherTest, AStopDuringTheFirstWalkEndsIt) {
  for (int i = 0; i < 40; ++i) fs::create_directories(root_ / ("d" + std::to_string(i)));
  std::atomic<int> watched{0};
  FolderWatcher* self = nullptr;
  FolderWatcher::Options options;
  options.addWatch = [&](int fd, const std::string& path, uint32_t mask) {
    // The stop comes while the walk is under way: here from the walk's own
    // thread, which stop() does not wait for.
    if (++watched == 3) self->stop();
    return ::inotify_add_watch(fd, path.c_str(), mask);
  };
  FolderWatcher watcher(root_.string(), [](std::vector<HandlerItem>) {}, [] {}, std::move(options));
  self = &watcher;
  ASSERT_TRUE(watcher.start());
  watcher.stop();
  EXPECT_LE(watched, 3);
}

// A folder made and renamed (a new letter case, say) before the watcher
// read its creation is gone from its first name when the watch is added:
// the watch comes at the new name, or nothing made in it is ever seen.
TEST_F(FolderWatcherTest, FolderRenamedBeforeItsWatchIsWatchedAtItsNewName) {
  FolderWatcher::Options options;
  options.addWatch = [](int fd, const std::string& path, uint32_t mask) {
    if (path.ends_with("/made")) {
      errno = ENOENT;
      return -1;
    }
    return ::inotify_add_watch(fd, path.c_str(), mask);
  };
  startWatcher(std::move(options));
  fs::create_directory(root_ / "made");
  ASSERT_TRUE(waitForPath(root_ / "made"));
  fs::rename(root_ / "made", root_ / "Made");
  ASSERT_TRUE(waitForPath(root_ / "Made"));
  fs::create_directory(root_ / "Made" / "sub");
  writeFile(root_ / "Made" / "f.txt");
  EXPECT_TRUE(waitForPath(root_ / "Made" / "f.txt"));
  writeFile(root_ / "Made" / "sub" / "g.txt");
  EXPECT_TRUE(waitForPath(root_ / "Made" / "sub" / "g.txt"));
}

// A folder made inside another that is renamed before the watcher read the
// making is gone from its path when its watch is to be added; the rename of
// the folder above, read after, carries it along. Without its watch there,
// nothing later made in it or moved into it is ever reported.
TEST_F(FolderWatcherTest, FolderMadeInARenamedFolderIsWatchedWhereTheRenamePutIt) {
  fs::create_directory(root_ / "D2");
  const fs::path outer = root_ / "D2";
  const fs::path renamed = root_ / "d3";
  FolderWatcher::Options options;
  options.addWatch = [outer, renamed](int fd, const std::string& path, uint32_t mask) {
    // The user renames the folder above just before the watch goes on.
    if (path == (outer / "d2").string() && fs::exists(outer)) fs::rename(outer, renamed);
    return ::inotify_add_watch(fd, path.c_str(), mask);
  };
  writeFile(root_ / "a.txt");
  startWatcher(std::move(options));
  fs::create_directory(outer / "d2");
  ASSERT_TRUE(waitForPath(renamed));

  fs::rename(root_ / "a.txt", renamed / "d2" / "a.txt");
  ASSERT_TRUE(waitForPath(renamed / "d2" / "a.txt"));
  writeFile(renamed / "d2" / "b.txt");
  EXPECT_TRUE(waitForPath(renamed / "d2" / "b.txt"));
}

TEST_F(FolderWatcherTest, SkipsDsStoreAndAttributeChanges) {
  writeFile(root_ / "keep.txt");
  startWatcher();
  writeFile(root_ / ".DS_Store");
  fs::permissions(root_ / "keep.txt", fs::perms::owner_read | fs::perms::owner_write);
  writeFile(root_ / "marker.txt");
  ASSERT_TRUE(waitForPath(root_ / "marker.txt"));
  const auto all = items();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].path, (root_ / "marker.txt").string());
}

TEST_F(FolderWatcherTest, AttributeChangesAreModificationsWhenAskedFor) {
  writeFile(root_ / "touched.txt");
  FolderWatcher::Options options;
  options.attributeChanges = true;
  startWatcher(std::move(options));
  const auto when = fs::last_write_time(root_ / "touched.txt") - std::chrono::hours(1);
  fs::last_write_time(root_ / "touched.txt", when);
  ASSERT_TRUE(waitForPath(root_ / "touched.txt"));
  const HandlerItem item = *find(items(), root_ / "touched.txt");
  EXPECT_TRUE(item.bModify);
  EXPECT_FALSE(item.bCreate || item.bRemove || item.bRename);
}

TEST_F(FolderWatcherTest, DeletedRootGivesOneRootItem) {
  writeFile(root_ / "a.txt");
  startWatcher();
  fs::remove_all(root_);
  ASSERT_TRUE(waitForPath(root_));
  const HandlerItem root = *find(items(), root_);
  EXPECT_TRUE(root.bRemove);
  EXPECT_EQ(root.path.back(), 't');  // ".../root", no trailing "/"
}

// A linked folder reached through a symbolic link: the folder it names is
// watched, and events name paths under the root as it was given.
TEST_F(FolderWatcherTest, RootThatIsALinkWatchesTheFolderItNames) {
  const fs::path target = base_ / "target";
  fs::create_directories(target / "sub");
  fs::remove_all(root_);
  fs::create_directory_symlink(target, root_);
  startWatcher();
  EXPECT_FALSE(watcher_->lacksWatches());
  writeFile(target / "a.txt");
  writeFile(target / "sub" / "b.txt");
  EXPECT_TRUE(waitForPath(root_ / "a.txt"));
  EXPECT_TRUE(waitForPath(root_ / "sub" / "b.txt"));
}

// A root that is missing when the watcher starts is an error: the watcher
// lacks watches, so the folder is rescanned until it can be watched, and
// it is watched once it is there.
TEST_F(FolderWatcherTest, MissingRootLacksWatchesUntilItAppears) {
  fs::remove_all(root_);
  test::LogCapture log;
  startWatcher();
  ASSERT_TRUE(waitForRescans(1));
  EXPECT_TRUE(watcher_->lacksWatches());
  EXPECT_EQ(log.errorLines().size(), 1u);
  EXPECT_FALSE(watcher_->retryWatches());

  fs::create_directories(root_);
  EXPECT_TRUE(watcher_->retryWatches());
  EXPECT_FALSE(watcher_->lacksWatches());
  writeFile(root_ / "a.txt");
  EXPECT_TRUE(waitForPath(root_ / "a.txt"));
}

// A new folder with the selection moved into it ("mkdir x && mv a b x/"):
// the moves happen before the folder's watch is in place, so the kernel
// reports only their old halves. The items found in the new folder are
// their new halves, and the moves stay moves.
TEST_F(FolderWatcherTest, MovesIntoAFolderMadeAMomentBeforeStayMoves) {
  writeFile(root_ / "a.txt");
  writeFile(root_ / "b.txt");
  fs::create_directories(root_ / "keep");
  const fs::path fresh = root_ / "x";
  FolderWatcher::Options options;
  options.addWatch = [fresh, this](int fd, const std::string& path, uint32_t mask) {
    if (path == fresh.string()) {
      for (const char* name : {"a.txt", "b.txt", "keep"}) fs::rename(root_ / name, fresh / name);
      writeFile(fresh / "new.txt");
    }
    return ::inotify_add_watch(fd, path.c_str(), mask);
  };
  startWatcher(std::move(options));
  fs::create_directories(fresh);
  ASSERT_TRUE(waitFor([&](const auto& all) {
    return find(all, fresh / "a.txt") && find(all, fresh / "b.txt") && find(all, fresh / "keep");
  }));
  const std::vector<HandlerItem> all = items();
  for (const char* name : {"a.txt", "b.txt", "keep"}) {
    SCOPED_TRACE(name);
    const HandlerItem* from = find(all, root_ / name);
    const HandlerItem* to = find(all, fresh / name);
    ASSERT_TRUE(from && to);
    EXPECT_TRUE(from->bRename && to->bRename);
    EXPECT_EQ(to->itemid, from->itemid + 1);
  }
  EXPECT_EQ(find(all, fresh / "keep")->type, 1);
  // Made there, not moved: the scan of the new folder finds it.
  EXPECT_EQ(find(all, fresh / "new.txt"), nullptr);
}

// What a new folder held before its watch had no event of its own (a file
// written into a folder the moment it was made): asked for, the walk that
// placed the watch reports each such item as found, after the folder's own
// item, while moves into the folder in that moment still stay moves.
TEST_F(FolderWatcherTest, ItemsInANewFolderBeforeItsWatchAreReportedAsFound) {
  writeFile(root_ / "a.txt");
  const fs::path fresh = root_ / "x";
  FolderWatcher::Options options;
  options.reportFound = true;
  options.addWatch = [fresh, this](int fd, const std::string& path, uint32_t mask) {
    if (path == fresh.string()) {
      fs::rename(root_ / "a.txt", fresh / "a.txt");
      writeFile(fresh / "new.txt");
      fs::create_directories(fresh / "sub");
      writeFile(fresh / "sub" / "deep.txt");
    }
    return ::inotify_add_watch(fd, path.c_str(), mask);
  };
  startWatcher(std::move(options));
  fs::create_directories(fresh);
  ASSERT_TRUE(waitFor([&](const auto& all) { return find(all, fresh / "sub" / "deep.txt"); }));
  ASSERT_TRUE(waitForPath(fresh / "a.txt"));
  const std::vector<HandlerItem> all = items();
  const auto at = [&](const fs::path& path) {
    return std::find_if(all.begin(), all.end(), [&](const auto& i) { return i.path == path; }) -
           all.begin();
  };
  const struct {
    fs::path path;
    int64_t type;
  } found[] = {{fresh / "new.txt", 0}, {fresh / "sub", 1}, {fresh / "sub" / "deep.txt", 0}};
  for (const auto& f : found) {
    SCOPED_TRACE(f.path);
    const HandlerItem* item = find(all, f.path);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->bFound);
    EXPECT_FALSE(item->bCreate || item->bModify || item->bRemove || item->bRename);
    EXPECT_EQ(item->type, f.type);
    EXPECT_LT(at(fresh), at(f.path));
  }
  EXPECT_LT(at(fresh / "sub"), at(fresh / "sub" / "deep.txt"));
  // The move keeps its new half, paired with the old one.
  const HandlerItem* from = find(all, root_ / "a.txt");
  ASSERT_NE(from, nullptr);
  const auto to = std::find_if(all.begin(), all.end(), [&](const auto& i) {
    return i.path == (fresh / "a.txt").string() && i.bRename;
  });
  ASSERT_NE(to, all.end());
  EXPECT_EQ(to->itemid, from->itemid + 1);
}

// "mkdir -p x/y && mv a x/y/" as fast as a shell runs it: the folders below
// the new one are filled before any of them has its watch, so the kernel
// reports only the move's old half. Run ten times, not once: most runs
// place the watches late, and each one must keep its move.
TEST_F(FolderWatcherTest, MovesIntoFoldersNestedInANewFolderStayMoves) {
  startWatcher();
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const std::string n = std::to_string(round);
    const fs::path from = root_ / ("a" + n + ".txt");
    const fs::path fresh = root_ / ("x" + n);
    const fs::path deep = round % 2 == 0 ? fresh / "y" : fresh / "y" / "z";
    writeFile(from);
    ASSERT_TRUE(watcher_->waitUntilQuiet());
    fs::create_directories(deep);
    fs::rename(from, deep / from.filename());
    ASSERT_TRUE(watcher_->waitUntilQuiet());
    const std::vector<HandlerItem> all = items();
    const auto renamed = [&](const fs::path& path) {
      return std::find_if(all.begin(), all.end(), [&](const HandlerItem& i) {
        return i.bRename && i.path == path.string();
      });
    };
    const auto oldHalf = renamed(from);
    const auto newHalf = renamed(deep / from.filename());
    ASSERT_NE(oldHalf, all.end());
    ASSERT_NE(newHalf, all.end());
    EXPECT_EQ(newHalf->itemid, oldHalf->itemid + 1);
  }
}

// A folder moved in from outside the tree has no watches to carry along:
// a move into it (or into a folder below) before its watch is in place is
// found as in a folder made there.
TEST_F(FolderWatcherTest, MovesIntoAFolderMovedInAMomentBeforeStayMoves) {
  writeFile(root_ / "a.txt");
  const fs::path outside = base_ / "x";
  const fs::path fresh = root_ / "x";
  fs::create_directories(outside / "y");
  FolderWatcher::Options options;
  options.addWatch = [fresh, this](int fd, const std::string& path, uint32_t mask) {
    if (path == fresh.string()) fs::rename(root_ / "a.txt", fresh / "y" / "a.txt");
    return ::inotify_add_watch(fd, path.c_str(), mask);
  };
  startWatcher(std::move(options));
  fs::rename(outside, fresh);
  ASSERT_TRUE(watcher_->waitUntilQuiet());
  const std::vector<HandlerItem> all = items();
  const HandlerItem* from = find(all, root_ / "a.txt");
  const HandlerItem* to = find(all, fresh / "y" / "a.txt");
  ASSERT_TRUE(from && to);
  EXPECT_TRUE(from->bRename && to->bRename);
  EXPECT_EQ(to->itemid, from->itemid + 1);
}

// Moves into a new folder told by names alone can match the wrong item: a
// name held by two found items, or by two old halves, pairs none, and each
// move is then a deletion and a new item, with no item put in another's place.
TEST_F(FolderWatcherTest, MovesIntoANewFolderWhoseNameMatchesTwiceStayUnpaired) {
  const fs::path fresh = root_ / "x";
  const struct {
    const char* what;
    std::vector<std::pair<fs::path, fs::path>> moves;  // made before the watch
    std::vector<fs::path> written;                     // likewise
  } cases[] = {
      {"two found items", {{root_ / "a.txt", fresh / "a.txt"}}, {fresh / "y" / "a.txt"}},
      {"two old halves",
       {{root_ / "p" / "a.txt", fresh / "a.txt"}, {root_ / "q" / "a.txt", base_ / "a.txt"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    watcher_.reset();
    forgetItems();
    fs::remove_all(root_);
    fs::remove(base_ / "a.txt");
    fs::create_directories(root_);
    for (const auto& [from, to] : c.moves) {
      fs::create_directories(from.parent_path());
      writeFile(from);
    }
    FolderWatcher::Options options;
    options.addWatch = [&](int fd, const std::string& path, uint32_t mask) {
      if (path == fresh.string()) {
        for (const auto& [from, to] : c.moves) fs::rename(from, to);
        for (const auto& file : c.written) {
          fs::create_directories(file.parent_path());
          writeFile(file);
        }
      }
      return ::inotify_add_watch(fd, path.c_str(), mask);
    };
    startWatcher(std::move(options));
    fs::create_directories(fresh);
    ASSERT_TRUE(watcher_->waitUntilQuiet());
    const std::vector<HandlerItem> all = items();
    for (const auto& [from, to] : c.moves) {
      const HandlerItem* oldHalf = find(all, from);
      ASSERT_NE(oldHalf, nullptr);
      EXPECT_TRUE(oldHalf->bRename);
    }
    for (const auto& item : all) {
      EXPECT_FALSE(item.bRename && item.path.starts_with(fresh.string())) << item.path;
    }
  }
}

TEST_F(FolderWatcherTest, OverflowAsksForARescan) {
  startWatcher();
  watcher_->simulateOverflow();
  ASSERT_TRUE(waitForRescans(1));
  fs::create_directories(root_ / "after");
  ASSERT_TRUE(waitForPath(root_ / "after"));
  writeFile(root_ / "after" / "f.txt");
  EXPECT_TRUE(waitForPath(root_ / "after" / "f.txt"));
  EXPECT_FALSE(watcher_->lacksWatches());
}

// Tests that drive a watcher wait for its batches instead of sleeping past
// the latency: whatever changed before the wait was handed out when it ends.
TEST_F(FolderWatcherTest, WaitUntilQuietEndsOnlyOnceEveryEarlierChangeWasHandedOut) {
  FolderWatcher::Options options;
  options.latency = 300ms;  // far longer than the changes below take
  startWatcher(std::move(options));
  EXPECT_TRUE(watcher_->waitUntilQuiet());  // nothing happened: no wait
  writeFile(root_ / "a.txt");
  fs::create_directories(root_ / "d");
  fs::rename(root_ / "a.txt", root_ / "b.txt");
  writeFile(root_ / "c.txt");
  ASSERT_TRUE(watcher_->waitUntilQuiet());
  const auto all = items();
  for (const fs::path& path : {root_ / "a.txt", root_ / "d", root_ / "b.txt", root_ / "c.txt"}) {
    EXPECT_NE(find(all, path), nullptr) << path;
  }
  watcher_->simulateOverflow();
  ASSERT_TRUE(watcher_->waitUntilQuiet());
  EXPECT_EQ(rescans(), 1);
}

TEST_F(FolderWatcherTest, WatchLimitIsLoggedOnceAndRescansUntilWatched) {
  fs::create_directories(root_ / "big" / "one");
  fs::create_directories(root_ / "big" / "two");
  auto refuse = std::make_shared<std::atomic<bool>>(true);
  FolderWatcher::Options options;
  options.addWatch = [refuse](int fd, const std::string& path, uint32_t mask) {
    if (*refuse && path.find("/big/") != std::string::npos) {
      errno = ENOSPC;
      return -1;
    }
    return ::inotify_add_watch(fd, path.c_str(), mask);
  };
  test::LogCapture log;
  startWatcher(std::move(options));
  ASSERT_TRUE(waitForRescans(1));
  EXPECT_TRUE(watcher_->lacksWatches());
  fs::create_directories(root_ / "big" / "three");
  ASSERT_TRUE(waitForRescans(2));
  EXPECT_FALSE(watcher_->retryWatches());
  EXPECT_EQ(log.errorLines().size(), 1u);
  EXPECT_NE(log.text().find("max_user_watches"), std::string::npos);

  *refuse = false;
  EXPECT_TRUE(watcher_->retryWatches());
  writeFile(root_ / "big" / "one" / "f.txt");
  EXPECT_TRUE(waitForPath(root_ / "big" / "one" / "f.txt"));
}

TEST_F(FolderWatcherTest, TwentyThousandFilesAreAllAccountedFor) {
  startWatcher();
  constexpr int kFiles = 20'000;
  for (int i = 0; i < kFiles; ++i) writeFile(root_ / ("f" + std::to_string(i)), "");
  writeFile(root_ / "last");
  // Either every file was reported, or the watcher asked for the rescan
  // that finds them.
  const bool done = waitFor(
      [&](const auto& all) {
        if (rescansUnlocked() > 0) return true;
        std::set<std::string> seen;
        for (const auto& item : all) seen.insert(item.path);
        return seen.size() >= kFiles + 1;
      },
      120s);
  EXPECT_TRUE(done);
  // No two items of the flood are numbered as the halves of a move.
  const auto all = items();
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].itemid % 4, 0) << all[i].path;
}

}  // namespace
}  // namespace nb::platform
