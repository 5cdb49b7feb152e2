// The client's own work in a random run: its rounds, the transfers they
// start, and the settle once the faults stop.

#include "RandomSyncWorld.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>

#include <glib.h>

#include "api/calls/TransportSettings.h"
#include "api/session/UserData.h"
#include "stores/catalogue/Mountsdb.h"
#include "support/PumpMainThread.h"
#include "sync/local/CopyList.h"
#include "sync/local/Directoryhandler.h"

#include "RandomSyncShared.h"

namespace nb::test {

namespace fs = std::filesystem;
using namespace sync_run;

void RandomSyncWorld::settle() { settleLocalEvents(); }

void RandomSyncWorld::engineSteps(int count) {
  for (int i = 0; i < count; ++i) {
    engine_->network().refreshCounts();
    clock().advance(std::chrono::seconds(1));
    pumpMainThreadUntil([] { return false; }, std::chrono::milliseconds(20));
  }
}

void RandomSyncWorld::pass() {
  log_.emplace_back(step_, kClientRuns);
  lastRun_ = step_;
  ++runs_;
  settle();
  // The coordinator's own round: deferred renames and moves are retried.
  clock().advance(std::chrono::seconds(3));
  runCoordinatorPass();
  m_->startCanCompare();
  runComparePass();
  if (rewrite_) {
    engineSteps(2);
    const fs::path at = localPath(*rewrite_);
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(at, ec))) {
      std::string bytes = freshContent();
      bytes.append(150 * 1024, 'w');
      const std::string before = sha1HexDigest(readFile(at));
      forgetLocal(*rewrite_);
      editFile(at, bytes);
      noteWrite(Side::kLocal, *rewrite_, bytes, "local rewrite during upload " + *rewrite_, before);
      if (readOnlyAt(*rewrite_)) madeInReadOnly_.insert(sha1HexDigest(bytes));
      if (backupLink_) backupLeft_ = localTree("Work");
    }
    rewrite_.reset();
  }
  if (raceDownloads_) editDuringDownload();
  runTransfers(kPassSeconds);
  noteLateMoves();
  lockedAtLastRun_.clear();
  for (const auto& item : items(Side::kServer)) {
    if (item.dir) continue;
    if (const auto entry = tree().find(webPath(item.path)); entry && entry->lock != 0) {
      lockedAtLastRun_.insert(fold(item.path));
    }
  }
  // Both sides have seen every edit so far: later edits are no longer
  // concurrent with them.
  if (idle()) syncPoints_.push_back(step_);
}

