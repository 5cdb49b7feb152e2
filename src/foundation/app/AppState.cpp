/*
 * Holds the one process-wide AppState and hands it out, with a do-nothing object in its place
 * while none is set. setAppDelegate() swaps an atomic shared pointer; getAppDelegate() loads a
 * copy and falls back to nullState() when that is null. A state that is replaced lives on until
 * its last holder lets go of it.
 */
#include "foundation/app/AppState.h"

#include <atomic>

#include "platform/Log.h"

namespace nb {
namespace {

// The state callers meet while no shell is registered: answers what a
// signed-out client without windows would, and drops the commands with an
// error in the log.
class NullAppState final : public AppState {
 public:
  std::shared_ptr<ServerInfo> serverInfo() override { return nullptr; }
  std::string userAgentString() override { return {}; }
  std::string languageWithRequestString() override { return "en-us;q=1,en"; }
  std::string languageWithWebUrlString() override { return "en-us"; }
  bool bUseHttps() override { return false; }
  bool checkUseHttps() override { return false; }
  bool bLoginFinish() override { return false; }
  // The one yes-or-no query here that answers true.
  bool bLinkNetwork() override { return true; }
  void setLinkStatus(bool) override { missing("setLinkStatus"); }
  void gSetMessageCount(const std::string&) override { missing("gSetMessageCount"); }
  void refreshWithLoginByTokenError() override { missing("refreshWithLoginByTokenError"); }
  void logoutByError() override { missing("logoutByError"); }
  void loginResultOnMainThread(const std::string&, std::int64_t, const std::string&) override {
    missing("loginResultOnMainThread");
  }
  void checkServerAppandUI() override { missing("checkServerAppandUI"); }
  void checkBySqlToLogin() override { missing("checkBySqlToLogin"); }
  void setBSqlite2To3(bool) override { missing("setBSqlite2To3"); }
  void setAllCustomEvent(const PageEvent&) override { missing("setAllCustomEvent"); }
  // Spares callers from building an event that setAllCustomEvent() would only log as an error.
  bool anyPageOpen() override { return false; }
  void openwith(const std::string&) override { missing("openwith"); }
  void setBUpdateUI(bool) override { missing("setBUpdateUI"); }
  void refreshWithUIByLoginFinish() override { missing("refreshWithUIByLoginFinish"); }

  bool bLockScreen() override { return false; }
  bool bRecyclebin() override { return false; }
  bool bPromptMessage() override { return false; }
  bool bNeedLoading() override { return false; }
  // Dropped without a log line, unlike the other commands; bNeedLoading() keeps answering false.
  void setBNeedLoading(bool) override {}
  void loadFinishForLaunchpad() override { missing("loadFinishForLaunchpad"); }
  void setBResetHotFile(bool) override { missing("setBResetHotFile"); }
  void showLaunchpadForTab(const std::string&) override { missing("showLaunchpadForTab"); }
  std::shared_ptr<platform::OperationQueue> taskQueue() override {
    // Logged although it is a query, because the caller gets no queue to put its job on and must
    // test for null.
    missing("taskQueue");
    return nullptr;
  }
  std::vector<std::shared_ptr<BaseWebWindowController>> checkCurrent(int64_t) override {
    // An empty list makes a loop over the windows do nothing, so no error is logged.
    return {};
  }
  std::vector<std::shared_ptr<BaseWebWindowController>> checkCurrent(
      int64_t, const std::string&) override {
    return {};
  }
  void gCompareNotifyReset(const std::string&) override { missing("gCompareNotifyReset"); }
  void lastUpdateDatelineForLaunchpad(const std::string&) override {
    missing("lastUpdateDatelineForLaunchpad");
  }
  std::string favritePathString() override {
    missing("favritePathString");
    return {};
  }
  bool findFavorite(const std::string&) override { return false; }
  bool initFavoriteFind(const std::string&) override { return false; }
  void initFavoriteClear() override { missing("initFavoriteClear"); }
  void deleteFavorite(const std::string&) override { missing("deleteFavorite"); }
  void uploadSyncDb() override { missing("uploadSyncDb"); }
  void setGrowlNotificationDescripation(const std::string&,
                                        const std::optional<std::string>&) override {
    missing("setGrowlNotificationDescripation");
  }

 private:
  // A command that reaches no shell has no sensible silent default: it is a
  // wiring fault worth seeing.
  static void missing(const char* what) {
    // `what` is the name of the method called, the only hint in the log at which command was lost.
    NBLOG_ERROR("no application shell registered for {}", what);
  }
};

std::atomic<std::shared_ptr<AppState>>& registered() {
  // A local static is made on first use, and the language makes that thread-safe, so callers do
  // not depend on the order in which globals are set up.
  static std::atomic<std::shared_ptr<AppState>> state;
  return state;
}

const std::shared_ptr<AppState>& nullState() {
  // One shared object serves all callers; it has no data members, so threads cannot disturb each
  // other through it.
  static const std::shared_ptr<AppState> state = std::make_shared<NullAppState>();
  return state;
}

}  // namespace

// Destroys the previous state here if nobody else holds it.
void setAppDelegate(std::shared_ptr<AppState> state) { registered().store(std::move(state)); }

namespace Util {

std::shared_ptr<AppState> getAppDelegate() {
  // Loaded once, and that copy is both tested and returned. A second load could give null if
  // another thread cleared the state in between.
  std::shared_ptr<AppState> state = registered().load();
  return state ? state : nullState();
}

}  // namespace Util
}  // namespace nb
