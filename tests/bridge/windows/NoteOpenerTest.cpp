// Notes: unpacked into their own folder, and the asking window told.

#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <fstream>

#include "bridge/windows/WindowRegistry.h"
#include "foundation/text/StringHelpers.h"
#include "foundation/util/UtilZip.h"
#include "shell/windows/BrowserWebWindowController.h"
#include "shell/windows/LaunchpadWindowController.h"
#include "support/FakeAppState.h"
#include "support/FakeUi.h"
#include "support/PumpMainThread.h"
#include "support/TempHome.h"

namespace nb::bridge {
namespace {

namespace fs = std::filesystem;

// An archive with the given (name, bytes) entries, names taken as they are.
void writeArchive(const fs::path& path,
                  const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  // ZIP_TRUNCATE matters because the caller writes every case to the same note.zip: without it the
  // entries of the case before would still be in the archive.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto& [name, bytes] : entries) {
    // libzip reads a buffer source only when the archive is closed, so it gets a heap copy, and
    // the last argument, 1, makes it free that copy. strdup stops at a NUL while the size counts
    // past it, so entry bytes must hold none.
    zip_source_t* source = zip_source_buffer(archive, ::strdup(bytes.c_str()), bytes.size(), 1);
    zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

class NoteOpenerTest : public test::TempHome {
 protected:
  void SetUp() override {
    test::TempHome::SetUp();
    test::pumpMainThread();
    setWindowRelay(registry_);
    main_ = LaunchpadWindowController::create(*ui_, "/opt/nb/UI");
    main_->setEventGate(test::everyPage());
    registry_->setMainWindow(main_);
    browser_ = registry_->getBrowserWebWindowController(*ui_, "sole", "k");
    browser_->setEventGate(test::everyPage());
  }
  void TearDown() override {
    // The relay is set through a free function and not held by the fixture, so it is taken back
    // here before the next test sets its own.
    setWindowRelay(nullptr);
    test::TempHome::TearDown();
  }
  std::string notes() const { return (root() / "notes").string(); }
  static std::vector<test::FakeUiWindow::RaisedEvent> events(WebWindowController& c) {
    // The cast holds because the windows were made through the fake UI. The list comes back by
    // value, so a later clearEvents doesn't touch it.
    return static_cast<test::FakeUiWindow&>(*c.window()).events();
  }

  // Members are destroyed in reverse order, so the fake state and the fake UI outlive the registry
  // and the windows declared below them.
  test::ScopedAppState app_;
  test::ScopedFakeUi ui_;
  std::shared_ptr<WindowRegistry> registry_ = std::make_shared<WindowRegistry>();
  std::shared_ptr<LaunchpadWindowController> main_;
  std::shared_ptr<BrowserWebWindowController> browser_;
};

// The third package does have a page but is still refused, since one entry name climbs out of the
// folder: a single bad name refuses the package as a whole.
TEST_F(NoteOpenerTest, PackagesWithAPageReachTheAskingWindowOnly) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    bool opened;
  };
  const Case cases[] = {
      {{{"index.html", "<p>note</p>"}, {"img/a.png", "png"}}, true},
      {{{"readme.txt", "no page"}}, false},
      {{{"index.html", "<p>x</p>"}, {"../escape.txt", "bad"}}, false},
  };
  const std::string webpath = "/docs/My Note #1.nbnote";
  // The folder name depends only on mount id and web path, here the SHA-1 of "7:/docs/My Note
  // #1.nbnote", so all three cases aim at the same folder.
  const fs::path folder = fs::path(notes()) / sha1HexDigest("7:" + webpath);
  for (const Case& c : cases) {
    const fs::path archive = root() / "note.zip";
    writeArchive(archive, c.entries);
    // Both windows serve all the cases, so events of the case before must go first.
    static_cast<test::FakeUiWindow&>(*main_->window()).clearEvents();
    static_cast<test::FakeUiWindow&>(*browser_->window()).clearEvents();
    EXPECT_EQ(registry_->openNote(archive.string(), 7, webpath, browser_->hwnd(), notes()),
              c.opened);
    EXPECT_TRUE(events(*main_).empty());
    // Unpacked from notes/<digest>, "../escape.txt" would land in notes; unpacked from notes
    // itself, it would land in the root. Both places are looked at.
    EXPECT_FALSE(fs::exists(root() / "escape.txt"));
    EXPECT_FALSE(fs::exists(fs::path(notes()) / "escape.txt"));
    if (!c.opened) {
      EXPECT_TRUE(events(*browser_).empty());
      continue;
    }
    const auto got = events(*browser_);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "OpenFileFinish");
    const std::string url = "file://" + folder.string() + "/index.html";
    EXPECT_NE(got[0].detail.find(R"("mount_id":7)"), std::string::npos);
    EXPECT_NE(got[0].detail.find(R"("webpath":"/docs/My Note #1.nbnote")"), std::string::npos);
    EXPECT_NE(got[0].detail.find(R"("url":")" + url + "\""), std::string::npos) << got[0].detail;
    EXPECT_TRUE(fs::is_regular_file(folder / "img" / "a.png"));
  }
  // Only the note folder is left: no half-unpacked ones beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(notes())) ++entries;
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace nb::bridge
