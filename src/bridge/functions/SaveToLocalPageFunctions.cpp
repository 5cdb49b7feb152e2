/*
 * Turns the page's lists of items into save jobs and lets the user choose the folder they go to.
 * Both save calls read their list through saveList, which builds each item and settles its target
 * with applyKeepBoth, then hand a job to the task queue and answer without waiting for the files.
 * gGetLocalPathBySave works apart from them: it opens a chooser and sends the folder to the page's
 * callback once the user has decided.
 */
#include "bridge/functions/SaveToLocalPageFunctions.h"

#include <memory>
#include <optional>
#include <vector>

#include "bridge/dispatch/NBWebViewDelegate.h"
#include "bridge/dispatch/PageHandlers.h"
#include "bridge/functions/PageArgs.h"
#include "foundation/app/AppState.h"
#include "foundation/json/Json.h"
#include "foundation/text/StringHelpers.h"
#include "foundation/util/UtilFiles.h"
#include "foundation/util/UtilStatus.h"
#include "platform/Log.h"
#include "platform/OperationQueue.h"
#include "shell/copy/ReplaceWindowController.h"
#include "shell/ui/Ui.h"
#include "shell/windows/WebWindowController.h"
#include "stores/cache/SyncCache.h"
#include "transfer/jobs/FileSaveAs.h"
#include "transfer/jobs/FileSaveAsByDialog.h"

namespace nb::bridge {

namespace {

using Answer = std::optional<std::string>;
using transfer::SaveItem;

// One list entry as a save item, its target settled; nothing for an entry
// whose content hash could name a file outside the cache.
std::optional<SaveItem> saveItem(const JsonValue& entry, bool withContent) {
  SaveItem item;
  item._mountid = jsonInt64(entry, "mount_id");
  item._webpath = jsonTextOrEmpty(entry, "webpath");
  item._dir = jsonFlag(entry, "dir");
  item._hid = jsonNumberOrText(entry, "hid");
  item._fullpath = jsonTextOrEmpty(entry, "fullpath");
  item.bKeepBoth = jsonFlag(entry, "keepboth");
  // Size and hashes are read for saves from a dialog message; a plain save leaves these fields at
  // their defaults. An empty file hash passes the check below, as it names no cache file.
  if (withContent) {
    item.ullFileSize = jsonUInt64(entry, "filesize");
    item.strUuidHash = jsonTextOrEmpty(entry, "hash");
    item.strFileHash = jsonTextOrEmpty(entry, "filehash");
    if (!item.strFileHash.empty() && !isContentHash(item.strFileHash)) {
      NBLOG_WARN("save of {} skipped: malformed content hash", item._webpath);
      return std::nullopt;
    }
  }
  // Needs the id, web path, target and keep-both flag, so it comes after they are all filled in.
  applyKeepBoth(item);
  return item;
}

std::optional<std::vector<SaveItem>> saveList(const PageCall& call, bool withContent) {
  const std::optional<JsonValue> args = pageObject(call);
  // No result means the argument had no list at all, which the callers answer with an empty
  // object. An empty list is a valid result and still leads to a job.
  if (!args || !(*args)["list"].isArray()) return std::nullopt;
  std::vector<SaveItem> items;
  for (const JsonValue& entry : (*args)["list"].elements()) {
    // A refused entry is left out and the rest go on: three entries with one malformed hash give
    // two items.
    if (auto item = saveItem(entry, withContent)) items.push_back(std::move(*item));
  }
  return items;
}

bool queueTask(std::shared_ptr<platform::Operation> job) {
  const auto queue = Util::getAppDelegate()->taskQueue();
  if (!queue) {
    NBLOG_ERROR("no task queue for a save to a local folder");
    return false;
  }
  // The queue takes over the job, which runs apart from the page call that created it.
  return queue->addOperation(std::move(job));
}

Answer gSaveToLocal(const PageCall& call, WebWindowController&) {
  std::optional<std::vector<SaveItem>> items = saveList(call, false);
  if (!items) return loggedAnswer(call, "{}");
  queueTask(std::make_shared<transfer::FileSaveAs>(std::move(*items)));
  return loggedAnswer(call, Util::errorInfoWithCode(Util::kStatusOk));
}

Answer gSaveToLocalByDialog(const PageCall& call, WebWindowController&) {
  std::optional<std::vector<SaveItem>> items = saveList(call, true);
  if (!items) return loggedAnswer(call, "{}");
  // The value is present here, because saveList returns a list only after reading an object from
  // this same call.
  const JsonValue args = pageObject(call).value();
  queueTask(std::make_shared<transfer::FileSaveAsByDialog>(
      std::move(*items), jsonNumberOrText(args, "message_id"),
      jsonNumberOrText(args, "dialog_id")));
  return loggedAnswer(call, Util::errorInfoWithCode(Util::kStatusOk));
}

Answer gGetLocalPathBySave(const PageCall& call, WebWindowController& window) {
  const auto ui = ui::currentUi("gGetLocalPathBySave");
  if (!ui) return std::nullopt;
  ui->dialogs().chooseFolder(
      ui::FolderChooser{}, window.window().get(),
      [call](std::optional<std::string> folder) {
        // A cancelled chooser leaves the path empty, and the page receives {"path": ""}, not an
        // empty object. A chosen /home/u/docs/ becomes /home/u/docs.
        std::string path = folder ? lastremoveslash(*folder) : std::string();
        // The root keeps its one slash.
        if (folder && path.empty() && !folder->empty()) path = "/";
        const std::string answer =
            loggedAnswer(call, JSONString(JsonValue::object({{"path", path}})).value_or("{}"));
        // The page may have closed while the chooser was open; the weak bridge then yields nothing
        // and the answer is dropped.
        if (auto page = call.bridge.lock()) page->answer(call.callback(), answer);
      });
  return std::nullopt;
}

}  // namespace

std::string keepBothTarget(const std::string& fullpath, const std::string& webName) {
  // Only the folder is taken from the local path. For /home/u/old.txt and the web name new.txt,
  // the search for a free name runs in /home/u/ and starts from new.txt.
  return ReplaceWindowController::keepBothPath(getParent(fullpath) + "/", webName);
}

void applyKeepBoth(SaveItem& item) {
  // The disk is checked last, so an item that did not ask for both copies costs no file lookup.
  // With nothing at the target, the path stays as the page sent it.
  if (item._mountid > 0 && !item._webpath.empty() && item.bKeepBoth &&
      Util::existfile(item._fullpath)) {
    item._fullpath = keepBothTarget(item._fullpath, getFilename(item._webpath));
  }
}

void registerSaveToLocalPageFunctions() {
  setPageHandler("gSaveToLocal", gSaveToLocal);
  setPageHandler("gSaveToLocalByDialog", gSaveToLocalByDialog);
  setPageHandler("gGetLocalPathBySave", gGetLocalPathBySave);
}

}  // namespace nb::bridge
