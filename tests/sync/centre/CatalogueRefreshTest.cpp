/*
 * Checks how a coordinator pass brings the stored catalogue, the managers, the library folders and
 * the page events into line with the lists the fake service answers. A test stores its starting
 * libraries, sets the server's lists, runs a pass and compares; refreshNow() makes a later pass
 * fetch the lists again. The route handlers and the test share those lists under one mutex. The
 * gate can hold a library answer back, so that a sign-out falls in the middle of a pass.
 */
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/models/MountItem.h"
#include "api/session/UserData.h"
#include "foundation/json/Json.h"
#include "stores/catalogue/Mountsdb.h"
#include "sync/centre/SyncCenter.h"
#include "sync/centre/SyncManager.h"
#include "sync/local/Directoryhandler.h"
#include "support/SyncWorld.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

// Holds the library list answer until the test opens it.
class Gate {
 public:
  // Clears reached_ as well, so that waitReached() waits for a request made after this call and
  // not for one that went through earlier.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    reached_ = false;
  }
  void open() {
    std::lock_guard lock(mutex_);
    closed_ = false;
    cv_.notify_all();
  }
  // Reports the arrival before waiting, so the test can act while the answer is held. An open gate
  // lets the caller straight through.
  void pass() {
    std::unique_lock lock(mutex_);
    reached_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !closed_; });
  }
  void waitReached() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return reached_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool closed_ = false;
  bool reached_ = false;
};

// The server's enterprise and library lists are set by each test; the
// catalogue starts with the libraries the test stores.
class CatalogueRefreshTest : public test::SyncWorld {
 protected:
  void SetUp() override {
    SyncWorld::SetUp();
    // Signing in stored the fixture's own library. Left in place, it would count as one the
    // server's list lacks.
    for (const auto& mount : Mountsdb::shareMountsdb().getMounts()) {
      Mountsdb::shareMountsdb().removeByMountID(mount.nMountID);
    }
    api_.on("POST", "/1/account/mount", [this](const test::FakeCall&) {
      // Passed before the mutex is taken: a held answer must not block setServer() or setEnts(),
      // and the list sent is the one in force once the gate opens.
      gate.pass();
      std::lock_guard lock(mutex_);
      return test::FakeReply::json({{"list", serverLibraries_}});
    });
    api_.on("POST", "/1/account/ent", [this](const test::FakeCall&) {
      std::lock_guard lock(mutex_);
      return test::FakeReply::json({{"list", serverEnts_}});
    });
    center().setEntsTemplateRefresh([this](const std::string& ids) {
      std::lock_guard lock(mutex_);
      templateCalls_.push_back(ids);
    });
  }
  void TearDown() override {
    // Frees a handler still held when a test ends early; it would otherwise wait for ever.
    gate.open();
    // The callback captures this fixture, so it must be gone before the fixture is.
    center().setEntsTemplateRefresh(nullptr);
    SyncWorld::TearDown();
  }

  // The organisation id is the library id plus 100, so library 1 is organisation 101. The two must
  // stay distinct, as removemount() takes the organisation's.
  static nlohmann::json library(int64_t id, const std::string& name) {
    return {{"mount_id", id}, {"org_id", id + 100}, {"org_name", name}, {"ent_id", 12},
            {"member_type", 1}, {"org_type", 0}};
  }
  void setServer(std::vector<nlohmann::json> libraries) {
    std::lock_guard lock(mutex_);
    serverLibraries_ = libraries;
  }
  void setEnts(std::vector<nlohmann::json> ents) {
    std::lock_guard lock(mutex_);
    serverEnts_ = ents;
  }
  // Stores the library as an earlier refresh would have.
  static void store(const nlohmann::json& json) {
    MountItem item;
    item.setValueWithJson(*objectFromJSONString(json.dump()));
    Mountsdb::shareMountsdb().addMount(item);
  }
  // The text a MountItem holds after reading the same JSON, which is what the add and edit events
  // are expected to carry.
  static std::string info(const nlohmann::json& json) {
    MountItem item;
    item.setValueWithJson(*objectFromJSONString(json.dump()));
    return item.strInfo;
  }
  std::set<int64_t> managerIds() {
    std::set<int64_t> ids;
    for (const auto& manager : center().synclist()) ids.insert(manager->_nMountID());
    return ids;
  }
  std::vector<std::string> events(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& event : app().pageEvents()) {
      if (event.name() == name) out.push_back(event.detail());
    }
    return out;
  }
  std::vector<std::string> resets() {
    std::vector<std::string> out;
    for (const auto& call : app().calls()) {
      if (call.name == "gCompareNotifyReset") out.push_back(call.argument);
    }
    return out;
  }
  std::string libraryFolder(int64_t id) {
    return UserData::shareUserData().getuserfolderpath() + "/" + std::to_string(id);
  }
  // The flag has to be set before the pass, which then fetches the server's lists without the
  // clock being moved on.
  void refreshNow() {
    center().setBRegetServer(true);
    runCoordinatorPass();
  }

  Gate gate;
  std::mutex mutex_;
  std::vector<nlohmann::json> serverLibraries_;  // guarded by mutex_
  std::vector<nlohmann::json> serverEnts_;       // guarded by mutex_
  std::vector<std::string> templateCalls_;       // guarded by mutex_
};