void RandomSyncWorld::editDuringDownload() {
  const auto draw = [this](size_t count) {
    return std::uniform_int_distribution<size_t>(0, count - 1)(racing_);
  };
  // Files this side holds whose download is queued or under way.
  const auto downloading = [this](bool runningOnly) {
    const std::string root = local("Docs").string() + "/";
    std::vector<TransportItem> found;
    for (const auto& record : TransPortDB::shareTransPortDB().Get_AllDownload(0, 100000)) {
      if (record.bDir || record.nStatus == kTransFinished || isTransferFailed(record.nStatus) ||
          (runningOnly && record.nStatus != kTransRunning) ||
          !record.strFullpath.starts_with(root)) {
        continue;
      }
      const std::string relative = record.strFullpath.substr(root.size());
      std::error_code ec;
      if (!frozen(relative) && !localOnlyName(nameOf(relative)) && !readOnlyAt(relative) &&
          fs::is_regular_file(fs::symlink_status(local("Docs/" + relative), ec))) {
        found.push_back(record);
      }
    }
    return found;
  };
  auto queued = downloading(false);
  const int chance = static_cast<int>(draw(100));
  if (queued.empty() && chance < kServerEditToRacePercent) {
    // None queued: the other member edits a file both sides hold, so that
    // seeds reach the race often without taking it from the plain downloads.
    std::vector<std::string> synced;
    for (const auto& item : items(Side::kServer)) {
      if (!item.dir && !localOnlyName(nameOf(item.path)) && !readOnlyAt(item.path) &&
          localHash(item.path) &&
          localHash(item.path) == serverHash(item.path)) {
        synced.push_back(item.path);
      }
    }
    if (synced.empty()) return;
    const std::string path = synced[draw(synced.size())];
    clock().advance(std::chrono::seconds(1 + draw(3)));
    const std::string before = serverHash(path).value_or("");
    const std::string bytes = racingContent("server edit");
    forgetServer(path);
    if (!putServerFile(path, bytes, "server edit to race " + path)) return;
    noteWrite(Side::kServer, path, bytes, "server edit to race " + path, before);
    m_->startCanCompare();
    runComparePass();
    queued = downloading(false);
  } else if (chance >= kEditDuringDownloadPercent) {
    return;
  }
  if (queued.empty()) return;
  const std::string root = local("Docs").string() + "/";
  const size_t when = draw(3);
  if (when == 0) {
    const TransportItem& record = queued[draw(queued.size())];
    editAgainstDownload(record.strFullpath.substr(root.size()), record.strFilehash,
                        "before its download starts");
    return;
  }
  // The storage server holds back the first answer of a download, so the
  // edit lands while the task waits for its bytes.
  FakeService& storage = storage_->service();
  const auto hold = std::make_shared<FakeHold>();
  storage.fail("/download", FakeFault::held(hold).times(1));
  runTransfers(kPassSeconds, [&hold] { return hold->entered(); });
  if (hold->entered()) {
    // The file whose answer waits, not another download that may end any
    // moment: an edit then would race the placement, not the download.
    const auto running = downloading(true);
    const auto chosen = std::ranges::find_if(running, [&hold](const TransportItem& record) {
      return hold->query().find("filehash=" + record.strFilehash) != std::string::npos;
    });
    if (chosen != running.end()) {
      const TransportItem& record = *chosen;
      editAgainstDownload(record.strFullpath.substr(root.size()), record.strFilehash,
                          when == 1 ? "as it downloads" : "as it downloads, event read first");
      if (when == 2) settle();
    }
  } else {
    // No download went to the storage server (a copy at hand served it).
    storage.withdraw("/download", hold);
  }
  hold->release();
}

std::string RandomSyncWorld::racingContent(const std::string& what) {
  // Drawn from the race's own generator: the seed's steps stay as they were.
  std::string bytes = "seed " + std::to_string(seed_) + " step " + std::to_string(step_) + " " +
                      what + " racing a download\n";
  const size_t size = std::uniform_int_distribution<size_t>(0, 2000)(racing_);
  for (size_t i = 0; i < size; ++i) {
    bytes.push_back(static_cast<char>('a' + std::uniform_int_distribution<int>(0, 25)(racing_)));
  }
  return bytes;
}

void RandomSyncWorld::editAgainstDownload(const std::string& path, const std::string& coming,
                                          const std::string& when) {
  const fs::path at = localPath(path);
  const std::string before = readFile(at);
  std::error_code ec;
  const auto lastSynced = fs::last_write_time(at, ec);
  const std::string bytes = racingContent("local edit");
  forgetLocal(path);
  writeFile(at, bytes);
  // The engine tells an edit by its time in whole seconds: an edit within
  // the second the copy here was settled cannot be told, so this one comes
  // a little later, as a user's would.
  if (!ec) {
    const auto later = lastSynced + std::chrono::seconds(2);
    fs::last_write_time(at, std::max(fs::last_write_time(at, ec), later), ec);
  }
  noteWrite(Side::kLocal, path, bytes, "local edit " + when + " " + path, sha1HexDigest(before));
  const std::string key = contentKey(path, sha1HexDigest(bytes));
  editedAgainst_[key].insert(contentKey(path, coming));
}

