// The self-update against the fake update host: the query, the program
// archive download and install, and the two packages.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/server/ServerInfo.h"
#include "foundation/text/StringHelpers.h"
#include "foundation/util/UserDefaults.h"
#include "foundation/util/UtilWebPackage.h"
#include "platform/AppFolders.h"
#include "platform/AtomicFile.h"
#include "shell/app/AppDelegate.h"
#include "shell/update/SelfUpdate.h"
#include "shell/windows/WindowDirectory.h"
#include "support/FakeService.h"
#include "support/FakeUpdateHost.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/PumpMainThread.h"
#include "support/TempHome.h"
#include "support/ZipBytes.h"

namespace nb::test {
namespace {

namespace fs = std::filesystem;

// Runs the update code with a real AppDelegate and ServerInfo against fake services, and reads the
// outcome from the install folder, the recorded page events and the calls the services received. A
// test first puts an offer or a package on the fake host, then starts the query, then drains the
// work by pumping the main thread, and checks only after that. Program archives normally come from
// a second service that speaks https, so queries and archive fetches are counted apart. The
// package tests build on the same fixture and add an installed pages folder and a stored package
// version.
class SilentPlayer final : public platform::SoundPlayer {
 public:
  bool play(const fs::path&) override { return true; }
};

// Where the pages' events went: the update window, or every page.
class RecordingDirectory final : public WindowDirectory {
 public:
  struct Sent {
    std::string target;  // "update" or "all"
    std::string name;
    std::string detail;
    bool operator==(const Sent&) const = default;
  };
  void setAllCustomEvent(const PageEvent& event) override { record("all", event); }
  bool anyPageOpen() override { return true; }
  std::vector<std::shared_ptr<BaseWebWindowController>> windowsShowing(std::int64_t) override {
    return {};
  }
  std::vector<std::shared_ptr<BaseWebWindowController>> windowsShowing(
      std::int64_t, const std::string&) override {
    return {};
  }
  void sendToMain(const PageEvent& event, bool) override { record("main", event); }
  void sendToUpdateWindow(const PageEvent& event) override { record("update", event); }
  void reloadPages() override {
    std::lock_guard lock(mutex_);
    ++reloads_;
  }
  // Returns a copy taken under the lock, so a test can walk it while more events are being
  // recorded.
  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // Filters the copy from sent() and keeps the order of sending. It must not take mutex_ itself:
  // sent() locks it, and a std::mutex locked twice by one thread does not recover.
  std::vector<Sent> named(const std::string& name) const {
    std::vector<Sent> found;
    for (const Sent& s : sent()) {
      if (s.name == name) found.push_back(s);
    }
    return found;
  }
  int reloads() const {
    std::lock_guard lock(mutex_);
    return reloads_;
  }

 private:
  // Stores the name and detail as strings of its own, so nothing here depends on how long the
  // event lives.
  void record(const char* target, const PageEvent& event) {
    std::lock_guard lock(mutex_);
    sent_.push_back({target, event.name(), event.detail()});
  }
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
  int reloads_ = 0;
};

// A missing or unreadable file reads as "", so a comparison with expected text fails instead of
// throwing. A check against "" could not tell a missing file from an empty one.
std::string readFile(const fs::path& path) { return platform::readWholeFile(path).value_or(""); }

// Creates the parent folders first. A failed write marks the test as failed, but ASSERT_TRUE
// leaves only this helper and the caller goes on.
void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(platform::writeFileAtomically(path, bytes));
}

class SelfUpdateTest : public TempHome {
 protected:
  // TempHome comes first because the folders below hang under root(). The delegate, the directory
  // and the program folder are handed over as global state, which is why TearDown withdraws the
  // first two.
  void SetUp() override {
    TempHome::SetUp();
    pumpMainThread();
    app_ = std::make_shared<AppDelegate>(AppDelegate::Options{
        .resourceFolders = {root() / "res"}, .soundPlayer = std::make_shared<SilentPlayer>()});
    server_ = std::make_shared<ServerInfo>(
        ServerInfo::Folders{root() / "cfg", root() / "install", root() / "override"});
    server_->setStrUpdateHost(service_.host());
    // The archive service presents an https certificate of its own, and this setting names the CA
    // file to check it with. The path goes into the JSON unescaped, so it must hold no quote or
    // backslash.
    ASSERT_TRUE(server_->setValueWithData(
        R"({"cafile":")" + archiveService_.caFile().string() + R"("})"));
    app_->setServerInfo(server_);
    app_->setAppVersionString("1.0.0");
    // This is the version an install moves forward: the first test finds it at 2.0.0 afterwards
    // and sees the next query send it as v.
    app_->setAppUpdateVersionString("1.0.0");
    setAppDelegate(app_);
    setWindowDirectory(directory_);
    // The program folder sits alone inside opt, so a test can count what an update leaves beside
    // it, or take away the right to write there.
    program_ = root() / "opt" / "nubren";
    writeFile(program_ / "bin" / "nubren", "old program");
    update::setProgramFolder(program_);
  }
  // The jobs are drained before the directory and the delegate are withdrawn, since a running job
  // may still use both.
  void TearDown() override {
    finishTasks();
    setWindowDirectory(nullptr);
    setAppDelegate(nullptr);
    // Gives back the write permission that the read-only test removes; without it TempHome could
    // not delete the tree under opt.
    fs::permissions(program_.parent_path(), fs::perms::owner_all, fs::perm_options::add);
    TempHome::TearDown();
  }

