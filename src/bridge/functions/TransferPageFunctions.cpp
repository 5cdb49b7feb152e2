/*
 * Serves the transfer page: lists, counts and progress of uploads and downloads, the start, stop
 * and delete commands, and the switch for live progress reports. Lists come from the transfer
 * database and are topped up with live speed and offset from the engine's manager for that
 * direction. Commands share one path that parses the selection, finds the engine and then runs a
 * small lambda. The single-file queries try several sources in turn and treat a record index of 0
 * as not found.
 */
#include "bridge/functions/TransferPageFunctions.h"

#include <cstdint>
#include <functional>
#include <vector>

#include "bridge/dispatch/NBWebViewDelegate.h"
#include "bridge/dispatch/PageHandlers.h"
#include "bridge/functions/PageArgs.h"
#include "bridge/functions/TransferEngine.h"
#include "foundation/json/Json.h"
#include "foundation/util/UtilStatus.h"
#include "platform/Log.h"
#include "shell/windows/WebWindowController.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/SyncCenter.h"
#include "sync/centre/SyncManager.h"

namespace nb::bridge {

namespace {

// Record states this code acts on. Others are not interpreted here, and the lists pass every state
// on to the page as stored.
constexpr std::int64_t kRunning = 1;
constexpr std::int64_t kFinished = 4;
constexpr std::int64_t kFailed = 5;
constexpr std::int64_t kUploadPending = 1;  // sync status of a row waiting to go up

using Answer = std::optional<std::string>;
using ListRead = std::vector<TransportItem> (TransPortDB::*)(std::int64_t, std::int64_t);

struct Window {
  std::int64_t start = 0;
  std::int64_t count = 100;
};

// An object reads "start" and "count" (missing: 0); anything else the first
// hundred.
Window listWindow(const PageCall& call) {
  // The default of 100 applies only when there is no object at all: {"start":200} gives start 200
  // and count 0.
  const std::optional<JsonValue> args = pageObject(call);
  if (!args) return {};
  return {jsonInt64(*args, "start"), jsonInt64(*args, "count")};
}

// Offset and speed are separate parameters because the caller may have fresher values than the
// stored item. Flags go out as 0 or 1, not as JSON booleans.
JsonValue listEntry(const TransportItem& item, std::uint64_t offset, std::uint64_t speed) {
  return JsonObjectBuilder()
      .set("index", item.nIndex)
      .set("mount_id", item.nMountid)
      .set("webpath", item.strWebpath)
      .set("fullpath", item.strFullpath)
      .set("status", item.nStatus)
      .set("offset", offset)
      .set("filesize", item.ullFilesize)
      .set("acttime", item.ullActlast)
      .set("sync", item.bSync ? 1 : 0)
      .set("dir", item.bDir ? 1 : 0)
      .set("speed", speed)
      .set("errormsg", item.strError)
      .set("expand", 0)
      .build();
}

// `read` picks the database query and `upload` the manager that supplies live figures. The two
// must name the same direction, or record ids would be looked up in the wrong manager.
std::string transferList(const PageCall& call, ListRead read, bool upload) {
  const Window window = listWindow(call);
  const std::shared_ptr<transfer::Network> engine = transferEngine();
  if (!engine) return Util::errorInfoWithCode(Util::kStatusFailed);
  // Figures first: a list may be a moment newer than its totals, never older.
  const std::uint64_t downloadSpeed = engine->nDownloadSpeed();
  const std::uint64_t uploadSpeed = engine->nUploadSpeed();
  const std::int64_t downloadCount = engine->nDownloadCount();
  const std::int64_t uploadCount = engine->nUploadCount();
  // The two managers are different types, so both are cast to their common base to let one
  // reference serve either direction.
  ManagerBase& manager = upload ? static_cast<ManagerBase&>(engine->uManager())
                                : static_cast<ManagerBase&>(engine->dManager());
  std::vector<JsonValue> list;
  for (const TransportItem& item : (TransPortDB::shareTransPortDB().*read)(window.start,
                                                                         window.count)) {
    std::uint64_t offset = item.ullOffset;
    std::uint64_t speed = 0;
    // Only running records ask the manager; others show the stored offset and speed 0. A live
    // offset of 0 means the manager has nothing better: with 4096 stored, a live 6000 shows 6000
    // and a live 0 shows 4096.
    if (item.nStatus == kRunning) {
      speed = manager.GetSpeed(item.nIndex);
      // The store keeps the offset of the last saved piece; the task knows more.
      if (const std::uint64_t live = manager.GetOffset(item.nIndex); live != 0) offset = live;
    }
    list.push_back(listEntry(item, offset, speed));
  }
  return pageAnswer(JsonObjectBuilder()
                        .set("download", downloadSpeed)
                        .set("upload", uploadSpeed)
                        .set("download_total_count", downloadCount)
                        .set("upload_total_count", uploadCount)
                        .set("list", JsonValue::array(std::move(list)))
                        .build());
}

// What a command applies to. When `all` is set the commands ignore `ids`; `finish` matters only to
// the delete commands, and only together with `all`.
struct Selection {
  bool all = false;
  bool finish = false;
  std::vector<std::int64_t> ids;
};

// Elements that are no object or carry no "index" name no record: skipped.
std::optional<Selection> selection(const PageCall& call) {
  const std::optional<JsonValue> args = pageObject(call);
  if (!args) return std::nullopt;
  Selection s;
  s.all = jsonFlag(*args, "all");
  s.finish = jsonFlag(*args, "finish");
  // A missing list, or one that is no array, leaves `ids` empty without refusing the call.
  const JsonValue& list = (*args)["list"];
  if (list.isArray()) {
    for (const JsonValue& element : list.elements()) {
      if (!element.isObject() || !element.contains("index")) {
        NBLOG_WARN("{}: a list element without a record id is skipped", call.name);
        continue;
      }
      s.ids.push_back(jsonInt64(element, "index"));
    }
  }
  return s;
}

using Command = std::function<void(transfer::Network&, const Selection&)>;

// The argument is checked before the engine, so a bad argument is reported even when no engine is
// registered. `run` returns nothing, so the success status says only that the command was passed
// on, not how it ended.
Answer command(const PageCall& call, const Command& run) {
  const std::optional<Selection> s = selection(call);
  if (!s) return Util::errorInfoWithCode(Util::kBadParameters);
  const std::shared_ptr<transfer::Network> engine = transferEngine();
  if (!engine) return Util::errorInfoWithCode(Util::kStatusFailed);
  run(*engine, *s);
  return Util::errorInfoWithCode(Util::kStatusOk);
}

// Looks in three places, from the freshest to the most settled: the engine's live task, the stored
// transfer record, then the library's own sync row. The first two answer with status 0, meaning
// still on its way.
Answer gGetTransInfo(const PageCall& call) {
  if (!NBWebViewDelegate::checkLogin()) return std::nullopt;
  const std::optional<JsonValue> args = pageObject(call);
  if (!args) return std::nullopt;
  const std::int64_t mountid = jsonInt64(*args, "mount_id");
  const std::string webpath = jsonTextOrEmpty(*args, "webpath");
  const auto onItsWay = [](std::uint64_t offset, std::uint64_t size) {
    return pageAnswer(JsonValue::object({{"offset", offset}, {"filesize", size}, {"status", 0}}));
  };
  if (const std::shared_ptr<transfer::Network> engine = transferEngine()) {
    const TransTaskItem task = engine->GetTransInfo(webpath, mountid);
    if (task.nIndex != 0) return onItsWay(task.ullOffset, task.ullFilesize);
  }
  const TransportItem record = TransPortDB::shareTransPortDB().GetTransInfo(webpath, mountid);
  if (record.nIndex != 0) return onItsWay(record.ullOffset, record.ullFilesize);
  const std::shared_ptr<SyncManager> manager =
      SyncCenter::shareSyncCenter().GetSyncManager(mountid);
  if (!manager) return std::nullopt;
  const SyncFileItem row = manager->syncdb().get_single_file(webpath);
  // No transfer exists yet for a row that waits to go up, so nothing has been sent: offset 0,
  // status 0.
  if (row.nStatus == kUploadPending) return onItsWay(0, row.ullFileSize);
  // A row in another state counts as complete, with the offset equal to the size: a file of 2048
  // bytes gives offset 2048, filesize 2048 and status 1.
  return pageAnswer(JsonValue::object(
      {{"offset", row.ullFileSize}, {"filesize", row.ullFileSize}, {"status", 1}}));
}

// Failures are told to the page as code 1 with a message, and a failed download passes on its
// stored error text. Otherwise the answer carries a percentage.
Answer gGetDownloadInfo(const PageCall& call) {
  const std::optional<JsonValue> args = pageObject(call);
  const std::int64_t mountid = args ? jsonInt64(*args, "mount_id") : 0;
  const std::string webpath = args ? jsonTextOrEmpty(*args, "webpath") : std::string();
  if (mountid == 0 || webpath.empty()) return Util::errorInfoWithCode(1, "参数错误");
  // `args` is certain to hold an object here: without one the mount id is 0 and the test above has
  // already returned.
  const TransportItem record = TransPortDB::shareTransPortDB().Get_Download(
      mountid, webpath, jsonTextOrEmpty(*args, "fullpath"));
  if (record.nIndex == 0) return Util::errorInfoWithCode(1, "获取下载信息失败");
  if (record.nStatus == kFailed) return Util::errorInfoWithCode(1, record.strError);
  std::int32_t pos = 100;
  if (record.nStatus != kFinished) {
    // The percentage comes from the live task alone. Without an engine or a task it stays 0,
    // whatever offset the record holds.
    pos = 0;
    const std::shared_ptr<transfer::Network> engine = transferEngine();
    const TransTaskItem task =
        engine ? engine->dManager().GetTransInfo(webpath, mountid) : TransTaskItem();
    // The size test also guards the division below against zero.
    if (task.nIndex != 0 && task.ullFilesize != 0) {
      // Whole-number division rounds down: 512 of 2048 bytes gives 25. A task with all its bytes
      // gives 100, which the cap below turns into 99 until the record itself is marked finished.
      pos = static_cast<std::int32_t>(task.ullOffset * 100 / task.ullFilesize);
    }
    // An unfinished download never shows complete.
    if (pos > 98) pos = 99;
  }
  return pageAnswer(JsonValue::object(
      {{"index", record.nIndex}, {"error", 0}, {"message", ""}, {"pos", pos}}));
}

// Signed out or without an engine, the page gets two zeros rather than an error.
Answer gGetTransCount(const PageCall&) {
  std::int64_t downloads = 0;
  std::int64_t uploads = 0;
  if (NBWebViewDelegate::checkLogin()) {
    if (const std::shared_ptr<transfer::Network> engine = transferEngine()) {
      downloads = engine->nDownloadCount();
      uploads = engine->nUploadCount();
    }
  }
  return pageAnswer(JsonValue::object(
      {{"download_total_count", downloads}, {"upload_total_count", uploads}}));
}

// No answer now: the page hears from the progress loop of that direction.
Answer changeSink(const PageCall& call, WebWindowController& window, bool upload) {
  NBLOG_DEBUG("{}", call.json());
  // The sign-in window is no web window of the library: it follows no
  // transfers.
  if (window.window()->kind() == ui::WindowKind::SignIn) return std::nullopt;
  // The call holds its bridge weakly, so the page may be gone by now. Then there is nobody to
  // report to and nothing changes.
  const std::shared_ptr<NBWebViewDelegate> bridge = call.bridge.lock();
  if (!bridge) return std::nullopt;
  // Set for stopping as well as for starting, since it comes before "start" is read.
  bridge->setBTransWeb(true);
  const std::optional<JsonValue> args = pageObject(call);
  // A missing argument object counts as a request to stop.
  const bool start = args && jsonFlag(*args, "start");
  start ? setProgressSink(upload, call) : clearProgressSink(upload);
  return std::nullopt;
}

// Answers logged as the page gets them.
Answer logged(const PageCall& call, Answer answer) {
  if (answer) NBLOG_DEBUG("{},{}", call.json(), *answer);
  return answer;
}

}  // namespace

// The readiness test is installed first, so it is in place before a page can ask for progress
// through the functions registered below.
void registerTransferPageFunctions() {
  registerPagesReadyForProgress();
  setPageBody("gGetUpload", [](const PageCall& c) {
    return Answer(transferList(c, &TransPortDB::Get_AllUpload, true));
  });
  setPageBody("gGetDownload", [](const PageCall& c) {
    return Answer(transferList(c, &TransPortDB::Get_AllDownload, false));
  });
  // The lists of finished records are logged with their answers; the two lists above are not.
  setPageBody("gGetUploadFinish", [](const PageCall& c) {
    return logged(c, transferList(c, &TransPortDB::Get_AllUploadFinish, true));
  });
  setPageBody("gGetDownloadFinish", [](const PageCall& c) {
    return logged(c, transferList(c, &TransPortDB::Get_AllDownloadFinish, false));
  });
  setPageBody("gStartUpload", [](const PageCall& c) {
    return command(c, [](transfer::Network& n, const Selection& s) {
      s.all ? n.StartUploadAll() : n.StartUpload(s.ids);
    });
  });
  setPageBody("gStartDownload", [](const PageCall& c) {
    return command(c, [](transfer::Network& n, const Selection& s) {
      s.all ? n.StartDownloadAll() : n.StartDownload(s.ids);
    });
  });
  setPageBody("gStopUpload", [](const PageCall& c) {
    return command(c, [](transfer::Network& n, const Selection& s) {
      s.all ? n.StopUploadAll() : n.StopUpload(s.ids);
    });
  });
  setPageBody("gStopDownload", [](const PageCall& c) {
    return command(c, [](transfer::Network& n, const Selection& s) {
      s.all ? n.StopDownloadAll() : n.StopDownload(s.ids);
    });
  });
  setPageBody("gDeleteUpload", [](const PageCall& c) {
    return command(c, [](transfer::Network& n, const Selection& s) {
      // Without `all` the listed ids are deleted and `finish` is ignored:
      // {"finish":true,"list":[{"index":7}]} asks for record 7 whatever its state.
      if (!s.all) return n.DeleteUpload(s.ids);
      // Finished records only: nothing runs for them.
      if (s.finish) return TransPortDB::shareTransPortDB().DeleteUploadAllFinish();
      n.DeleteUploadAll();
    });
  });
  setPageBody("gDeleteDownload", [](const PageCall& c) {
    return command(c, [](transfer::Network& n, const Selection& s) {
      if (!s.all) return n.DeleteDownload(s.ids);
      // As for uploads, finished records are removed in the database alone, while deleting
      // everything goes through the engine, which may have tasks running.
      if (s.finish) return TransPortDB::shareTransPortDB().DeleteDownloadAllFinish();
      n.DeleteDownloadAll();
    });
  });
  setPageBody("gGetTransCount", [](const PageCall& c) { return logged(c, gGetTransCount(c)); });
  setPageBody("gGetTransInfo", gGetTransInfo);
  setPageBody("gGetDownloadInfo", [](const PageCall& c) { return logged(c, gGetDownloadInfo(c)); });
  // Registered as handlers because changeSink needs the window to tell the sign-in window from the
  // others.
  setPageHandler("gChangeUpload", [](const PageCall& c, WebWindowController& w) {
    return changeSink(c, w, true);
  });
  setPageHandler("gChangeDownload", [](const PageCall& c, WebWindowController& w) {
    return changeSink(c, w, false);
  });
}

}  // namespace nb::bridge