TEST_F(CatalogueRefreshTest, FirstRefreshMakesManagersWithoutLibraryEvents) {
  store(library(1, "One"));
  store(library(2, "Two"));
  setServer({library(1, "One"), library(2, "Two"), library(3, "Three")});
  runCoordinatorPass();

  EXPECT_EQ(managerIds(), (std::set<int64_t>{1, 2, 3}));
  // Library 3 is new to the catalogue, yet the first refresh announces no library: the page gets a
  // single reset with both lists empty.
  EXPECT_TRUE(events("AddOrgObject").empty());
  EXPECT_TRUE(events("EditOrgObject").empty());
  EXPECT_TRUE(events("RemoveOrgObject").empty());
  EXPECT_EQ(resets(), std::vector<std::string>{R"({"add":[],"delete":[]})"});
  EXPECT_EQ(Mountsdb::shareMountsdb().getMountByMountID(3).strOrgName, "Three");
  // Both flags turn with the first completed refresh; a session that has not had one shows the
  // opposite values.
  EXPECT_TRUE(center().bInit());
  EXPECT_FALSE(center().bFirst());
  EXPECT_EQ(app().count("initFavoriteClear"), 1u);
}

TEST_F(CatalogueRefreshTest, LaterRefreshSendsEditRemoveAndAdd) {
  store(library(1, "One"));
  store(library(2, "Two"));
  setServer({library(1, "One"), library(2, "Two")});
  runCoordinatorPass();
  ASSERT_EQ(managerIds(), (std::set<int64_t>{1, 2}));
  ASSERT_TRUE(fs::exists(libraryFolder(1)));
  // Drops what the first pass recorded, so that the events and counts below belong to the second
  // alone.
  app().clear();
  network().clear();

  // Against the stored 1 and 2 this is one case of each kind: 2 has a new name, 4 is new and 1 is
  // gone.
  setServer({library(2, "Two renamed"), library(4, "Four")});
  refreshNow();

  EXPECT_EQ(events("EditOrgObject"), std::vector<std::string>{info(library(2, "Two renamed"))});
  EXPECT_EQ(events("RemoveOrgObject"), std::vector<std::string>{R"({"mount_id":1})"});
  // Once from the diff, once when its manager is made.
  EXPECT_EQ(events("AddOrgObject"),
            (std::vector<std::string>{info(library(4, "Four")), info(library(4, "Four"))}));
  EXPECT_EQ(resets(), std::vector<std::string>{R"({"add":[4],"delete":[1]})"});
  EXPECT_EQ(managerIds(), (std::set<int64_t>{2, 4}));
  EXPECT_FALSE(fs::exists(libraryFolder(1)));
  // An id of -1 is how the lookup answers for a library that is not stored.
  EXPECT_EQ(Mountsdb::shareMountsdb().getMountByMountID(1).nMountID, -1);
  EXPECT_EQ(network().count("ClearTrans"), 1u);

  // Nothing changed: no library event, no reset.
  app().clear();
  refreshNow();
  EXPECT_TRUE(events("EditOrgObject").empty());
  EXPECT_TRUE(events("AddOrgObject").empty());
  EXPECT_TRUE(resets().empty());
}