  // Runs the queued update jobs to their end; they need the main thread.
  void finishTasks() {
    // Idle means both an empty queue and no running download, as the two are tracked separately.
    // If the wait gives up, ASSERT_TRUE leaves only this helper, so the checks after it still run.
    ASSERT_TRUE(pumpMainThreadUntil(
        [&] { return app_->taskQueue()->operationCount() == 0 && !update::downloadRunning(); }));
    // The last job may have posted work to the main thread just before the wait ended; this pump
    // lets it run.
    pumpMainThread();
  }

  // Offers an archive of `bytes`, announced as `announced` bytes (its own
  // size when negative), served over https unless `url` is given.
  void offer(const std::string& bytes, std::int64_t announced = -1, std::string url = {}) {
    // With an address from the caller nothing is served here, so the https host does not receive
    // this archive.
    if (url.empty()) url = archiveHost_.serveFile("nubren.zip", bytes);
    // Announcing bytes.size() + 1, for example, makes a complete download look one byte short.
    const std::int64_t size = announced < 0 ? static_cast<std::int64_t>(bytes.size()) : announced;
    // The offered version is fixed at 2.0.0, above the fixture's 1.0.0. The address is pasted in
    // unescaped and filesize is a JSON number, not a string.
    host_.setOffer(R"({"version":"2.0.0","url":")" + url + R"(","filesize":)" +
                   std::to_string(size) + "}");
  }
  // Entries ending in a slash are folders. The top folder nubren stands for the program folder
  // itself, so nubren/bin/nubren ends up as program_/bin/nubren.
  static std::string programArchive(const std::string& text) {
    return zipBytes({{"nubren/", ""},
                     {"nubren/bin/", ""},
                     {"nubren/bin/nubren", text},
                     {"nubren/share/nubren/readme", "data"}});
  }
  // Counts fetches from the https service only; an archive served by host_ shows up in service_
  // instead.
  std::size_t archiveCalls() const { return archiveService_.callsTo("/files/nubren.zip").size(); }
  // The downloaded archive's place. It must be gone after an install and also after a failed one.
  fs::path archivePath() const { return platform::configFolder() / "nubrenupdate.zip"; }

