// Library items dragged out of a real main window with the display's real
// pointer onto drop targets that take drags as file managers do, with and
// without direct save, against the sync test world.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/models/TransportItem.h"
#include "api/session/UserData.h"
#include "bridge/dispatch/NBWebViewDelegate.h"
#include "bridge/dispatch/PageHandlers.h"
#include "bridge/dispatch/jsFunction.h"
#include "bridge/functions/PageFunctionGroups.h"
#include "bridge/script/PageFunctions.h"
#include "foundation/text/StringHelpers.h"
#include "shell/ui/Ui.h"
#include "shell/ui/gtk/GtkWebWindow.h"
#include "shell/windows/LaunchpadWindowController.h"
#include "stores/cache/SyncCache.h"
#include "stores/transfer/TransPortDB.h"
#include "support/FileManagerDropTarget.h"
#include "support/GtkUiFixture.h"
#include "support/PrivateDisplay.h"
#include "support/PumpMainThread.h"
#include "support/SyncWorld.h"
#include "support/XTestPointer.h"

namespace nb::test {
namespace {

namespace fs = std::filesystem;

// The page's rows: one draggable item that hands the page's list to the
// client as its drag starts, as the library page does.
constexpr const char* kRowPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script>
window.dragList = [];
function send(text) { window.webkit.messageHandlers.probe.postMessage(String(text)); }
window.addEventListener("load", function () {
  var row = document.getElementById("row");
  row.addEventListener("dragstart", function (e) {
    e.dataTransfer.setData("text/plain", "row");
    window.nbClient.gSetDragStart(JSON.stringify({list: window.dragList}));
  });
  send("loaded");
});
</script></head>
<body style="margin:0"><div id="row" draggable="true"
 style="position:absolute;left:20px;top:20px;width:200px;height:80px;background:#9cf">row</div>
</body></html>
)";

// Reaches the suite's shared GTK user interface.
struct SharedGtk : GtkUiTest {
  using GtkUiTest::SetUpTestSuite;
  using GtkUiTest::sharedUi;
};

class DragOutWindowTest : public SyncWorld {
 protected:
  static void SetUpTestSuite() {
    // The test moves the real pointer: on a display of its own no other
    // test program's windows or grabs are in its way.
    usePrivateDisplay();
    SharedGtk::SetUpTestSuite();
  }

  void SetUp() override {
    SyncWorld::SetUp();
    if (!SharedGtk::sharedUi() || !XTestPointer::available()) {
      GTEST_SKIP() << "no display with XTEST: run under Xvfb to drag with the pointer";
    }
    ui::setUi(SharedGtk::sharedUi());
    app().setLoginFinish(true);
    putServerFile("docs/a.txt", "aaa");
    putServerFile("docs/b.txt", "bbbb");
    runCoordinatorPass();
    runComparePass();
    cachedHash_ = cache("aaa");

    pages_ = home() / "UI";
    fs::create_directories(pages_);
    std::ofstream(pages_ / "index.html") << kRowPage;
    bridge::registerPageFunctionGroups();
    main_ = LaunchpadWindowController::create(
        *SharedGtk::sharedUi(), pages_.string(),
        [this](const std::shared_ptr<WebWindowController>& controller) {
          bridge_ = bridge::NBWebViewDelegate::install(
              controller, bridge::TrustedOrigins({pages_.string()}, {}));
          controller->window()->addMessageHandler(
              "probe",
              [this](const std::string& body, const std::string&) { messages_.push_back(body); });
        });
    main_->window()->setFrame({0, 0, 1000, 600});
    main_->window()->show();
    ASSERT_TRUE(pumpMainThreadUntil([this] { return seen("loaded"); }));
  }