TEST_F(CatalogueRefreshTest, FailedLibraryListKeepsTheStoredCatalogue) {
  store(library(1, "One"));
  // A failed request must not be read as an empty list: the manager is still made from the stored
  // library, and no reset goes out.
  api_.fail("/1/account/mount", test::FakeFault::bareStatus(500));
  runCoordinatorPass();
  EXPECT_EQ(managerIds(), (std::set<int64_t>{1}));
  EXPECT_TRUE(resets().empty());
  EXPECT_TRUE(fs::exists(libraryFolder(1)));
}

// A 200 answer that holds no library list says nothing about the libraries:
// only an explicit empty list removes them.
TEST_F(CatalogueRefreshTest, LibraryAnswerWithoutAListKeepsTheStoredCatalogue) {
  store(library(1, "One"));
  setServer({library(1, "One")});
  runCoordinatorPass();
  ASSERT_EQ(managerIds(), (std::set<int64_t>{1}));

  // No list at all, null, an object, a string, and an error code alone: each arrives with status
  // 200, and none may cost library 1 its manager, row, folder or transfers.
  for (const char* body : {R"({})", R"({"list":null})", R"({"list":{"mount_id":1}})",
                           R"({"list":"1"})", R"({"errcode":0})"}) {
    app().clear();
    network().clear();
    // Takes the place of the route from SetUp(), so serverLibraries_ and the gate play no part
    // from here on.
    api_.on("POST", "/1/account/mount",
            [body](const test::FakeCall&) { return test::FakeReply::text(body); });
    refreshNow();
    EXPECT_EQ(managerIds(), (std::set<int64_t>{1})) << body;
    EXPECT_EQ(Mountsdb::shareMountsdb().getMountByMountID(1).nMountID, 1) << body;
    EXPECT_TRUE(fs::exists(libraryFolder(1))) << body;
    EXPECT_TRUE(resets().empty()) << body;
    EXPECT_TRUE(events("RemoveOrgObject").empty()) << body;
    EXPECT_EQ(network().count("ClearTrans"), 0u) << body;
  }

  api_.on("POST", "/1/account/mount",
          [](const test::FakeCall&) { return test::FakeReply::text(R"({"list":[]})"); });
  refreshNow();
  EXPECT_TRUE(managerIds().empty());
  EXPECT_EQ(events("RemoveOrgObject"), std::vector<std::string>{R"({"mount_id":1})"});
}

// Two libraries linked at one folder share its watcher: each removal takes
// its own manager off it, and the last one stops it.
TEST_F(CatalogueRefreshTest, RemovedLibraryLetsGoOfItsWatchedFolders) {
  store(library(1, "One"));
  store(library(2, "Two"));
  linkFolder("docs", "Shared", 2, 1);
  linkFolder("docs", "Shared", 2, 2);
  setServer({library(1, "One"), library(2, "Two")});
  runCoordinatorPass();
  ASSERT_EQ(center().handlerlist().size(), 1u);
  // Holding the watcher here keeps it alive after the centre drops it, so that its stopped state
  // can still be read at the end.
  const auto watcher = center().handlerlist()[0];
  ASSERT_EQ(watcher->_managerlist().size(), 2u);
  // Held as the type the watcher lists, so that the comparison below is by identity of the
  // manager.
  const std::shared_ptr<LocalEventTarget> two = manager(2);

  setServer({library(2, "Two")});
  refreshNow();
  ASSERT_EQ(managerIds(), (std::set<int64_t>{2}));
  EXPECT_EQ(center().handlerlist(), std::vector<std::shared_ptr<Directoryhandler>>{watcher});
  EXPECT_EQ(watcher->_managerlist(), std::vector<std::shared_ptr<LocalEventTarget>>{two});
  EXPECT_TRUE(watcher->_isWatchingPaths());

  // 102 is the organisation of library 2, the last one on the shared folder.
  EXPECT_TRUE(center().removemount(102));
  EXPECT_TRUE(center().handlerlist().empty());
  EXPECT_TRUE(watcher->_managerlist().empty());
  EXPECT_FALSE(watcher->_isWatchingPaths());
}