  FakeService service_;
  // Built on service_, so it has to be declared after it: members are initialised in declaration
  // order and destroyed in reverse. The same holds for archiveHost_.
  FakeUpdateHost host_{service_};
  FakeService archiveService_{FakeService::Options{.https = true}};
  FakeUpdateHost archiveHost_{archiveService_};
  std::shared_ptr<RecordingDirectory> directory_ = std::make_shared<RecordingDirectory>();
  std::shared_ptr<AppDelegate> app_;
  std::shared_ptr<ServerInfo> server_;
  fs::path program_;
};

using Sent = RecordingDirectory::Sent;

// bShowUpdate is left unset here, so the query alone leads to download and install, with no call
// to onShowUpdate.
TEST_F(SelfUpdateTest, SilentOfferInstallsTheArchiveAtOnce) {
  offer(programArchive("new program"));
  update::GetUpdateXML(*app_);
  finishTasks();

  EXPECT_EQ(readFile(program_ / "bin" / "nubren"), "new program");
  EXPECT_EQ(readFile(program_ / "share" / "nubren" / "readme"), "data");
  EXPECT_EQ(app_->updateStatusInteger(), AppDelegate::kUpdateInstalled);
  EXPECT_EQ(app_->appUpdateVersionString(), "2.0.0");
  EXPECT_FALSE(fs::exists(archivePath()));
  EXPECT_EQ(directory_->named("gExeUpdateInfo").size(), 1u);
  EXPECT_TRUE(directory_->named("gExeUpdateProgress").empty());  // silent: no progress
  EXPECT_EQ(directory_->named("gExeUpdateFinish"), (std::vector<Sent>{{"update", "gExeUpdateFinish", "{}"}}));
  EXPECT_EQ(directory_->named("gCheckUpdate"),
            (std::vector<Sent>{{"all", "gCheckUpdate", R"({"status":"finish"})"}}));
  // Nothing is left beside the install tree.
  EXPECT_EQ(std::distance(fs::directory_iterator(program_.parent_path()), {}), 1);

  // The next query reports the installed version.
  update::GetUpdateXML(*app_);
  finishTasks();
  // The last call is the second query; the first one went out before the install.
  EXPECT_EQ(service_.callsTo("/update/app").back().param("v"), "2.0.0");
}

// With bShowUpdate set, the query stops at kUpdateOffered and tells all pages. The download starts
// only when onShowUpdate is called.
TEST_F(SelfUpdateTest, AskFirstOffersAndWaitsForThePage) {
  server_->setBShowUpdate(true);
  offer(programArchive("new program"));
  update::GetUpdateXML(*app_);
  finishTasks();
  EXPECT_EQ(app_->updateStatusInteger(), AppDelegate::kUpdateOffered);
  EXPECT_EQ(directory_->named("gCheckUpdate"),
            (std::vector<Sent>{{"all", "gCheckUpdate", R"({"status":"update"})"}}));
  EXPECT_EQ(archiveCalls(), 0u);
  EXPECT_EQ(readFile(program_ / "bin" / "nubren"), "old program");

  // The page asks; a second request while the first runs does nothing.
  archiveService_.fail("/files/nubren.zip", FakeFault::slow(std::chrono::milliseconds(300)));
  // The 300 ms delay set above keeps the first download running while the second call is made.
  // Without it the first could already be over, and the refusal would depend on timing.
  EXPECT_TRUE(update::onShowUpdate(*app_));
  EXPECT_FALSE(update::onShowUpdate(*app_));
  finishTasks();
  EXPECT_EQ(archiveCalls(), 1u);
  EXPECT_EQ(readFile(program_ / "bin" / "nubren"), "new program");
  // The counterpart of the silent install, which sends no progress at all.
  EXPECT_FALSE(directory_->named("gExeUpdateProgress").empty());
  EXPECT_EQ(app_->updateStatusInteger(), AppDelegate::kUpdateInstalled);
}

// Progress events are spaced by the clock that the override replaces. The override has to last
// until finishTasks returns, because the pieces arrive during that wait.
TEST_F(SelfUpdateTest, ProgressWaitsASecondBetweenEvents) {
  ScopedClockOverride frozen(std::make_shared<ManualClock>());
  server_->setBShowUpdate(true);
  // Large enough to arrive in several pieces.
  std::string big(3 * 1024 * 1024, 'x');
  // Every seventh byte becomes the low eight bits of i * 31, so 0, 217, 178 and so on, and the
  // blob is not one letter repeated.
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>(i * 31);
  offer(zipBytes({{"nubren/bin/nubren", "new"}, {"nubren/blob", big}}));
  update::GetUpdateXML(*app_);
  // No finishTasks stands between the query and this call, so the offer must already be stored
  // when GetUpdateXML returns.
  ASSERT_TRUE(update::onShowUpdate(*app_));
  finishTasks();
  // The clock stood still: only the first piece was reported.
  EXPECT_EQ(directory_->named("gExeUpdateProgress").size(), 1u);
  EXPECT_EQ(readFile(program_ / "bin" / "nubren"), "new");
}

// All cases share one fixture, and each has to leave the old program in place. That is why every
// round clears the recorded calls and ends with a new directory.
TEST_F(SelfUpdateTest, ArchivesThatAreNotInstalled) {
  struct Case {
    const char* what;
    bool askFirst;
    // Called inside the loop, so the archive is served and offered only after the calls of the
    // round before were cleared.
    std::function<void()> offer;
    bool fetched;      // the archive address was asked
    bool errorEvent;   // {"error":1} reached the update window
  };
  const std::string good = programArchive("new program");
  // The first entry is a good program, so an install that merely skipped the bad entry would show
  // up in bin/nubren.
  const std::string sneaky =
      zipBytes({{"nubren/bin/nubren", "new program"}, {"nubren/../../evil", "x"}});
  // The short archive is fetched and then dropped without an error event, while the http address
  // is turned down before any fetch and reported. The last two are silent offers: they are
  // fetched, fail as archives and still send the error, although a silent success sends no
  // progress.
  const Case cases[] = {
      {"one byte short of the announced size", true,
       [&] { offer(good, static_cast<std::int64_t>(good.size()) + 1); },
       true, false},
      {"a plain http address", true,
       [&] { offer(good, -1, host_.serveFile("nubren.zip", good)); },
       false, true},
      {"an entry climbing out with ..", false, [&] { offer(sneaky); }, true,
       true},
      {"no program folder inside", false,
       [&] { offer(zipBytes({{"other/bin/nubren", "x"}})); }, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    archiveService_.clearCalls();
    service_.clearCalls();
    server_->setBShowUpdate(c.askFirst);
    c.offer();
    update::GetUpdateXML(*app_);
    if (c.askFirst) update::onShowUpdate(*app_);
    finishTasks();
    // Both services are counted because the http case is served by service_. Counting the https
    // one alone would miss a fetch from the plain address.
    EXPECT_EQ(archiveCalls() + service_.callsTo("/files/nubren.zip").size() > 0, c.fetched);
    EXPECT_EQ(readFile(program_ / "bin" / "nubren"), "old program");
    // Where the entry would land depends on the folder it is unpacked in: from opt,
    // nubren/../../evil leads to root(), and from a folder inside opt it leads to opt. Both places
    // are checked.
    EXPECT_FALSE(fs::exists(root() / "evil"));
    EXPECT_FALSE(fs::exists(program_.parent_path() / "evil"));
    const auto progress = directory_->named("gExeUpdateProgress");
    // Only the last event decides, since an ask-first download may have sent ordinary progress
    // before it.
    const bool error = !progress.empty() && progress.back().detail == R"({"error":1})";
    EXPECT_EQ(error, c.errorEvent);
    EXPECT_TRUE(directory_->named("gExeUpdateFinish").empty());
    EXPECT_NE(app_->updateStatusInteger(), AppDelegate::kUpdateInstalled);
    // A new directory keeps this round's events out of the next one's checks. It must be
    // registered again, because the update code otherwise goes on sending to the old one. By now
    // finishTasks has drained the jobs.
    directory_ = std::make_shared<RecordingDirectory>();
    setWindowDirectory(directory_);
  }
}

TEST_F(SelfUpdateTest, ReadOnlyInstallFailsCleanly) {
  // Permission bits do not stop root, so the install would succeed. The skip comes before the
  // folder is changed.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  // Without write permission on opt, nothing can be created beside the program folder, nor can
  // that folder be renamed or replaced, even though the files inside it stay writable.
  fs::permissions(program_.parent_path(), fs::perms::owner_write, fs::perm_options::remove);
  offer(programArchive("new program"));
  update::GetUpdateXML(*app_);
  finishTasks();
  EXPECT_EQ(readFile(program_ / "bin" / "nubren"), "old program");
  EXPECT_FALSE(fs::exists(archivePath()));
  const auto progress = directory_->named("gExeUpdateProgress");
  // Has to be an ASSERT: with no event, progress[0] below would read past the end. The error is
  // the only event in a silent run.
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].detail, R"({"error":1})");
  EXPECT_EQ(app_->updateStatusInteger(), AppDelegate::kUpdateNone);
}

