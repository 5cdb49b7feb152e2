// A user's first sync: the real program under Xvfb signs in on the demo
// pages, lists the demo libraries, links a local folder through the link
// form of the main page, and the folder and the library then follow each
// other both ways.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "launch/ClientRun.h"
#include "support/FakeDrive.h"
#include "support/FakeLibraryTree.h"
#include "support/FakeService.h"
#include "support/FakeUpdateHost.h"
#include "support/SchemeSplitter.h"

namespace nb::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The main page reports what it sees through a page function that logs its
// argument; a report ends with the page's status line and ":end", so an
// empty status (no refusal) reads "::end".
constexpr const char* kLibraryListed = "gGetNetworkStatus,listed:Demo library (1)";
constexpr const char* kLinkShown = "gGetNetworkStatus,linked:";
constexpr const char* kUnlinkShown = "gGetNetworkStatus,unlinked:";

constexpr const char* kQuitAsked = "gGetNetworkStatus,quit asked:";

// Drives the main page in steps, polled: waits for the library row, links
// `folder` through the page's own form and reports the row once it shows
// the folder; once the file `unlinkSignal` exists, presses the row's Unlink
// button and reports the row once it shows no folder; once `quitSignal`
// exists, presses the page's Quit button and says yes to the question the
// page then asks, reporting it.
std::string pageScript(const fs::path& folder, const fs::path& unlinkSignal,
                       const fs::path& quitSignal) {
  return "var nbTest = { step: 'list', asked: false };"
         "function nbTestExists(path, then) {"
         "  nbTest.asked = true;"
         "  page.call('gCheckPathExist', JSON.stringify({ list: [{ fullpath: path }] }))"
         "    .then(function (r) { nbTest.asked = false; if (r.list && r.list[0].exist) then(); });"
         "}"
         "function nbTestRow() {"
         "  return Array.prototype.find.call(document.querySelectorAll('#libraries tbody tr'),"
         "    function (row) { return row.cells[0].textContent === 'Demo library (1)'; });"
         "}"
         "function nbTestStatus() { return document.getElementById('main-status').textContent; }"
         "var nbTestTimer = setInterval(function () {"
         "  var row = nbTestRow();"
         "  if (!row) return;"
         "  var path = row.cells[1].textContent;"
         "  if (nbTest.step === 'list') {"
         "    nbTest.step = 'link';"
         "    nbClient.gGetNetworkStatus('listed:' + row.cells[0].textContent);"
         "    document.getElementById('link-mount').value = '1';"
         "    document.getElementById('link-folder').value = '" +
         folder.string() +
         "';"
         "    document.querySelector('#link-form button').click();"
         "  } else if (nbTest.step === 'link' && path !== '') {"
         "    nbTest.step = 'wait';"
         "    nbClient.gGetNetworkStatus('linked:' + path + ':' + nbTestStatus() + ':end');"
         "  } else if (nbTest.step === 'wait' && !nbTest.asked) {"
         "    nbTestExists('" +
         unlinkSignal.string() +
         "', function () {"
         "      nbTest.step = 'unlink';"
         "      row.cells[2].querySelector('button').click();"
         "    });"
         "  } else if (nbTest.step === 'unlink' && path === '') {"
         "    nbTest.step = 'unlinked';"
         "    nbClient.gGetNetworkStatus('unlinked:' + nbTestStatus() + ':end');"
         "  } else if (nbTest.step === 'unlinked' && !nbTest.asked) {"
         "    nbTestExists('" +
         quitSignal.string() +
         "', function () {"
         "      clearInterval(nbTestTimer);"
         "      window.confirm = function (question) {"
         "        nbClient.gGetNetworkStatus('quit asked:' + question + ':end');"
         "        return true;"
         "      };"
         "      document.getElementById('quit').click();"
         "    });"
         "  }"
         "}, 1000);";
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Paths of the regular files under `folder`, relative to it.
std::set<std::string> filesUnder(const fs::path& folder) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.insert(entry.path().lexically_relative(folder).string());
  }
  return files;
}

class ClientSyncRunTest : public ClientRun {
 protected:
  // The update query goes in plain HTTP (the user's own HTTPS setting is
  // off) and the package fetches in HTTPS (the configuration's): the update
  // host answers both on one port, the plain side as a host of its own.
  void SetUp() override {
    ClientRun::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // Made after the test bus is up: the bus forks a watcher, and a copy of
    // a live server in it would be reported as leaked when it ends.
    updates_.emplace();
    updateHost_.emplace(*updates_);
    demoUpdateHost_.emplace(demo().api());
    bothSchemes_.emplace(updates_->port(), demo().api().port());
    const fs::path config = configFolder() / "bundle/server.json";
    std::string text = readFile(config);
    const std::string key = "\"updatehost\":\"" + demo().api().host() + "\"";
    const auto at = text.find(key);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, key.size(), "\"updatehost\":\"" + bothSchemes_->host() + "\"");
    writeFile(config, text);
  }

  std::optional<FakeService> updates_;
  std::optional<FakeUpdateHost> updateHost_;
  std::optional<FakeUpdateHost> demoUpdateHost_;
  std::optional<SchemeSplitter> bothSchemes_;

  static constexpr std::chrono::seconds kCyclePatience{150};

  // Polls `ready` until it holds or the patience runs out.
  static bool eventually(const std::function<bool()>& ready,
                         std::chrono::milliseconds patience = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!ready()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(200ms);
    }
    return true;
  }

  // The file's content in the demo library, when it is there.
  std::optional<std::string> serverContent(const std::string& path) {
    FakeLibraryTree* tree = demo().drive().tree(FakeDemo::kMountId);
    if (!tree) return std::nullopt;
    const auto entry = tree->find(path);
    if (!entry || entry->dir) return std::nullopt;
    return demo().drive().content(entry->filehash);
  }
};