TEST_F(CatalogueRefreshTest, EnterpriseEventsAlsoInTheFirstRefresh) {
  const nlohmann::json ent12 = {{"ent_id", 12}, {"ent_name", "A"}};
  const nlohmann::json ent40 = {{"ent_id", 40}, {"ent_name", "B"}};
  setEnts({ent12, ent40});
  runCoordinatorPass();
  // Unlike libraries, enterprises are announced in the first refresh too, one event for each.
  EXPECT_EQ(events("AddEntObject").size(), 2u);
  {
    std::lock_guard lock(mutex_);
    // The ids are joined by commas and closed with a 0, so 12 and 40 give "12,40,0" in a single
    // call.
    EXPECT_EQ(templateCalls_, std::vector<std::string>{"12,40,0"});
  }
  app().clear();

  // The same id with another name counts as an edit, not as a removal and an addition.
  setEnts({ent12, {{"ent_id", 40}, {"ent_name", "B2"}}});
  refreshNow();
  EXPECT_TRUE(events("AddEntObject").empty());
  EXPECT_EQ(events("EditEntObject").size(), 1u);

  app().clear();
  setEnts({ent12});
  refreshNow();
  EXPECT_EQ(events("RemoveEntObject").size(), 1u);
  EXPECT_TRUE(events("EditEntObject").empty());
  EXPECT_EQ(Mountsdb::shareMountsdb().getEnts().size(), 1u);
}

TEST_F(CatalogueRefreshTest, RemovingAnUnknownOrganisationDeletesNothing) {
  store(library(1, "One"));
  setServer({library(1, "One")});
  runCoordinatorPass();
  // Library 0's folder holds the centre's own transfer cache.
  fs::create_directories(libraryFolder(0) + "/cache");
  network().clear();

  // No library belongs to organisation 999. The call still answers true, but a lookup that found
  // nothing must not be carried on as library 0, whose folder would then be deleted.
  EXPECT_TRUE(center().removemount(999));
  EXPECT_TRUE(fs::exists(libraryFolder(0) + "/cache"));
  EXPECT_EQ(network().count("ClearTrans"), 0u);
  EXPECT_EQ(managerIds(), (std::set<int64_t>{1}));

  EXPECT_TRUE(center().removemount(101));
  EXPECT_TRUE(managerIds().empty());
  EXPECT_FALSE(fs::exists(libraryFolder(1)));
  EXPECT_EQ(network().count("ClearTrans"), 1u);
  EXPECT_EQ(Mountsdb::shareMountsdb().getMountByMountID(1).nMountID, -1);
}

TEST_F(CatalogueRefreshTest, RacingCreationsMakeOneManager) {
  store(library(5, "Five"));
  const MountItem mount = Mountsdb::shareMountsdb().getMountByMountID(5);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // Four threads and loadmounts() on the test thread compete to make the manager of library 5;
    // whichever comes first, one may be registered. The threads borrow the local mount, so they
    // are joined before it goes out of scope.
    threads.emplace_back([&] { center().createmount(mount); });
  }
  center().loadmounts();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(center().synclist().size(), 1u);
}

TEST_F(CatalogueRefreshTest, RefreshRunningAtSignOutRegistersNothingInTheNextSession) {
  store(library(1, "One"));
  setServer({library(1, "One"), library(2, "Two")});
  gate.close();
  // The pass needs a thread of its own, since it blocks in the library request until the test
  // opens the gate.
  std::thread pass([&] { center().coordinatorPass(); });
  gate.waitReached();

  // The session ends and the next begins while the old pass still waits for its answer. That
  // answer, once released, lists libraries 1 and 2 for a session that is over.
  center().exit();
  center().setinit(UserData::shareUserData().getMessageDb(), /*coordinatorThread=*/false);
  gate.open();
  // Only after the join has the old pass done all it will do, so the checks cannot run too early
  // and miss a late registration.
  pass.join();

  // The new session must look untouched: no managers, and both flags as they stand before a first
  // refresh.
  EXPECT_TRUE(center().synclist().empty());
  EXPECT_TRUE(center().bFirst());
  EXPECT_FALSE(center().bInit());
}

}  // namespace
}  // namespace nb