TEST_F(SelfUpdateTest, NoAnswerOrNoObjectChangesNothing) {
  // An empty body, text that is not JSON, and valid JSON that is an array instead of an object.
  for (const char* answer : {"", "not json", "[1,2]"}) {
    SCOPED_TRACE(answer);
    host_.setOffer(answer);
    update::GetUpdateXML(*app_);
    finishTasks();
    // The directory is kept across the rounds, so this also catches a late event from an earlier
    // answer.
    EXPECT_TRUE(directory_->sent().empty());
    EXPECT_EQ(app_->updateStatusInteger(), AppDelegate::kUpdateNone);
  }
}

// --- Packages ------------------------------------------------------------------------------

class PackageUpdateTest : public SelfUpdateTest {
 protected:
  // The version stored here is the one the package query sends as v.
  void SetUp() override {
    SelfUpdateTest::SetUp();
    ui_ = platform::configFolder() / "UI";
    writeFile(ui_ / "index.html", "old pages");
    UserDefaults::standardUserDefaults().setObject("1.0.0", Util::kWebPackageVersionKey);
  }
  void TearDown() override {
    // The query is global, so a lambda left in place would answer in the next test too.
    Util::setApplicationActiveQuery(nullptr);
    SelfUpdateTest::TearDown();
  }
  // Where a fetched pages package lies until it can be installed; after an install it must be
  // gone.
  fs::path waiting() const { return platform::configFolder() / "nbtemp" / "start.zip"; }
  fs::path ui_;
};