  void TearDown() override {
    if (main_) main_->window()->close();
    main_.reset();
    bridge_.reset();
    pumpMainThread();
    bridge::jsFunction::sharedInstance().operationQueue().waitUntilAllOperationsAreFinished();
    if (auto queue = app().taskQueue()) queue->waitUntilAllOperationsAreFinished();
    for (const bridge::PageFunction& f : bridge::pageFunctions()) {
      bridge::setPageHandler(f.name, nullptr);
    }
    ui::setUi(nullptr);
    SyncWorld::TearDown();
  }

  std::string cache(const std::string& bytes) {
    const fs::path file = home() / "cached.tmp";
    std::ofstream(file, std::ios::binary) << bytes;
    const std::string hash = sha1HexDigest(bytes);
    EXPECT_TRUE(SyncCache::shareSyncCache().addCacheFileByPath(file.string(), hash));
    fs::remove(file);
    return hash;
  }
  bool seen(const std::string& message) const {
    return std::find(messages_.begin(), messages_.end(), message) != messages_.end();
  }

  // The page's next drag carries these items ("a.txt" is cached, "b.txt"
  // is not).
  void dragItems(const std::vector<std::string>& names) {
    std::string list = "[";
    for (const std::string& name : names) {
      if (list.size() > 1) list += ",";
      list += R"({"mount_id":)" + std::to_string(kMountId) + R"(,"webpath":"docs/)" + name +
              R"(","filehash":")" + (name == "a.txt" ? cachedHash_ : sha1HexDigest("bbbb")) +
              R"("})";
    }
    messages_.clear();
    main_->window()->callFunction("window.dragList = JSON.parse(arg); send('listed');", list + "]");
    ASSERT_TRUE(pumpMainThreadUntil([this] { return seen("listed"); }));
  }

  // Drags the page's row onto `target` with the pointer; Escape before the
  // drop when `cancel`. Answers once the drag is over and what its end set
  // going has run.
  void dragRowOnto(FileManagerDropTarget& target, bool cancel = false) {
    auto& window = static_cast<ui::GtkWebWindow&>(*main_->window());
    GtkWidget* view = GTK_WIDGET(window.webView());
    GtkWidget* top = gtk_widget_get_toplevel(view);
    int x = 0, y = 0, rowX = 0, rowY = 0;
    gdk_window_get_origin(gtk_widget_get_window(top), &x, &y);
    gtk_widget_translate_coordinates(view, top, 100, 60, &rowX, &rowY);
    target.forgetDrag();
    XTestPointer::moveTo(x + rowX, y + rowY);
    bool began = false;
    const gulong beginning = g_signal_connect_swapped(
        view, "drag-begin", G_CALLBACK(+[](gpointer flag) { *static_cast<bool*>(flag) = true; }),
        &began);
    XTestPointer::press();
    // The hand moves on over the page and stays there until the page's drag
    // is under way (a busy page starts it late).
    XTestPointer::moveTo(x + rowX + 100, y + rowY + 50, 10);
    EXPECT_TRUE(pumpMainThreadUntil([&] { return began; }, std::chrono::seconds(30)))
        << "the page began no drag";
    g_signal_handler_disconnect(view, beginning);
    XTestPointer::moveTo(target.centreX(), target.centreY(), 20);
    EXPECT_TRUE(pumpMainThreadUntil([&] { return target.dragSeen(); }, std::chrono::seconds(30)))
        << "the drag never reached the target";
    EXPECT_FALSE(main_->dragitems().empty()) << "the page handed its items over";
    if (cancel) XTestPointer::pressEscape();
    XTestPointer::release();
    // Every end of the drag clears the items it carried.
    EXPECT_TRUE(pumpMainThreadUntil([&] { return main_->dragitems().empty(); },
                                    std::chrono::seconds(30)));
    app().taskQueue()->waitUntilAllOperationsAreFinished();
    pumpMainThread();
  }

  std::set<std::string> filesIn(const fs::path& folder) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
  }
  // Where the drag put, or will fetch, its own copy of docs/<name>.
  static std::string openedCopy(const std::string& name) {
    return UserData::shareUserData().openPath() + "/" +
           sha1HexDigest(std::to_string(kMountId) + "_docs/" + name) + "/" + name;
  }
  TransportItem download(const std::string& webpath) {
    return TransPortDB::shareTransPortDB().Get_Download(kMountId, webpath);
  }
  std::int64_t downloads() { return TransPortDB::shareTransPortDB().GetDownloadCountAll(); }

  fs::path pages_;
  std::string cachedHash_;
  std::shared_ptr<LaunchpadWindowController> main_;
  std::shared_ptr<bridge::NBWebViewDelegate> bridge_;
  std::vector<std::string> messages_;
};

