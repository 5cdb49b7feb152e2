/*
 * Saves, marks and closes the notes open in the editor. NoteWorkFolders is the shared state:
 * noteSaveQueued announces a save, gEditorSave later runs it through runSave, and gEditorExit
 * closes the note under the same key. A save writes the page's HTML into the working folder and
 * zips that folder to the note's file. The app's need-save flag follows gEditorChange and is
 * cleared by a successful save or an exit.
 */
#include "bridge/functions/NoteEditorPageFunctions.h"

#include <fstream>
#include <optional>
#include <string>

#include "api/server/ServerInfo.h"
#include "bridge/dispatch/PageHandlers.h"
#include "bridge/functions/PageArgs.h"
#include "bridge/functions/ShellApp.h"
#include "bridge/dispatch/PageLog.h"
#include "bridge/windows/NoteWorkFolders.h"
#include "foundation/json/Json.h"
#include "foundation/util/UtilFiles.h"
#include "foundation/util/UtilStatus.h"
#include "foundation/util/UtilZip.h"
#include "platform/Log.h"
#include "shell/app/AppDelegate.h"

namespace nb::bridge {

namespace {

using Answer = std::optional<std::string>;

constexpr std::int64_t kNoteNotSaved = 1;

// Saving, queueing and closing must all build the key here, or a close would not find the save it
// has to wait for.
std::string keyOf(const JsonValue& args) {
  // The full 64-bit id, as openNote named the folder.
  return NoteWorkFolders::keyOf(jsonInt64(args, "mount_id"), jsonTextOrEmpty(args, "webpath"));
}

// Where openNote unpacks a note: the working copy, never the installed data.
std::string folderOf(const std::string& key) {
  return (ServerInfo::current()->folders().overrideDir / "nbnote" / key).string();
}

void setNeedSave(bool needed, const char* fn) {
  if (auto app = shellApp(fn)) app->setBNBNoteNeedSave(needed);
}

bool writePackage(const std::string& folder, const std::string& fullpath,
                  const std::string& pagePath, const std::string& content) {
  // The file written is the one runSave passes in; the page's path is only compared with it and
  // cannot redirect the save.
  if (pagePath != fullpath) {
    NBLOG_WARN("note save refused: {} is not the file the note came from", pagePath);
    return false;
  }
  const std::string index = folder + "/index.html";
  // Without an index.html the content is not written, and the folder is zipped as it stands.
  if (Util::isfile(index)) {
    std::ofstream out(index, std::ios::binary | std::ios::trunc);
    out << content;
    // The flush brings a buffered write error to light before the zip. The stream closes with this
    // block, so the zip reads a finished file.
    if (!out.flush()) {
      NBLOG_ERROR("the note page {} could not be written", index);
      return false;
    }
  }
  return Util::zip(folder, fullpath);
}

Answer gEditorSave(const PageCall& call, WebWindowController&) {
  const std::optional<JsonValue> args = pageObject(call);
  if (!args) return "{}";
  NBLOG_DEBUG("{}", loggablePageText("gEditorSave", call.json()));
  const std::string pagePath = jsonTextOrEmpty(*args, "fullpath");
  const std::string content = jsonTextOrEmpty(*args, "content");
  const std::optional<bool> saved = NoteWorkFolders::shared().runSave(
      keyOf(*args), [&](const std::string& folder, const std::string& fullpath) {
        return writePackage(folder, fullpath, pagePath, content);
      });
  // An empty result and a failed write get the same code, and the need-save flag is left as it
  // was.
  if (!saved || !*saved) return Util::errorInfoWithCode(kNoteNotSaved);
  setNeedSave(false, "gEditorSave");
  return Util::errorInfoWithCode(Util::kStatusOk);
}

Answer gEditorChange(const PageCall& call, WebWindowController&) {
  NBLOG_DEBUG("{}", call.json());
  if (const std::optional<JsonValue> args = pageObject(call)) {
    setNeedSave(jsonInt64(*args, "status") >= 1, "gEditorChange");
  }
  return std::nullopt;
}

Answer gEditorExit(const PageCall& call, WebWindowController&) {
  NBLOG_DEBUG("{}", call.json());
  const std::optional<JsonValue> args = pageObject(call);
  if (!args) return std::nullopt;
  const std::string key = keyOf(*args);
  NoteWorkFolders::shared().close(key, folderOf(key));
  setNeedSave(false, "gEditorExit");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> noteSaveQueued(const PageCall& call) {
  const std::optional<JsonValue> args = pageObject(call);
  // saveQueued runs only for readable arguments. Unreadable ones are let through to the queue,
  // where gEditorSave answers them with "{}".
  if (!args || NoteWorkFolders::shared().saveQueued(keyOf(*args))) return std::nullopt;
  return Util::errorInfoWithCode(kNoteNotSaved);
}

void registerNoteEditorPageFunctions() {
  setPageHandler("gEditorSave", gEditorSave);
  setPageHandler("gEditorChange", gEditorChange);
  setPageHandler("gEditorExit", gEditorExit);
}

}  // namespace nb::bridge