bool RandomSyncWorld::runTransfers(int clockSeconds, const std::function<bool()>& until) {
  auto& store = TransPortDB::shareTransPortDB();
  transfer::Network& engine = engine_->network();
  const auto hang = std::chrono::steady_clock::now() + kHangBound;
  int spent = 0;
  int heldBack = 0;
  while (std::chrono::steady_clock::now() < hang) {
    if (until && until()) return true;
    const bool running = engine.GetTransCount() != 0;
    if (!running && store.GetDownloadCountAll() == 0 && store.GetUploadCount() == 0) return true;
    // What the progress threads do once a second: the loops only look for
    // work while the counts say there is some.
    engine.refreshCounts();
    // A running task talks to the service in real time: moving the clock
    // past it would time it out however well it goes, the more so the
    // busier the machine. The clock moves on while no task runs (the loops
    // and the waits of failed transfers sleep on it), and now and then
    // while one does, for a task that waits on the clock itself or on an
    // answer stalled past its time-out. With no task running, only the
    // threads a move of the clock wakes need their turn: a fixed pump a
    // second made the waits of failed records most of a run's time. A call
    // still being answered (a stalled one runs on the server after the
    // client gave up on it) keeps the fixed pace: how far the clock gets
    // before it lands decides what it lands on.
    if (!running && unansweredCalls() == 0) {
      if (spent++ >= clockSeconds) return false;
      clock().advanceAndSettle(std::chrono::seconds(1), std::chrono::milliseconds(20));
      heldBack = 0;
      pumpMainThread();
      continue;
    }
    if (!running || ++heldBack >= kRunningPumpsPerSecond) {
      if (spent++ >= clockSeconds) return false;
      clock().advance(std::chrono::seconds(1));
      heldBack = 0;
    }
    // The download sources call back on the main thread.
    pumpMainThreadUntil([] { return false; }, std::chrono::milliseconds(20));
  }
  return false;
}

bool RandomSyncWorld::idle() {
  const MoveLists lists = m_->movelists();
  return TransPortDB::shareTransPortDB().GetDownloadCountAll() == 0 &&
         TransPortDB::shareTransPortDB().GetUploadCount() == 0 &&
         engine_->network().GetTransCount() == 0 && lists.renamelist.empty() &&
         lists.removelist.empty() && !m_->bInWork && !m_->bCompareHaveData &&
         synced(syncedLocalTree()) == synced(serverSide());
}

std::string RandomSyncWorld::engineState() {
  const MoveLists lists = m_->movelists();
  std::ostringstream out;
  out << "engine: " << TransPortDB::shareTransPortDB().GetDownloadCountAll() << " downloads and "
      << TransPortDB::shareTransPortDB().GetUploadCount() << " uploads unfinished, "
      << engine_->network().GetTransCount() << " running; " << lists.renamelist.size()
      << " renames and " << lists.removelist.size() << " moves waiting; comparison "
      << (m_->bInWork ? "at work" : "idle") << (m_->bCompareHaveData ? ", more feed to read" : "")
      << "; the trees ";
  const Tree local = synced(syncedLocalTree());
  const Tree server = synced(serverSide());
  if (local == server) {
    out << "agree\n";
    return out.str();
  }
  // The store's word on each item held by one side only: what the engine
  // thinks it still has to do for it.
  out << "differ; the rows of what one side alone holds:\n";
  const Rows rows = storeRows();
  const auto tell = [&](const std::string& path, const char* side) {
    const auto row = rows.find(webPath(path));
    out << "  " << side << " " << path << ": ";
    if (row == rows.end()) {
      out << "no row\n";
    } else {
      out << row->second << "\n";
    }
  };
  for (const auto& [path, item] : local) {
    if (!server.contains(path)) tell(path, "local only");
  }
  for (const auto& [path, item] : server) {
    if (!local.contains(path)) tell(path, "server only");
  }
  return out.str();
}

