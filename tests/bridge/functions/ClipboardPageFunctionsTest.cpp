// Clipboard and screenshot page functions on the real GTK clipboard of the
// shared display: copy, paste of files and pictures, captures through a
// capture program, and the screenshot look-up.

#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/functions/ClipboardPageFunctions.h"
#include "foundation/json/Json.h"
#include "platform/GObjectPtr.h"
#include "shell/ui/gtk/GtkClipboardAccess.h"
#include "shell/ui/gtk/PortalScreenCapture.h"
#include "support/GtkUiFixture.h"
#include "support/ManualClock.h"
#include "support/PumpMainThread.h"
#include "support/TempHome.h"

namespace nb::test {
namespace {

namespace fs = std::filesystem;

// A selection of this test program's own: test programs run side by side
// on one display, and the desktop's clipboard is shared by all of them.
const std::string& selectionName() {
  // The process id keeps programs that run at the same time on different selections. The static is
  // built on the first call, so the fixture and the raw GTK helpers share one name for the whole
  // run.
  static const std::string name = "NB_TEST_CLIPBOARD_" + std::to_string(::getpid());
  return name;
}

// Raw GTK access to the selection that clipboard_ wraps, used to offer or inspect formats without
// going through the class under test. GTK owns the returned object, so callers must not free it.
GtkClipboard* desktopClipboard() {
  return gtk_clipboard_get(gdk_atom_intern(selectionName().c_str(), FALSE));
}

// A small picture of one colour.
platform::GObjectPtr<GdkPixbuf> picture(guint32 rgba) {
  // 8 bits per sample, 16 wide and 12 high, without alpha, so the lowest byte of `rgba` has no
  // effect. The pixels are uninitialised until the fill.
  platform::GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 16, 12));
  gdk_pixbuf_fill(pixbuf.get(), rgba);
  return pixbuf;
}

// Offers `uris` as the clipboard's file list, as a file manager does.
void copyFiles(const std::vector<std::string>& uris) {
  // Static because GTK asks for the data later, after this function has returned, and the callback
  // captures nothing. A second call replaces the list.
  static std::vector<std::string> offered;
  offered = uris;
  static const GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_clipboard_set_with_data(
      desktopClipboard(), &target, 1,
      [](GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
        std::vector<gchar*> list;
        // The pointers lead into `offered`, and the array must end in a null pointer for
        // gtk_selection_data_set_uris.
        for (std::string& uri : offered) list.push_back(uri.data());
        list.push_back(nullptr);
        gtk_selection_data_set_uris(data, list.data());
      },
      nullptr, nullptr);
}

// The order of directory entries is unspecified, so the result can be compared directly only with
// an empty or one-element list.
std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

class ClipboardPageFunctionsTest : public GtkUiTest {
 protected:
  void SetUp() override {
    GtkUiTest::SetUp();
    // A skip in the base SetUp returns from that function alone, so it has to be checked again
    // here. folder_ then stays empty, which TearDown relies on.
    if (IsSkipped()) return;
    folder_ = makeTempDir("nbshots");
  }
  void TearDown() override {
    // Work still queued for the main thread runs before the folder it may use is deleted.
    pumpMainThread();
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  ui::Clipboard& clipboard() { return clipboard_; }

  // The answer comes through a callback, so the main loop is pumped until it is set. If none
  // arrives, the placeholder text also fails the caller's comparisons.
  std::string paste() {
    std::optional<std::string> answer;
    bridge::pasteFromClipboard(clipboard(), folder_.string(),
                               [&](std::string text) { answer = std::move(text); });
    EXPECT_TRUE(pumpMainThreadUntil([&] { return answer.has_value(); }));
    return answer.value_or("(no answer)");
  }

  // Runs a capture on a worker thread, as the bridge queue does, while the
  // main thread serves it.
  std::string capture(ui::ScreenCapture& capture) {
    std::packaged_task<std::string()> task(
        [&] { return bridge::takeScreenshot(clipboard(), capture, folder_.string()); });
    std::future<std::string> answer = task.get_future();
    std::thread worker(std::move(task));
    // A zero wait only polls the future. Blocking here would stop the main loop that the capture
    // depends on.
    EXPECT_TRUE(pumpMainThreadUntil([&] {
      return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }, std::chrono::seconds(60)));
    // The worker uses references to this object and to `capture`, so it must end before they can
    // go away.
    worker.join();
    return answer.get();
  }

  fs::path folder_;
  // Built with the same name as desktopClipboard(), so both see the same content.
  ui::GtkClipboardAccess clipboard_{selectionName()};
};

TEST_F(ClipboardPageFunctionsTest, TextAndHtmlCopies) {
  clipboard().setText("第一行 text");
  EXPECT_EQ(clipboard().text(), "第一行 text");

  clipboard().setHtmlOnly("<html><body><b>bold</b></body></html>");
  // The HTML is the only offer: nothing reads as text.
  EXPECT_FALSE(gtk_clipboard_wait_is_text_available(desktopClipboard()));
  // This returns a newly allocated copy, or null when the format is not offered. The caller frees
  // it with gtk_selection_data_free.
  GtkSelectionData* data = gtk_clipboard_wait_for_contents(
      desktopClipboard(), gdk_atom_intern_static_string("text/html"));
  ASSERT_NE(data, nullptr);
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)),
            "<html><body><b>bold</b></body></html>");
  gtk_selection_data_free(data);
}

