// The settings page's functions against stores on temp files, a transfer
// engine that is never started and the real application delegate for the
// switches other threads read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/server/ServerInfo.h"
#include "api/session/LanService.h"
#include "api/session/UserData.h"
#include "bridge/functions/HotKeyRegistrar.h"
#include "bridge/functions/PageWorld.h"
#include "foundation/util/UtilStatus.h"
#include "shell/app/AppDelegate.h"
#include "stores/catalogue/Mountsdb.h"
#include "stores/localstorage/LocalStorage.h"
#include "stores/settings/SettingsDb.h"
#include "transfer/engine/Network.h"
#include "transfer/lan/HttpThread.h"

namespace nb::test {
namespace {

// Runs the settings page's functions and checks where each change lands: the settings and cache
// stores, the delegate's switches, the transfer engine's limits or the hot key registrar. Page
// calls normally meet the test world's app_; withDelegate() puts a real AppDelegate in its place
// for one call, for tests that look at the switches. SetUp replaces process-wide objects, so
// TearDown has to put them back before the engine and the fixture go.
class SettingsPagesTest : public PageWorld {
 protected:
  void SetUp() override {
    PageWorld::SetUp();
    settings().initpath((root() / "vesettings3.db").string());
    LocalStorage::shareLocalStorage().init((root() / "velocalstorage3.db").string(), true);
    engine = std::make_unique<transfer::Network>(
        transfer::Network::Options{.transActions = &transActions});
    // The network in use before the test is kept here, since the next line replaces it for the
    // whole process.
    restoreNetwork = nb::Network::shareNetwork();
    // The shared pointer has an empty owner and only points at the engine, which stays owned by
    // the unique_ptr. Nothing in it keeps the engine alive.
    nb::Network::setNetwork(std::shared_ptr<nb::Network>(std::shared_ptr<void>(), engine.get()));
    bridge::setHotKeyRegistrar([this](const std::vector<std::string>& keys) { hotKeys = keys; });
  }
  void TearDown() override {
    UserData::shareUserData().setignore("");  // the session outlives the test
    // The registrar's lambda holds this fixture's address, so it must be gone before the fixture
    // is.
    bridge::setHotKeyRegistrar(nullptr);
    // Has to come before engine.reset(): the shared network does not own the engine and would be
    // left pointing at freed memory.
    nb::Network::setNetwork(restoreNetwork);
    engine.reset();
    PageWorld::TearDown();
  }

  static SettingsDb& settings() { return SettingsDb::shareSettingDb(); }
  // The new store starts with most switches on.
  static void allOff() {
    settings().setlocal(false);
    settings().setdelete2recyclebin(false);
    settings().setmsg(false);
    settings().setmsgsound(false);
    settings().setclickreadonly(false);
    settings().setprompt(false);
  }

  // Runs `name` with the real delegate registered, as the shell would have it.
  void withDelegate(const std::string& name, const std::string& json) {
    // Swaps the delegate for the length of one call and drops the answer. A test that needs the
    // answer does the same swap by hand around answer().
    setAppDelegate(delegate);
    run(name, json);
    setAppDelegate(app_.get());
  }