TEST_F(PackageUpdateTest, NewPagesAreInstalledAndTheWindowsReload) {
  Util::setApplicationActiveQuery([] { return false; });
  const std::string package = zipBytes({{"index.html", "new pages"}});
  host_.setUiPackage(package);
  update::UIDownloadZip(*app_);
  // UIDownloadZip has done its fetch when it returns, as a later test reads the call without
  // waiting. The pump is for work left to the main thread.
  pumpMainThread();
  EXPECT_EQ(readFile(ui_ / "index.html"), "new pages");
  EXPECT_FALSE(fs::exists(waiting()));
  EXPECT_EQ(directory_->reloads(), 1);
  const FakeCall call = service_.callsTo("/update/gui").back();
  EXPECT_EQ(call.param("n"), "app_mac3");
  EXPECT_EQ(call.param("v"), "1.0.0");
  // The stored mark is the MD5 of the whole zip, not of the page inside it.
  EXPECT_EQ(UserDefaults::standardUserDefaults().stringForKey("startnubren"),
            md5Data2String(package));
}

TEST_F(PackageUpdateTest, PagesWaitWhileTheProgramIsInUse) {
  Util::setApplicationActiveQuery([] { return true; });
  const std::string package = zipBytes({{"index.html", "new pages"}});
  host_.setUiPackage(package);
  update::UIDownloadZip(*app_);
  pumpMainThread();
  EXPECT_EQ(readFile(ui_ / "index.html"), "old pages");
  // The package is kept byte for byte, so its MD5 still matches the one sent with the next query.
  EXPECT_EQ(readFile(waiting()), package);
  EXPECT_TRUE(app_->bUpdateUI());
  EXPECT_EQ(directory_->reloads(), 0);

  // The next query names the waiting package, which a new answer does not
  // replace.
  host_.setUiPackage(zipBytes({{"index.html", "newer pages"}}));
  update::UIDownloadZip(*app_);
  EXPECT_EQ(service_.callsTo("/update/gui").back().param("key"), md5Data2String(package));
  EXPECT_EQ(readFile(waiting()), package);
}