TEST_F(ClipboardPageFunctionsTest, CopiedFilesPasteAsTheirPathsAndWriteNothing) {
  // The first URI has to be decoded, %20 becoming a space, and the https one has no local path.
  // Three offers therefore give two entries.
  copyFiles({"file:///tmp/a%20b.txt", "file:///tmp/c.png", "https://example.invalid/x"});
  const auto answer = dictionaryFromString(paste());
  ASSERT_TRUE(answer);
  const auto* list = answer->find("list");
  ASSERT_TRUE(list && list->isArray());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(jsonTextOrEmpty(list->at(0), "path"), "/tmp/a b.txt");
  EXPECT_EQ(jsonTextOrEmpty(list->at(1), "path"), "/tmp/c.png");
  EXPECT_EQ(list->at(0).size(), 1u);
  // Only pasted pictures carry a type, "screenshot"; its absence marks a list of existing files.
  EXPECT_FALSE(answer->contains("type"));
  EXPECT_TRUE(filesIn(folder_).empty());
}

TEST_F(ClipboardPageFunctionsTest, ThePicturePastedTwiceIsKeptOnce) {
  // The clipboard takes its own reference, so the temporary picture may be released at the end of
  // this statement.
  gtk_clipboard_set_image(desktopClipboard(), picture(0x3366ccff).get());
  const auto first = dictionaryFromString(paste());
  const auto second = dictionaryFromString(paste());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(jsonTextOrEmpty(*first, "type"), "screenshot");
  EXPECT_EQ(JSONString(*first), JSONString(*second));
  const auto* list = first->find("list");
  ASSERT_TRUE(list && list->isArray() && list->size() == 1);
  const std::string hash = jsonTextOrEmpty(list->at(0), "filehash");
  EXPECT_EQ(hash.size(), 40u);
  // The file name is the hash, so pasting the same picture again leads to the same file instead of
  // a second one.
  EXPECT_EQ(jsonTextOrEmpty(list->at(0), "path"), (folder_ / (hash + ".jpg")).string());
  // No time-stamped file is left behind.
  EXPECT_EQ(filesIn(folder_), std::vector<std::string>{hash + ".jpg"});
  GError* raw = nullptr;
  platform::GObjectPtr<GdkPixbuf> kept(
      gdk_pixbuf_new_from_file((folder_ / (hash + ".jpg")).c_str(), &raw));
  platform::GErrorPtr error(raw);
  ASSERT_TRUE(kept);
  EXPECT_EQ(gdk_pixbuf_get_width(kept.get()), 16);
}

TEST_F(ClipboardPageFunctionsTest, NothingToPasteAnswersEmpty) {
  clipboard().setText("only text");
  EXPECT_EQ(paste(), "{}");
  EXPECT_TRUE(filesIn(folder_).empty());
}

TEST_F(ClipboardPageFunctionsTest, CaptureWithoutPortalOrProgramAnswersEmpty) {
  clipboard().setText("kept");
  ui::PortalScreenCapture none({.usePortal = false, .program = {}});
  EXPECT_EQ(capture(none), "{}");
  EXPECT_EQ(clipboard().text(), "kept");
  EXPECT_TRUE(filesIn(folder_).empty());
}

TEST_F(ClipboardPageFunctionsTest, ACancelledCaptureAnswersEmptyAndLeavesTheClipboard) {
  clipboard().setText("kept");
  // A program that ends without writing a picture, as a cancel does.
  ui::PortalScreenCapture cancelled({.usePortal = false, .program = {"true"}});
  // The program `true` exits with success, so the exit status alone does not count as a capture:
  // without a picture the answer is empty.
  EXPECT_EQ(capture(cancelled), "{}");
  EXPECT_EQ(clipboard().text(), "kept");
  EXPECT_TRUE(filesIn(folder_).empty());
}

// A capture that ends only when the test ends it.
class HeldCapture final : public ui::ScreenCapture {
 public:
  void captureToClipboard(std::function<void(bool)> done) override { done_ = std::move(done); }
  // Keeps the path and the callback without calling it, so the test can later write the file and
  // report the end itself.
  void captureToFile(const std::string& path, std::function<void(bool)> done) override {
    path_ = path;
    done_ = std::move(done);
  }
  std::string path_;
  std::function<void(bool)> done_;
};