  std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>();
  TransActionCounter transActions;
  std::unique_ptr<transfer::Network> engine;
  std::shared_ptr<nb::Network> restoreNetwork;
  // The starting value tells a registrar that was never called from one called with an empty list.
  std::vector<std::string> hotKeys{"unset"};
};

TEST_F(SettingsPagesTest, ClientInfoReportsTheStoredRecord) {
  allOff();
  settings().setlocal(true);
  settings().setUploadMax(3);
  settings().setmsgsound(true);
  // With no device name stored, the answer is expected to fall back to the computer's name.
  UserData::shareUserData().setDevicename("");
  delegate->setAppVersionString("4.2.0");
  setAppDelegate(delegate);
  const JsonValue info = answer("gGetClientInfo", "");
  setAppDelegate(app_.get());

  EXPECT_EQ(jsonInt64(info, "local"), 1);
  EXPECT_EQ(jsonInt64(info, "uploadmax"), 3);
  EXPECT_EQ(jsonInt64(info, "msgsound"), 1);
  EXPECT_EQ(jsonInt64(info, "https"), 0);
  EXPECT_EQ(jsonInt64(info, "startsync"), 1);
  // Checks the JSON type as well as the value, so that the page gets the number 1 and not true.
  EXPECT_TRUE(info["startsync"].isNumber());
  EXPECT_EQ(jsonTextOrEmpty(info, "version"), "4.2.0");
  EXPECT_EQ(jsonTextOrEmpty(info, "configpath"), UserData::shareUserData().configPath());
  EXPECT_EQ(jsonTextOrEmpty(info, "devicename"), UserData::shareUserData().getcomputer());
}

TEST_F(SettingsPagesTest, SwitchesAreStoredAndTheirCompanionsFollow) {
  allOff();
  // The on values come in three forms, true, 1 and "1", and all of them count. Prompt and proxy
  // are sent as true as well, yet both are expected to stay off.
  withDelegate("gSetClientInfo",
               R"({"local":true,"recycle":1,"https":true,"msg":"1","msgsound":true,)"
               R"("clickreadonly":true,"prompt":true,"proxy":true,"auto":false})");
  const SettingInfo s = settings().getSettingInfo().value();
  EXPECT_TRUE(s.local && s.recycle && s.https && s.msg && s.msgsound && s.clickreadonly);
  EXPECT_FALSE(s.autorun);
  EXPECT_FALSE(s.prompt);  // read-only here
  EXPECT_FALSE(s.proxy);
  EXPECT_TRUE(delegate->bLocalNetwork());
  EXPECT_TRUE(delegate->bRecyclebin());
  EXPECT_TRUE(delegate->bUseHttps());
  EXPECT_TRUE(delegate->bPromptMessage());
  EXPECT_TRUE(delegate->bMessageSound());

  // Only what differs from the record is written: a companion changed
  // behind the store's back stays as it is for an unchanged value.
  delegate->setBLocalNetwork(false);
  withDelegate("gSetClientInfo", R"({"local":true,"msg":false})");
  EXPECT_FALSE(delegate->bLocalNetwork());
  // Here msg does differ from the record, on to off, so the store and the delegate's switch both
  // change.
  EXPECT_FALSE(delegate->bPromptMessage());
  EXPECT_FALSE(settings().getmsg());
}

// Flipping the switch on the page runs or stops the LAN file server at
// once, not at the next sign-in.
TEST_F(SettingsPagesTest, LocalSwitchRunsTheLanServerAtOnce) {
  allOff();
  // Port 0 lets the system pick a free port, so a nonzero httpPort() shows that the server
  // listens. The loopback addresses keep it on this machine. localOn reads the stored switch, so
  // the service sees a flip only once the page function has stored it.
  auto service = std::make_shared<lan::HttpThread>(lan::HttpThread::Options{
      .bindAddress = "127.0.0.2",
      .httpPort = 0,
      .udpPort = 0,
      .broadcastAddress = "127.0.0.2",
      .advertiseLoopback = true,
      .interfaces = [] { return std::vector{*platform::parseIpv4Interface("127.0.0.2/8")}; },
      .content = lan::sharedLanContent(),
      .localOn = [] { return settings().getlocal(); },
      .lanUse = [] { return false; },
      .userID = [] { return std::int64_t{1}; },
      .onPeer = [](const lan::LanPeer&) {},
  });
  setLanService(service);
  withDelegate("gSetClientInfo", R"({"local":true})");
  EXPECT_TRUE(service->serving());
  EXPECT_NE(service->httpPort(), 0);
  withDelegate("gSetClientInfo", R"({"local":false})");
  EXPECT_FALSE(service->serving());
  EXPECT_EQ(service->httpPort(), 0);
  // The service is held outside the fixture, so it is taken away here or later tests would find
  // it.
  setLanService(nullptr);
}

TEST_F(SettingsPagesTest, TransferLimitsAreAtLeastOne) {
  struct Case {
    const char* json;
    std::int64_t upload;
    std::int64_t download;
    std::int64_t engineUpload;
  };
  settings().setUploadMax(3);
  settings().setDownloadMax(3);
  engine->SetUTaskMax(9);  // tells whether the engine was touched
  // The rows run in order on the same store and engine, so each starts from the one before. In the
  // third, -4 is raised to 1, which is already stored, while the download limit goes from 3 to 7;
  // the fourth leaves that 7 alone.
  const Case cases[] = {
      {R"({"uploadmax":3})", 3, 3, 9},     // unchanged: nothing written or applied
      {R"({"uploadmax":0})", 1, 3, 1},     // a queue of width 0 would never run
      {R"({"uploadmax":-4,"downloadmax":7})", 1, 7, 1},
      {R"({"uploadmax":6})", 6, 7, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    run("gSetClientInfo", c.json);
    EXPECT_EQ(settings().getUploadMax(), c.upload);
    EXPECT_EQ(settings().getDownloadMax(), c.download);
    EXPECT_EQ(engine->uManager().nTaskMax(), c.engineUpload);
  }
  EXPECT_EQ(engine->dManager().nTaskMax(), 7);
}

TEST_F(SettingsPagesTest, HttpsOffKeepsHttpsWhenTheServerDemandsIt) {
  // bUseHttps is the user's switch alone, while checkUseHttps also counts the server's demand.
  // With forced true, switching off gives false for the first and still true for the second.
  for (const bool forced : {false, true}) {
    SCOPED_TRACE(forced);
    auto info = std::make_shared<ServerInfo>(ServerInfo::Folders{});
    info->setBHttps(forced);
    delegate->setServerInfo(info);
    // Switched on first so that the off below is a real change; a value equal to the record is not
    // applied.
    withDelegate("gSetClientInfo", R"({"https":true})");
    EXPECT_TRUE(delegate->checkUseHttps());
    withDelegate("gSetClientInfo", R"({"https":false})");
    EXPECT_FALSE(delegate->bUseHttps());
    EXPECT_EQ(delegate->checkUseHttps(), forced);
  }
}

TEST_F(SettingsPagesTest, NonObjectsChangeNothing) {
  allOff();
  // Covers an empty text, an array, a bare string and text that is no JSON. Each must leave the
  // record as it was.
  for (const char* json : {"", "[1]", "\"x\"", "nope"}) {
    SCOPED_TRACE(json);
    run("gSetClientInfo", json);
    run("gChangeLanguage", json);
    run("gSetLocalCache", json);
  }
  EXPECT_FALSE(settings().getlocal());
  EXPECT_EQ(settings().getlanguage(), 1);
  // Unlike the three setters above, the hot key function reports the bad request to the page.
  EXPECT_EQ(jsonInt64(answer("gSetShortcutHotkey", "[]"), "error"), Util::kBadParameters);
}

TEST_F(SettingsPagesTest, LanguageIsStoredForTheNextStart) {
  EXPECT_EQ(json(answer("gGetLanguage", "")), R"({"type":1})");
  // The number may arrive as text; it is stored and given back as the number 2.
  run("gChangeLanguage", R"({"type":"2"})");
  EXPECT_EQ(json(answer("gGetLanguage", "")), R"({"type":2})");
}

TEST_F(SettingsPagesTest, HotKeyRoundTrip) {
  // With no hot key stored the page gets a list holding one empty text, not an empty list. The
  // separate check function is what says whether a key is set.
  EXPECT_EQ(json(answer("gGetShortcutHotkey", "")), R"({"list":[""]})");
  EXPECT_EQ(run("gCheckShortcutHotkey", ""), "0");

  EXPECT_EQ(json(answer("gSetShortcutHotkey", R"({"list":["Ctrl","Alt","K"]})")),
            R"({"result":1})");
  EXPECT_EQ(hotKeys, (std::vector<std::string>{"Ctrl", "Alt", "K"}));
  // The keys are stored as one text joined with "+" and split again for the page, in the same
  // order.
  EXPECT_EQ(settings().getHotKey(), "Ctrl+Alt+K");
  EXPECT_EQ(json(answer("gGetShortcutHotkey", "")), R"({"list":["Ctrl","Alt","K"]})");
  EXPECT_EQ(run("gCheckShortcutHotkey", ""), "1");

  // An empty list and a missing list both clear the hot key. "A" is set at the start of each round
  // so that there is something to clear, and the registrar must be called with an empty list for
  // hotKeys to end up empty.
  for (const char* cleared : {R"({"list":[]})", "{}"}) {
    SCOPED_TRACE(cleared);
    run("gSetShortcutHotkey", R"({"list":["A"]})");
    EXPECT_EQ(json(answer("gSetShortcutHotkey", cleared)), R"({"result":1})");
    EXPECT_TRUE(hotKeys.empty());
    EXPECT_EQ(settings().getHotKey(), "");
    EXPECT_EQ(run("gCheckShortcutHotkey", ""), "0");
  }
}

TEST_F(SettingsPagesTest, HotKeyWithoutRegistrarIsStillStored) {
  // The registrar is optional: without one the keys are still stored and the page still gets
  // result 1.
  bridge::setHotKeyRegistrar(nullptr);
  EXPECT_EQ(json(answer("gSetShortcutHotkey", R"({"list":["F5"]})")), R"({"result":1})");
  EXPECT_EQ(settings().getHotKey(), "F5");
}

TEST_F(SettingsPagesTest, IgnoreAndOfficeLists) {
  // The values from before are kept so that the refused changes can be compared with them,
  // whatever the store starts with.
  const std::string ignore = Mountsdb::shareMountsdb().getIgnore();
  const std::string office = Mountsdb::shareMountsdb().getOffice();
  app().setLoginFinish(false);
  // The built-in lists answer before sign-in; changes wait for it.
  EXPECT_EQ(json(answer("gGetIgnore", R"({"type":"default"})")), R"({"ignore":"tmp;lik;pvm"})");
  EXPECT_EQ(json(answer("gGetPreventConflicts", R"({"type":"default"})")),
            R"({"office":"doc;docx;xls;xlsx;ppt;pptx"})");
  run("gSetIgnore", R"({"ignore":"bak"})");
  run("gSetPreventConflicts", R"({"office":"odt"})");
  EXPECT_EQ(Mountsdb::shareMountsdb().getIgnore(), ignore);
  EXPECT_EQ(Mountsdb::shareMountsdb().getOffice(), office);

  app().setLoginFinish(true);
  run("gSetIgnore", R"({"ignore":"bak;swp"})");
  run("gSetPreventConflicts", R"({"office":"odt"})");
  EXPECT_EQ(json(answer("gGetIgnore", R"({"type":"normal"})")), R"({"ignore":"bak;swp"})");
  EXPECT_EQ(json(answer("gGetPreventConflicts", R"({"type":"normal"})")), R"({"office":"odt"})");
  // The new list also reaches the running session, not just the store, and extensions match
  // without regard to case: "swp" covers notes.SWP. This is the session state that TearDown
  // clears.
  EXPECT_TRUE(UserData::shareUserData().checkignore("notes.SWP"));
  // Only "default" and "normal" name a list; another type, a missing one or a request that is no
  // object gets an empty object.
  for (const char* other : {R"({"type":"x"})", "{}", "[]", ""}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(run("gGetIgnore", other), "{}");
    EXPECT_EQ(run("gGetPreventConflicts", other), "{}");
  }
}

TEST_F(SettingsPagesTest, LocalCacheAnswersTheStoredText) {
  EXPECT_EQ(run("gGetLocalCache", R"({"key":"never"})"), "");
  // The value is a text that happens to hold JSON. It comes back exactly as stored, without quotes
  // or escapes around it, and a second write under the same key replaces it.
  run("gSetLocalCache", R"({"key":"7.view","value":"{\"grid\":1}"})");
  EXPECT_EQ(run("gGetLocalCache", R"({"key":"7.view"})"), R"({"grid":1})");
  run("gSetLocalCache", R"({"key":"7.view","value":"plain"})");
  EXPECT_EQ(run("gGetLocalCache", R"({"key":"7.view"})"), "plain");
  run("gDeleteLocalCache", R"({"key":"7.view"})");
  // A deleted key reads like one that was never stored, so the page cannot tell the two apart.
  EXPECT_EQ(run("gGetLocalCache", R"({"key":"7.view"})"), "");
  EXPECT_EQ(run("gGetLocalCache", "[]"), "");
}

}  // namespace
}  // namespace nb::test