TEST_F(PackageUpdateTest, CustomisationPackageByStatus) {
  const fs::path config = root() / "override" / "config";
  writeFile(config / "source.json", R"({"source":"acme"})");
  server_->setStrSource("acme");
  const std::string package = zipBytes({{"image/aboutbkg.png", "picture"}});
  struct Case {
    int status;
    bool unpacked;
  };
  // 302 counts as a delivered package just like 200; 404 means there is none.
  for (const Case c : {Case{404, false}, Case{302, true}, Case{200, true}}) {
    SCOPED_TRACE(c.status);
    fs::remove_all(config / "image");
    // Every round serves the same package, so the picture and the stored mark must both go first.
    // Otherwise the 200 round would pass on what the 302 round had left.
    UserDefaults::standardUserDefaults().removeObjectForKey("confignubren");
    host_.setConfigPackage(package, c.status);
    update::ConfigDownloadZip(*app_);
    EXPECT_EQ(fs::exists(config / "image" / "aboutbkg.png"), c.unpacked);
    EXPECT_EQ(UserDefaults::standardUserDefaults().stringForKey("confignubren").has_value(),
              c.unpacked);
    EXPECT_EQ(readFile(config / "source.json"), R"({"source":"acme"})");
    EXPECT_FALSE(fs::exists(platform::configFolder() / "nbtemp" / "config.zip"));
  }
  EXPECT_EQ(service_.callsTo("/update/custom").back().param("source"), "acme");

  // A package that does not unpack leaves the folder as it was.
  host_.setConfigPackage(zipBytes({{"../escape", "x"}}));
  update::ConfigDownloadZip(*app_);
  // Unpacked in override/config, ../escape would land in override.
  EXPECT_FALSE(fs::exists(root() / "override" / "escape"));
  // This picture comes from the 200 round, the last one of the loop.
  EXPECT_EQ(readFile(config / "image" / "aboutbkg.png"), "picture");
}

TEST_F(PackageUpdateTest, TheChecksAskForCustomisationOnlyWithASource) {
  Util::setApplicationActiveQuery([] { return true; });
  for (const char* source : {"", "acme"}) {
    SCOPED_TRACE(source);
    service_.clearCalls();
    server_->setStrSource(source);
    app_->checkServerAppandUI();
    finishTasks();
    EXPECT_EQ(service_.callsTo("/update/app").size(), 1u);
    EXPECT_EQ(service_.callsTo("/update/gui").size(), 1u);
    // The program and pages queries go out in both rounds; only the customisation query depends on
    // the source.
    EXPECT_EQ(service_.callsTo("/update/custom").size(), std::string(source).empty() ? 0u : 1u);
  }
}

// A host the client cannot speak to (here: TLS spoken to a plain host) is
// told once, not at every hourly check, and without the address's token; a
// good answer ends the run, and the next failure is told again.
TEST_F(PackageUpdateTest, AFailedPackageFetchIsToldOnceUntilOneWorks) {
  Util::setApplicationActiveQuery([] { return true; });
  host_.setUiPackage("");  // "no such package": an answer all the same
  // A good answer ends a failing run, so the test starts from a working state. It is fetched
  // before the capture begins and adds no line to it.
  update::UIDownloadZip(*app_);
  LogCapture log;
  // Collects the lines about the pages fetch above debug level; a repeat logged as DEBUG does not
  // count as told.
  const auto told = [&log] {
    std::vector<std::string> lines;
    for (const std::string& line : log.lines()) {
      if (line.find("web UI package fetch") != std::string::npos &&
          line.find(" DEBUG ") == std::string::npos) {
        lines.push_back(line);
      }
    }
    return lines;
  };
  app_->setBUseHttps(true);
  update::UIDownloadZip(*app_);
  update::UIDownloadZip(*app_);
  ASSERT_EQ(told().size(), 1u);
  // The query part of the address must appear as ***, which is what keeps the token out of the
  // log.
  EXPECT_NE(told()[0].find("from https://" + service_.host() + "/update/gui?*** failed"),
            std::string::npos)
      << told()[0];
  EXPECT_EQ(told()[0].find("token="), std::string::npos);

  app_->setBUseHttps(false);
  host_.setUiPackage(zipBytes({{"index.html", "new pages"}}));
  update::UIDownloadZip(*app_);
  app_->setBUseHttps(true);
  update::UIDownloadZip(*app_);
  const std::vector<std::string> lines = told();
  // The three lines are the first failure, the recovery and the new failure. The second failure in
  // a row added none.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find("works again"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("failed"), std::string::npos) << lines[2];
  // Searched in the whole log, because told() does not pick this line up.
  EXPECT_NE(log.text().find("a web UI package of "), std::string::npos);
}

TEST(ReferenceDate, CountsFromTheStartOf2001) {
  // The argument is in Unix seconds, and 978307200 is midnight UTC on 1 January 2001. A minute
  // later, 978307260, gives 60.
  EXPECT_DOUBLE_EQ(update::referenceDateSeconds(978'307'200), 0.0);
  EXPECT_DOUBLE_EQ(update::referenceDateSeconds(978'307'260), 60.0);
}

}  // namespace
}  // namespace nb::test
