// The note editor's save, change and close, against notes opened through
// the window registry.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api/server/ServerInfo.h"
#include "bridge/functions/NoteEditorPageFunctions.h"
#include "bridge/functions/PageWorld.h"
#include "bridge/windows/NoteWorkFolders.h"
#include "bridge/windows/WindowRegistry.h"
#include "foundation/util/UtilZip.h"

namespace nb::test {
namespace {

namespace fs = std::filesystem;

// A note is a zip package that is unpacked into a work folder when it is opened, and each test
// saves, closes or does both in some order. SetUp packs a page and a style sheet, then opens the
// package through the registry. A save writes the page into the package, and a close deletes the
// work folder, but not while a queued save still needs it. Tests call noteSaveQueued to place
// themselves between a save's main-thread entry and its body, which save() then runs.
class NoteEditorPagesTest : public PageWorld {
 protected:
  void SetUp() override {
    PageWorld::SetUp();
    const fs::path source = home() / "pkg";
    fs::create_directories(source);
    std::ofstream(source / "index.html") << "old";
    std::ofstream(source / "style.css") << "css";
    note = (home() / "my.note").string();
    ASSERT_TRUE(Util::zip(source.string(), note));
    fs::remove_all(source);
    ASSERT_TRUE(registry->openNote(note, kMountId, "docs/my.note", controller->hwnd()));
    // The key must come from the same library id and web path as the openNote call, or folder
    // would name a directory that the registry never made.
    key = bridge::NoteWorkFolders::keyOf(kMountId, "docs/my.note");
    folder = ServerInfo::current()->folders().overrideDir / "nbnote" / key;
  }
  std::string save(const std::string& content, const std::string& fullpath = "") {
    // An empty fullpath means the note's own file. The content is put into the JSON unescaped, so
    // it must hold no quotes.
    return run("gEditorSave", R"({"mount_id":7,"webpath":"docs/my.note","fullpath":")" +
                                  (fullpath.empty() ? note : fullpath) + R"(","content":")" +
                                  content + R"("})")
        .value_or("");
  }
  void exit() { run("gEditorExit", R"({"mount_id":7,"webpath":"docs/my.note"})"); }
  // The page of the note package as it is on disk now.
  std::string savedPage() {
    const fs::path out = home() / "unpacked";
    // An earlier unpacking is cleared, so a page left from it cannot be taken for the current one.
    fs::remove_all(out);
    EXPECT_TRUE(Util::unzip(note, out.string()));
    std::ifstream in(out / "index.html");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::string code(const std::string& answer) {
    return std::to_string(dictionaryFromString(answer).value()["error"].asInt64());
  }

  std::shared_ptr<bridge::WindowRegistry> registry = std::make_shared<bridge::WindowRegistry>();
  std::string note;
  std::string key;
  fs::path folder;
};

TEST_F(NoteEditorPagesTest, ASaveWritesThePageIntoTheNotesOwnFileOnly) {
  EXPECT_EQ(code(save("new")), "0");
  EXPECT_EQ(savedPage(), "new");
  EXPECT_TRUE(fs::exists(folder / "style.css"));
  const std::string elsewhere = (home() / "elsewhere.zip").string();
  // The refusal depends on fullpath alone, since the library and web path still name the open
  // note.
  EXPECT_EQ(code(save("x", elsewhere)), "1");
  EXPECT_FALSE(fs::exists(elsewhere)) << "a page names no other file to write";
  EXPECT_EQ(run("gEditorSave", "[]").value_or(""), "{}");
}

TEST_F(NoteEditorPagesTest, ACloseRightAfterASaveWaitsForItAndALaterSaveFails) {
  // The save's main-thread entry ran; its body has not yet.
  bridge::PageCall call;
  call.args = {R"({"mount_id":7,"webpath":"docs/my.note"})"};
  bridge::noteSaveQueued(call);
  exit();
  EXPECT_TRUE(fs::exists(folder)) << "the queued save still needs the folder";
  // This is the save that was queued before the close, so it succeeds, and the folder goes once it
  // is done. The next one has no work folder and leaves the package as it was.
  EXPECT_EQ(code(save("last words")), "0");
  EXPECT_EQ(savedPage(), "last words");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(code(save("too late")), "1");
  EXPECT_EQ(savedPage(), "last words");
}

TEST_F(NoteEditorPagesTest, ASaveAskedForAfterTheCloseLeavesAnEarlierSaveAlone) {
  // The earlier save's main-thread entry ran; its body has not yet.
  bridge::PageCall call;
  call.args = {R"({"mount_id":7,"webpath":"docs/my.note"})"};
  EXPECT_EQ(bridge::noteSaveQueued(call), std::nullopt);
  exit();
  // A save asked for after the close, through the dispatcher.
  post("gEditorSave",
       R"({"mount_id":7,"webpath":"docs/my.note","fullpath":")" + note +
           R"(","content":"too late"})",
       "s_9");
  // The queue is emptied first and the main thread pumped second, because the answer reaches the
  // window only through the main thread.
  bridge::jsFunction::sharedInstance().operationQueue().waitUntilAllOperationsAreFinished();
  pumpMainThread();
  ASSERT_FALSE(window->functionCalls().empty());
  const JsonValue answered =
      objectFromJSONString(window->functionCalls().back().argument).value();
  // The answer is JSON text inside a JSON object, so it is parsed a second time to reach the error
  // code.
  EXPECT_EQ(code(std::string(answered["answer"].asString())), "1");
  EXPECT_TRUE(fs::exists(folder)) << "the earlier save still needs the folder";
  EXPECT_EQ(savedPage(), "old");
  EXPECT_EQ(code(save("last words")), "0");
  EXPECT_EQ(savedPage(), "last words");
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(NoteEditorPagesTest, ACloseWithoutASaveDeletesTheFolderAtOnce) {
  exit();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(savedPage(), "old");
}

}  // namespace
}  // namespace nb::test