void RandomSyncWorld::pumpAsWhileRunning(int& heldBack) {
  if (++heldBack >= kRunningPumpsPerSecond) {
    clock().advance(std::chrono::seconds(1));
    heldBack = 0;
  }
  pumpMainThreadUntil([] { return false; }, std::chrono::milliseconds(20));
}

size_t RandomSyncWorld::unansweredCalls() const {
  static const auto calls = [] {
    std::pair<std::vector<std::string>, std::vector<std::string>> lists{kApi, kStorage};
    for (const auto& [storage, path] : kMore) {
      (storage ? lists.second : lists.first).push_back(path);
    }
    return lists;
  }();
  return api_.unanswered(calls.first) + storage_->service().unanswered(calls.second);
}

void RandomSyncWorld::quiesce() {
  api_.clearFaults();
  storage_->service().clearFaults();
  // A call stalled past its time-out runs on the server a while after the
  // client gave up on it, in real time, however far the rounds below got
  // meanwhile: on a busy machine they were over before a late deletion
  // took a folder another member had just made, and the client was judged
  // before it could hear of that deletion.
  // The client goes on meanwhile as in any round: the download sources
  // call back on the main thread, and a transfer may wait on the clock.
  const auto stallsOver = std::chrono::steady_clock::now() + kStall * 20;
  int heldBack = 0;
  while (unansweredCalls() != 0) {
    if (std::chrono::steady_clock::now() > stallsOver) {
      ADD_FAILURE() << "calls were still unanswered long after the last stall:\n"
                    << engineState() << history();
      return;
    }
    pumpAsWhileRunning(heldBack);
  }
  // The pause after a full account, and the waits of failed transfers.
  clock().advance(std::chrono::seconds(601));
  const auto hang = std::chrono::steady_clock::now() + kHangBound;
  bool settled = false;
  for (int round = 0; round < kSettleRounds && !settled; ++round) {
    pass();
    settle();
    settled = idle();
    if (std::chrono::steady_clock::now() > hang) break;
  }
  if (!settled) {
    ADD_FAILURE() << "the client did not settle within " << kSettleRounds
                  << " rounds once the faults ended:\n"
                  << engineState() << history();
    return;
  }
  // The engine remembers its own writes for half a minute and until a
  // commit: past that, and one more round for what it still had to say.
  clock().advance(std::chrono::seconds(CopyList::kKeepSeconds));
  pass();
  settle();
  if (!idle()) {
    ADD_FAILURE() << "a last round stirred the client again:\n" << engineState() << history();
  }
}