TEST_F(ClientSyncRunTest, ALinkedFolderAndItsLibraryFollowEachOther) {
  const fs::path folder = home() / "Demo";
  const fs::path unlinkSignal = root() / "unlink-now";
  const fs::path quitSignal = root() / "quit-now";
  setAutorun(signInScript(), pageScript(folder, unlinkSignal, quitSignal));
  pid_t client = startClient();

  ASSERT_TRUE(waitForLog(kLibraryListed)) << logText();
  ASSERT_TRUE(waitForLog(kLinkShown)) << logText();
  // The link list answers the folder with its trailing "/"; the page shows
  // no refusal.
  EXPECT_EQ(countLog(std::string(kLinkShown) + folder.string() + "/::end"), 1u) << logText();

  // The library's files come down into the folder.
  EXPECT_TRUE(eventually([&] {
    return readFile(folder / "Welcome.txt") == "Welcome to the demo library.\n" &&
           readFile(folder / "Documents/notes.md") ==
               "# Notes\n\nEdit me and watch the change feed.\n" &&
           fs::is_regular_file(folder / "Pictures/empty.txt");
  })) << logText();

  // A file put into the folder goes up.
  writeFile(folder / "from-desktop.txt", "written on the desktop\n");
  EXPECT_TRUE(eventually(
      [&] { return serverContent("from-desktop.txt") == "written on the desktop\n"; }))
      << logText();

  // Another client adds a file meanwhile (awaited below).
  demo().drive().putFile(FakeDemo::kMountId, "Documents/from-server.txt", "added elsewhere\n");

  // A new folder with a folder and files in it goes up.
  fs::create_directories(folder / "NewFolder/Sub");
  writeFile(folder / "NewFolder/Sub/inner.txt", "inner\n");
  writeFile(folder / "NewFolder/big.bin", std::string(3'000'000, 'b'));
  EXPECT_TRUE(eventually([&] {
    return serverContent("NewFolder/Sub/inner.txt") == "inner\n" &&
           serverContent("NewFolder/big.bin").value_or("").size() == 3'000'000;
  })) << logText();

  // A rename and a deletion here reach the server too.
  fs::rename(folder / "from-desktop.txt", folder / "renamed-on-desktop.txt");
  fs::rename(folder / "Welcome.txt", folder / "Hello.txt");
  fs::remove(folder / "Pictures/empty.txt");
  EXPECT_TRUE(eventually([&] {
    return serverContent("renamed-on-desktop.txt") == "written on the desktop\n" &&
           serverContent("Hello.txt") == "Welcome to the demo library.\n" &&
           !serverContent("from-desktop.txt") && !serverContent("Welcome.txt") &&
           !serverContent("Pictures/empty.txt");
  })) << logText();

  // A file another client adds comes down with a later compare cycle, which
  // starts a minute after the queue drained (no push channel here).
  EXPECT_TRUE(eventually(
      [&] { return readFile(folder / "Documents/from-server.txt") == "added elsewhere\n"; },
      kCyclePatience))
      << logText();

  // Neither direction left a copy or a side file behind.
  const std::set<std::string> synced{"Documents/from-server.txt", "Documents/notes.md",
                                     "NewFolder/Sub/inner.txt",   "NewFolder/big.bin",
                                     "Hello.txt",                 "renamed-on-desktop.txt"};
  EXPECT_EQ(filesUnder(folder), synced);

  // Unlinking through the row's button keeps both sides as they are.
  writeFile(unlinkSignal, "");
  ASSERT_TRUE(waitForLog(kUnlinkShown)) << logText();
  EXPECT_EQ(countLog(std::string(kUnlinkShown) + ":end"), 1u) << logText();
  EXPECT_EQ(filesUnder(folder), synced);
  EXPECT_EQ(serverContent("renamed-on-desktop.txt"), "written on the desktop\n");

  // The page's Quit button asks first; once answered yes, the client ends by
  // itself and takes every process it started with it.
  writeFile(quitSignal, "");
  ASSERT_TRUE(waitForLog(kQuitAsked)) << logText();
  EXPECT_EQ(countLog(std::string(kQuitAsked) + ":end"), 0u) << "an empty question";
  const std::optional<int> status = waitExit(client, kPatience);
  if (!status) stopClient(client);
  EXPECT_EQ(status, 0) << logText();
  EXPECT_TRUE(eventually([&] { return processesLeftBehind().empty(); }, 10s))
      << testing::PrintToString(processesLeftBehind());
  // A plain run says nothing is wrong (a level is padded to five letters).
  EXPECT_EQ(countLog(" WARN  T:") + countLog(" ERROR T:"), 0u) << logText();
}

}  // namespace
}  // namespace nb::test