TEST_F(DragOutWindowTest, AFolderThatTakesDirectSaveGetsTheItemsThroughTheSaveJob) {
  const fs::path folder = home() / "Folder";
  FileManagerDropTarget target(folder, true, 1040, 100, 200);
  dragItems({"b.txt"});
  dragRowOnto(target);
  EXPECT_EQ(target.offered(), std::vector<std::string>{"XdndDirectSave0"})
      << "nothing is cached: no files to hand over";
  EXPECT_EQ(target.drops(), std::vector<std::string>{"saved S"});
  EXPECT_EQ(download("docs/b.txt").strFullpath, (folder / "b.txt").string());
  EXPECT_EQ(download("docs/b.txt").strFilehash, sha1HexDigest("bbbb"));
  EXPECT_EQ(downloads(), 1);

  // Both kinds at once: the target takes them by direct save, which brings
  // no files, so the cached one is saved there too.
  dragItems({"a.txt", "b.txt"});
  dragRowOnto(target);
  EXPECT_EQ(target.offered(), (std::vector<std::string>{"XdndDirectSave0", "text/uri-list"}));
  EXPECT_EQ(download("docs/a.txt").strFullpath, (folder / "a.txt").string());
  EXPECT_TRUE(filesIn(folder).empty()) << "no copy is made beside the save job";
}

TEST_F(DragOutWindowTest, ACachedItemArrivesAsAFileAndOtherTargetsStayAnotherApplication) {
  const fs::path folder = home() / "Plain";
  FileManagerDropTarget plain(folder, false, 1040, 100, 200);
  dragItems({"a.txt"});
  dragRowOnto(plain);
  EXPECT_EQ(plain.offered(), std::vector<std::string>{"text/uri-list"});
  EXPECT_EQ(filesIn(folder), std::set<std::string>{"a.txt"});
  std::ifstream copied(folder / "a.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "aaa");
  // As on any other application: the copy it got is followed as opened.
  EXPECT_EQ(TransPortDB::shareTransPortDB().CheckOpenHistory(openedCopy("a.txt")).strWebpath,
            "docs/a.txt");
  EXPECT_EQ(downloads(), 0);

  // An uncached file on a target without direct save: nothing it takes is
  // offered; it is fetched into the opened-files folder, as before.
  dragItems({"b.txt"});
  dragRowOnto(plain);
  EXPECT_EQ(plain.drops(), (std::vector<std::string>{"copied a.txt"}));
  EXPECT_EQ(plain.offered(), std::vector<std::string>{"XdndDirectSave0"});
  EXPECT_EQ(downloads(), 1);
  EXPECT_EQ(download("docs/b.txt").strFullpath, openedCopy("b.txt"));
}

TEST_F(DragOutWindowTest, ACancelledDragRunsNothing) {
  const fs::path folder = home() / "Folder";
  FileManagerDropTarget target(folder, true, 1040, 100, 200);
  dragItems({"a.txt", "b.txt"});
  dragRowOnto(target, true);
  EXPECT_TRUE(target.drops().empty());
  EXPECT_EQ(downloads(), 0);
  EXPECT_TRUE(filesIn(folder).empty());
  EXPECT_TRUE(main_->dragitems().empty());
}

}  // namespace
}  // namespace nb::test