void RandomSyncWorld::settleWithLastingFault() {
  // Every call the client makes in this run, the rare ones and the
  // library list's too.
  static const std::vector<std::pair<bool, std::string>> kCalls{
      {false, "/1/file/compare"},     {false, "/2/file/create_file"},
      {false, "/2/file/create_folder"}, {false, "/1/file/del"},
      {false, "/1/file/rename"},      {false, "/1/file/move"},
      {false, "/1/file/get_url_by_filehash"}, {false, "/2/file/info"},
      {false, "/1/account/ent"},      {false, "/1/account/mount"},
      {true, "/upload_init"},         {true, "/upload_part"},
      {true, "/upload_finish"},       {true, "/upload_req"},
      {true, "/upload_abort"},        {true, "/upload_checksum_result"},
      {true, "/download"},            {true, "/download_checksum"}};
  const auto draw = [this](size_t count) {
    return std::uniform_int_distribution<size_t>(0, count - 1)(lasting_);
  };
  const auto& [storage, path] = kCalls[draw(kCalls.size())];
  api_.clearFaults();
  storage_->service().clearFaults();
  FakeService& service = storage ? storage_->service() : api_;
  std::string what;
  // A failed record keeps the code and text the server answered, or the
  // upload session's own code once its retries are spent: a bare status,
  // or a web call left with no answer, leaves it neither.
  bool silent = !storage;
  // An upload session whose server gives no answer while the link is up
  // moves on to the next server at once; with none left, the record keeps
  // that attempt's empty outcome.
  const bool sessionStart = path == "/upload_init";
  // A piece whose connection goes after a 200 head counts as sent; the
  // finish that follows is refused as incomplete, which records nothing.
  const bool piece = path == "/upload_part";
  switch (draw(4)) {
    case 0:
      service.fail(path, FakeFault::drop());
      what = "dropped";
      silent |= sessionStart || piece;
      break;
    case 1:
      service.fail(path, FakeFault::dropAfterAnswer());
      what = "answer lost";
      silent |= sessionStart;
      break;
    case 2:
      service.fail(path, FakeFault::bareStatus(500));
      what = "500";
      silent = true;
      break;
    default:
      if (path == "/2/file/create_file") {
        service.fail(path, FakeFault::errorCode(kSpaceFull, 400, "space is full"));
        what = "the account is full";
      } else {
        service.fail(path, FakeFault::bareStatus(503));
        what = "503";
        silent = true;
      }
      break;
  }
  const std::string fault = path + " " + what;
  log_.emplace_back(step_, "fault to the end: " + fault);
  const auto hang = std::chrono::steady_clock::now() + kHangBound;
  for (int round = 0; round < kLastingRounds; ++round) {
    pass();
    // Failed records wait a minute before they are tried again.
    runTransfers(kLastingRoundSeconds);
    if (std::chrono::steady_clock::now() > hang) {
      ADD_FAILURE() << "the client hung with " << fault << " failing:\n"
                    << engineState() << history();
      return;
    }
  }
  checkGaveUpCleanly(fault, silent);
  log_.emplace_back(step_, "the fault to the end is lifted");
}

void RandomSyncWorld::checkGaveUpCleanly(const std::string& fault, bool silent) {
  std::ostringstream out;
  // The transfers under way end: a failing call ends its task.
  transfer::Network& engine = engine_->network();
  const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int heldBack = 0;
  while (engine.GetTransCount() != 0 && std::chrono::steady_clock::now() < bound) {
    engine.refreshCounts();
    // A task caught between two attempts of its failing call pauses on the
    // clock: held still, it would look like a task that never ends.
    pumpAsWhileRunning(heldBack);
  }
  if (engine.GetTransCount() != 0) {
    out << "  " << engine.GetTransCount() << " transfers still running a minute on\n";
  }
  // What did not get through is marked failed with the reason (a code,
  // a text or both), or waits for its next try: put off after a failed
  // call, or back from failed for another round.
  auto& store = TransPortDB::shareTransPortDB();
  const auto records = [&](const char* kind, const std::vector<TransportItem>& list) {
    for (const auto& record : list) {
      if (record.nStatus == kTransFinished || record.nStatus == kTransWaiting) continue;
      if (record.nStatus == kTransFailed &&
          (silent || record.nError != 0 || !record.strError.empty())) {
        continue;
      }
      out << "  " << kind << " record " << record.strWebpath << " -> " << record.strFullpath
          << ": status " << record.nStatus << ", error " << record.nError << " '"
          << record.strError << "'\n";
    }
  };
  if (engine.GetTransCount() == 0) {
    records("download", store.Get_AllDownload(0, 100000));
    records("upload", store.Get_AllUpload(0, 100000));
  }
  // Nothing half-written under a final name, on either side.
  const Tree localSide = syncedLocalTree();
  const Tree serverSide = this->serverSide();
  for (const Tree* side : {&localSide, &serverSide}) {
    for (const auto& [path, item] : *side) {
      if (!item.dir && !written_.contains(item.filehash)) {
        out << "  " << (side == &localSide ? "local " : "server ") << path
            << " holds content nobody wrote\n";
      }
    }
  }
  if (!out.str().empty()) {
    ADD_FAILURE() << "with " << fault << " failing to the end, the client did not give up cleanly:\n"
                  << out.str() << engineState() << history();
  }
}

}  // namespace nb::test