TEST_F(ClipboardPageFunctionsTest, ACaptureThatDoesNotEndFreesItsThreadAndLeavesNoFile) {
  clipboard().setText("kept");
  auto clock = std::make_shared<ManualClock>();
  ScopedClockOverride useClock(clock);
  HeldCapture held;
  std::packaged_task<std::string()> task(
      [&] { return bridge::takeScreenshot(clipboard(), held, folder_.string()); });
  std::future<std::string> answer = task.get_future();
  std::thread worker(std::move(task));
  EXPECT_TRUE(pumpMainThreadUntil([&] { return held.done_ != nullptr; }));
  // The worker must already be sleeping on the clock. If time moved first, its wait would start
  // from the later time and not run out.
  EXPECT_TRUE(clock->waitForSleepers(1));
  clock->advance(bridge::kCaptureWaitBound);
  // The real-time limit only keeps a broken build from hanging here.
  const bool back = answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(back);
  // Ends the capture by hand when the wait did not run out, because otherwise the join below would
  // never return.
  if (!back && held.done_) held.done_(false);
  worker.join();
  EXPECT_EQ(answer.get(), "{}");
  // In that case done_ has already been called and must not be called a second time.
  if (!back) return;
  // The capture ends after all: its picture goes nowhere.
  std::ofstream(held.path_) << "late";
  // Reports success after the caller has its answer: the late file must be removed and the
  // clipboard left alone.
  held.done_(true);
  EXPECT_TRUE(filesIn(folder_).empty());
  EXPECT_EQ(clipboard().text(), "kept");
}

TEST_F(ClipboardPageFunctionsTest, ACaptureProgramsPictureIsKeptAndOnTheClipboard) {
  // The source lies in its own folder, so folder_ shows only what the capture kept. TearDown does
  // not know this folder, hence the removal at the end.
  const fs::path source = makeTempDir("nbshotsrc") / "shot.png";
  ASSERT_TRUE(gdk_pixbuf_save(picture(0xff8800ff).get(), source.c_str(), "png", nullptr, nullptr));
  // The destination path takes the place of %f, so `cp` acts as a capture program that writes
  // shot.png there.
  ui::PortalScreenCapture program({.usePortal = false, .program = {"cp", source.string(), "%f"}});
  const auto answer = dictionaryFromString(capture(program));
  ASSERT_TRUE(answer);
  const std::string hash = jsonTextOrEmpty(*answer, "filehash");
  EXPECT_EQ(hash.size(), 40u);
  EXPECT_EQ(jsonTextOrEmpty(*answer, "path"), (folder_ / (hash + ".jpg")).string());
  // A capture answers one flat object with filehash and path, whereas a paste puts its entries in
  // a list.
  EXPECT_EQ(answer->find("list"), nullptr);
  EXPECT_EQ(filesIn(folder_), std::vector<std::string>{hash + ".jpg"});
  EXPECT_TRUE(gtk_clipboard_wait_is_image_available(desktopClipboard()));
  fs::remove_all(source.parent_path());
}

TEST_F(ClipboardPageFunctionsTest, ScreenshotLookUpAcceptsOnlyHashesAndPictureExtensions) {
  const std::string hash(40, 'a');
  std::ofstream(folder_ / (hash + ".png")) << "png";
  std::ofstream(folder_ / (hash + ".jpg")) << "jpg";
  std::vector<std::string> opened;
  // Records the path and reports success without starting a viewer.
  const auto opener = [&](const std::string& path) {
    opened.push_back(path);
    return true;
  };
  const std::string folder = folder_.string();
  struct Case {
    std::string json;
    std::string answer;
  };
  // The first three cases resolve: "png" finds the .png file, and an empty or absent ext falls
  // back to .jpg. The other six answer "{}": a path in place of a hash, upper-case letters, an ext
  // containing a path, an unlisted ext, an array and malformed JSON.
  const std::vector<Case> cases = {
      {R"({"filehash":")" + hash + R"(","ext":"png"})", R"({"path":")" + folder + "/" + hash + R"(.png"})"},
      {R"({"filehash":")" + hash + R"(","ext":""})", R"({"path":")" + folder + "/" + hash + R"(.jpg"})"},
      {R"({"filehash":")" + hash + R"("})", R"({"path":")" + folder + "/" + hash + R"(.jpg"})"},
      {R"({"filehash":"../../etc/passwd","ext":"png"})", "{}"},
      {R"({"filehash":")" + std::string(40, 'A') + R"(","ext":"png"})", "{}"},
      {R"({"filehash":")" + hash + R"(","ext":"png/../x"})", "{}"},
      {R"({"filehash":")" + hash + R"(","ext":"txt"})", "{}"},
      {R"(["not an object"])", "{}"},
      {"not json", "{}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bridge::showScreenshot(c.json, folder, opener), c.answer) << c.json;
  }
  // One call for each accepted case, so refused requests never reach the opener.
  EXPECT_EQ(opened.size(), 3u);
}

}  // namespace
}  // namespace nb::test
