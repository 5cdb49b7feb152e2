/*
 * Sets up a test world with a fake server drive on one side, local folders on the other and the
 * process-wide sync engine between them. openSyncSession() points the shared stores at the user's
 * files, adds the libraries and starts SyncCenter; closeSyncSession() stops it all and waits for
 * late work, since the singletons live on into the next test. The fixture puts a manual clock, its
 * own network and counted scan pauses around that session. A test links folders before their
 * manager starts, changes either side, runs passes and then compares serverTree(), localTree() and
 * storeRows().
 */
#include "support/SyncWorld.h"

#include <fstream>
#include <ostream>
#include <sstream>
#include <system_error>
#include <thread>

#include <glib.h>
#include <sys/stat.h>

#include "api/session/UserData.h"
#include "foundation/sqlite/FMDatabase.h"
#include "foundation/sqlite/FMResultSet.h"
#include "foundation/text/StringHelpers.h"
#include "platform/OperationQueue.h"
#include "stores/cache/SyncCache.h"
#include "stores/catalogue/Mountsdb.h"
#include "stores/messages/MessageDb.h"
#include "stores/syncdb/Syncdb.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/MountCompare.h"
#include "sync/centre/SyncCenter.h"
#include "sync/centre/SyncManager.h"
#include "sync/local/Directoryhandler.h"
#include "sync/local/ScanPause.h"

namespace nb::test {

namespace fs = std::filesystem;

// Gives GoogleTest something readable to print when a comparison of trees fails.
std::ostream& operator<<(std::ostream& out, const TreeItem& item) {
  return out << (item.dir ? "dir" : "file " + item.filehash);
}

std::ostream& operator<<(std::ostream& out, const RowState& row) {
  return out << "status " << row.status << (row.dir ? " dir" : " file " + row.filehash);
}

void openSyncSession(FakeAppState& app, const fs::path& home, const FakeUser& user,
                     const std::string& token, const std::vector<FakeLibrary>& libraries) {
  UserData& data = UserData::shareUserData();
  data.setUserID(user.memberId);
  data.setUserToken(token);
  // The session's paths hang off the process's first HOME; a run of many
  // tests in one process needs the folder back.
  fs::create_directories(data.configPath());
  // And GLib's, where the Trash goes, in case a test took them away.
  fs::create_directories(g_get_home_dir());
  fs::create_directories(g_get_user_data_dir());
  // Store paths and libraries are in place before setinit() below starts the engine, which works
  // on these same stores.
  Mountsdb::shareMountsdb().setPath(data.getmountdb());
  TransPortDB::shareTransPortDB().setPath(data.gettransdb());
  SyncCache::shareSyncCache().setPath(data.getcache());
  for (const auto& library : libraries) {
    MountItem item;
    item.nMountID = library.mountId;
    item.nOrgID = library.orgId;
    item.strOrgName = library.orgName;
    item.nEntID = library.entId;
    item.strPropertys = library.property;
    item.strInfo = "{\"mount_id\":" + std::to_string(library.mountId) + "}";
    Mountsdb::shareMountsdb().addMount(item);
  }
  app.setFavoritesPath((home / "Favorites").string());
  fs::create_directories(home / "Sync");
  // With no coordinator thread, passes happen when a test calls runCoordinatorPass(), not at a
  // moment of their own.
  SyncCenter::shareSyncCenter().setinit(data.getMessageDb(), /*coordinatorThread=*/false);
}

void closeSyncSession() {
  SyncCenter& sync = SyncCenter::shareSyncCenter();
  // Taken before the exit, so that the handlers are still at hand for the wait below, even if the
  // engine drops them.
  const auto handlers = sync.handlerlist();
  sync.exit();
  sync.taskqueue().waitUntilAllOperationsAreFinished();
  // A batch of file events already applying when the session ended goes on
  // to its end. Late, it reopened the closed transfer store at the path the
  // next test was opening it anew, and that test found no tables in it.
  for (const auto& handler : handlers) handler->waitUntilIdle();
  UserData& user = UserData::shareUserData();
  Mountsdb::shareMountsdb().exit();
  TransPortDB& transfers = TransPortDB::shareTransPortDB();
  transfers.exit();
  // Whatever else writes late fails instead of opening the file again.
  if (const auto queue = transfers.dbQueue()) queue->setReopenAllowed(false);
  transfers.close();
  std::error_code ec;
  // The error code keeps a folder that is missing or cannot be removed from throwing during
  // teardown.
  fs::remove_all(user.getuserfolderpath(), ec);
  user.setUserToken({});
}

void SyncWorld::SetUp() {
  FakeDriveFixture::SetUp();
  // The clock, the network and the sleeper are in place before the session opens, so the engine
  // meets them from its first step.
  clockOverride_ = std::make_unique<ScopedClockOverride>(clock_);
  network_ = std::make_unique<ScopedNetwork>();
  // Scan pauses are counted instead of slept. The lambda holds its own copy of the pointer, not
  // the fixture.
  ScanPause::setSleeper([pauses = scanPauses_](std::chrono::milliseconds) { ++*pauses; });
  openSyncSession(*app_, home(), user_, token_, drive_->libraries());
}

void SyncWorld::TearDown() {
  // The session closes first: its queued work still runs to the end there and needs the network,
  // clock and sleeper taken away after it.
  closeSyncSession();
  network_.reset();
  ScanPause::setSleeper(nullptr);
  clockOverride_.reset();
  FakeDriveFixture::TearDown();
}

SyncCenter& SyncWorld::center() { return SyncCenter::shareSyncCenter(); }

void SyncWorld::putServerFile(const std::string& path, const std::string& bytes) {
  drive_->putFile(kMountId, path, bytes);
}

// The change is made in the name of member 99, as in the three methods below. A refused change
// fails the test but lets it run on.
void SyncWorld::addServerFolder(const std::string& path) {
  EXPECT_EQ(tree().addFolder(path, FakeMember{99, "someone else"}), FakeTreeError::None) << path;
}

void SyncWorld::removeServer(const std::string& path) {
  EXPECT_EQ(tree().remove(path, FakeMember{99, "someone else"}), FakeTreeError::None) << path;
}

void SyncWorld::renameServer(const std::string& path, const std::string& newname) {
  EXPECT_EQ(tree().rename(path, newname, FakeMember{99, "someone else"}), FakeTreeError::None)
      << path;
}

void SyncWorld::moveServer(const std::string& path, const std::string& targetFolder) {
  EXPECT_EQ(tree().move(path, targetFolder, FakeMember{99, "someone else"}), FakeTreeError::None)
      << path;
}

Tree SyncWorld::serverTree(const std::string& folder) {
  Tree result;
  const std::string base = FakeLibraryTree::normalize(folder);
  // A stack of folders still to list, so depth needs no recursion. A folder that cannot be listed
  // adds nothing, so a missing one gives an empty tree.
  std::vector<std::string> pending{base};
  while (!pending.empty()) {
    const std::string current = pending.back();
    pending.pop_back();
    for (const auto& entry : tree().list(current).value_or(std::vector<FakeEntry>{})) {
      // For base "Docs" the path "Docs/a/b.txt" loses its first 5 characters, slash included, and
      // becomes "a/b.txt". Keys relative to the folder make the result comparable with
      // localTree().
      const std::string relative = base.empty() ? entry.fullpath : entry.fullpath.substr(base.size() + 1);
      result[relative] = TreeItem{entry.dir, entry.dir ? "" : entry.filehash};
      if (entry.dir) pending.push_back(entry.fullpath);
    }
  }
  return result;
}

fs::path SyncWorld::local(const std::string& relative) const {
  // Absolute paths pass through unchanged; localTree() counts on that when it hands full paths to
  // readLocal().
  const fs::path path(relative);
  return path.is_absolute() ? path : localRoot() / path;
}

void SyncWorld::writeLocal(const std::string& relative, const std::string& bytes) {
  const fs::path path = local(relative);
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so the file is written out and closed by the end of this statement.
  // Existing content is replaced.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void SyncWorld::makeLocalFolder(const std::string& relative) { fs::create_directories(local(relative)); }

// Removes folders with all they hold; a path that is not there is no error.
void SyncWorld::removeLocal(const std::string& relative) {
  std::error_code ec;
  fs::remove_all(local(relative), ec);
}

// A file that is missing or cannot be opened reads as "", just like an empty one.
std::string SyncWorld::readLocal(const std::string& relative) const {
  std::ifstream in(local(relative), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

Tree SyncWorld::localTree(const std::string& folder) const {
  Tree result;
  const fs::path base = local(folder);
  std::error_code ec;
  // An error ends the walk without throwing: a missing folder gives an empty tree, and a failure
  // midway gives what was found so far.
  for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string relative = fs::relative(it->path(), base).string();
    if (it->is_directory()) {
      result[relative] = TreeItem{true, ""};
    } else {
      result[relative] = TreeItem{false, sha1HexDigest(readLocal(it->path().string()))};
    }
  }
  return result;
}

// Writes the link straight into the library's sync store and closes it again. False means that the
// store did not open or did not take the link.
bool linkSyncFolder(const std::string& webpath, const fs::path& folder, int64_t type,
                    int64_t mountId) {
  fs::create_directories(folder);
  auto store = Syncdb::initpath(SyncManager::getsyncdbpath(mountId));
  if (!store) return false;
  const bool added = store->add_link(LinkFolderNode{webpath, folder.string(), true, type});
  store->close();
  return added;
}

void SyncWorld::linkFolder(const std::string& webpath, const std::string& localFolder,
                           int64_t type, int64_t mountId) {
  // The link goes into the store behind the manager's back, so it has to be there before a manager
  // exists for the library.
  ASSERT_EQ(center().GetSyncManager(mountId), nullptr) << "link before the manager starts";
  ASSERT_TRUE(linkSyncFolder(webpath, local(localFolder), type, mountId));
}

MountItem SyncWorld::mountItem(int64_t mountId) {
  return Mountsdb::shareMountsdb().getMountByMountID(mountId);
}

std::shared_ptr<SyncManager> SyncWorld::manager(int64_t mountId) {
  return center().GetSyncManager(mountId);
}

Rows SyncWorld::storeRows(int64_t mountId) {
  Rows rows;
  const auto m = manager(mountId);
  // A library without a manager gives no rows, which looks the same as an empty table.
  if (!m) return rows;
  // Every row, deletion marks included.
  m->syncdb().inDatabase([&](FMDatabase& db) {
    const auto set = db.executeQuery("select * from SYNC");
    while (set && set->next()) {
      const SyncFileItem row = Syncdb::getSyncFileItemByFMResultSet(*set);
      rows[row.strWebPath] = RowState{row.nStatus, row.bDir, row.bDir ? "" : row.strFileHash};
    }
  });
  return rows;
}

// A pass may queue compares; waiting for them here means their results stand when this returns.
void SyncWorld::runCoordinatorPass() {
  EXPECT_TRUE(center().coordinatorPass());
  waitCompareQueue();
}

void SyncWorld::runCoordinatorPassAfter(std::chrono::seconds by) {
  // Moves the manual clock only, so hours may pass for the engine at no cost in real time.
  clock_->advance(by);
  runCoordinatorPass();
}

void SyncWorld::runComparePass(int64_t mountId) {
  const auto m = manager(mountId);
  ASSERT_TRUE(m) << "no manager for library " << mountId;
  // The exchange sets the flag and tells whether it was set before, so a compare is queued only if
  // none is marked as under way. Either way the wait below covers what is in the queue.
  if (!m->bInWork.exchange(true)) {
    center().taskqueue().addOperation(std::make_shared<MountCompare>(m, center()));
  }
  waitCompareQueue();
}

// Measures real time, not the manual clock, for work on other threads. The condition is tried
// before the limit is checked, so it is asked at least once.
bool SyncWorld::eventually(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

namespace {

// What stands in the linked trees: a change to anything in them (written,
// made, removed, renamed, attributes) changes it.
std::vector<std::string> treeStamps(const std::vector<std::shared_ptr<Directoryhandler>>& roots) {
  std::vector<std::string> stamps;
  const auto stamp = [&stamps](const fs::path& path) {
    struct stat st {};
    // lstat() stamps a symbolic link itself, not its target. An entry gone since it was listed is
    // left out, which already makes the list differ.
    if (::lstat(path.c_str(), &st) != 0) return;
    std::ostringstream out;
    // The zero byte cannot occur in a path, so path and numbers never run together. The change
    // time also catches new attributes and a rewrite of equal size whose modification time was set
    // back.
    out << path.string() << '\0' << st.st_ino << ' ' << st.st_mode << ' ' << st.st_size << ' '
        << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec << ' ' << st.st_ctim.tv_sec << '.'
        << st.st_ctim.tv_nsec;
    stamps.push_back(out.str());
  };
  for (const auto& handler : roots) {
    const fs::path root = handler->_srcPath();
    stamp(root);
    std::error_code ec;
    const auto options = fs::directory_options::skip_permission_denied;
    for (fs::recursive_directory_iterator it(root, options, ec), end; !ec && it != end;
         it.increment(ec)) {
      stamp(it->path());
    }
  }
  return stamps;
}

}  // namespace

void SyncWorld::settleLocalEvents() {
  // A round: what stands now, then every event of it and of all before
  // handed out and applied, and the jobs the engine queued meanwhile done
  // (a folder's add scan, a reset of file rights, which writes). A tree
  // unchanged over the round leaves nothing unreported; a change (one the
  // batches or jobs made, or a transfer's) needs another round.
  constexpr int kRounds = 100;
  const auto jobs = app().taskQueue();
  for (int round = 0; round < kRounds; ++round) {
    // Fetched anew each round, but one copy serves both stamps of a round, so that they cover the
    // same roots.
    const auto handlers = center().handlerlist();
    const auto before = treeStamps(handlers);
    for (const auto& handler : handlers) {
      if (!handler->watcher().waitUntilQuiet()) {
        ADD_FAILURE() << "the watcher of " << handler->_srcPath() << " never went quiet";
        return;
      }
    }
    for (const auto& handler : handlers) handler->waitUntilIdle();
    jobs->waitUntilAllOperationsAreFinished();
    // If a job writes a file in round 0, the stamps differ and round 1 handles its event; with
    // nothing more written, round 1 ends here.
    if (treeStamps(handlers) == before) return;
  }
  ADD_FAILURE() << "the linked trees kept changing for " << kRounds << " rounds";
}

void SyncWorld::stopWatching(const std::string& localFolder, int64_t mountId) {
  // Taken first, so that a handler which stopWatch() drops is still waited for and its last batch
  // is applied.
  const auto handlers = center().handlerlist();
  center().stopWatch(local(localFolder).string(), manager(mountId));
  for (const auto& handler : handlers) handler->waitUntilIdle();
}

void SyncWorld::waitCompareQueue() { center().taskqueue().waitUntilAllOperationsAreFinished(); }

}  // namespace nb::test
