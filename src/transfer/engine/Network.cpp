/*
 * Joins the download and the upload side behind one object: two managers that share a store and a
 * bulk-add counter, with a progress loop for each. Stops and deletes go to both the store and the
 * manager, since the store decides what is fetched next while a manager reaches what already runs.
 * The counts kept here close a circle: they are read from the store and answer the dispatch loops,
 * which idle while theirs is 0. A session ends on a separate thread, because waiting for tasks
 * would block the main thread that carries out their writes.
 */
#include "transfer/engine/Network.h"

#include "api/session/UserData.h"
#include "foundation/app/AppState.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "stores/transfer/OkCopies.h"
#include "stores/transfer/TransPortDB.h"
#include "sync/centre/SyncCenter.h"
#include "sync/centre/SyncManager.h"
#include "transfer/download/DownloadServices.h"
#include "transfer/download/DownloadTask.h"
#include "transfer/upload/UploadTask.h"

namespace nb::transfer {

namespace {

// The library's sync manager compares the path afresh, keeping local edits.
bool resetSyncThroughCentre(std::int64_t mountid, const std::string& webpath,
                            std::optional<bool> dir) {
  const auto manager = SyncCenter::shareSyncCenter().GetSyncManager(mountid);
  if (!manager) return false;
  // When the caller does not know the kind, as in DeleteUploadAll, the sync database's own record
  // of the path decides whether it is a folder.
  const bool folder = dir ? *dir : manager->syncdb().get_single_file(webpath).bDir;
  manager->reset_sync(webpath, folder, false);
  return true;
}

}  // namespace

void Network::registerSyncHandOvers() {
  // Both download handlers answer true whatever the sync manager made of the item; the value only
  // says that it was handed over.
  registerDownloadHandOver(
      [](SyncManager& manager, const TransTaskItem& item) {
        manager.DownloadFinish(item);
        return true;
      },
      [](SyncManager& manager, const TransTaskItem& item) {
        manager.DownloadFinishOutFile(item);
        return true;
      });
  UploadHandOver handOver;
  handOver.UploadFinish = [](SyncManager& manager, const TransTaskItem& item) {
    manager.UploadFinish(item);
  };
  handOver.UploadFinishOutFile = [](SyncManager& manager, const TransTaskItem& item) {
    manager.UploadFinishOutFile(item);
  };
  handOver.UploadError = [](SyncManager& manager, const TransTaskItem& item, std::int64_t error,
                            const std::string& errormsg) {
    manager.UploadError(item, error, errormsg);
  };
  setUploadHandOver(std::move(handOver));
}

Network& Network::shareNetwork() {
  // The static's initialiser runs once and concurrent first callers wait for it, so nobody sees
  // the managers without their factories. It must not reach shareNetwork() itself; the callbacks
  // below do, but only when a task runs them, and no dispatch loop runs before start().
  static Network& network = []() -> Network& {
    // What the loops use is made first, so it is destroyed after the loops
    // were joined at the end of the process.
    TransPortDB::shareTransPortDB();
    platform::Clock::current();
    Util::getAppDelegate();
    platform::logger();
    static Network shared(Options{.resetSync = resetSyncThroughCentre});
    shared.dManager().setTaskFactory(DownloadTask::factory(DownloadServices::standard()));
    shared.uManager().setTaskFactory([](const TransTaskItem& item) {
      UploadEnvironment environment;
      environment.addSpeed = [](std::uint64_t bytes) {
        shareNetwork().uManager().AddSpeedTrans(bytes);
      };
      environment.sendCallback = [](const TransTaskItem& done) {
        shareNetwork().SendCallbackInfoByTransTask(TransDirection::Upload, done);
      };
      return std::make_shared<UploadTask>(item, std::move(environment));
    });
    return shared;
  }();
  return network;
}

void Network::registerAsSyncSeam() {
  // The shared instance lives to the end of the process: the registration
  // holds it without owning it.
  nb::Network::setNetwork(std::shared_ptr<nb::Network>(std::shared_ptr<void>(), &shareNetwork()));
  registerSyncHandOvers();
}

void Network::unregisterSyncSeam() {
  nb::Network::setNetwork(nullptr);
  registerDownloadHandOver({}, {});
  setUploadHandOver({});
}

Network::Network(Options options)
    : store_(options.store ? *options.store : TransPortDB::shareTransPortDB()),
      transActions_(options.transActions ? *options.transActions : TransActionCounter::shared()),
      resetSync_(std::move(options.resetSync)) {
  // Taken out of the options once and then copied into both contexts; moving it straight into the
  // first would leave the second with a moved-from gate.
  const DispatchGate gate = std::move(options.gate);
  // The lambdas capture this, so the managers must not outlive the object. The download manager
  // also gets a setter, through which it can correct the count its own loop waits on; the upload
  // manager can only read its count.
  dManager_ = std::make_unique<DownloadManager>(
      ManagerBase::Context{store_, transActions_, gate, [this] { return nDownloadRealCount(); }},
      [this](std::int64_t unfinished) { setNDownloadRealCount(unfinished); });
  uManager_ = std::make_unique<UploadManager>(
      ManagerBase::Context{store_, transActions_, gate, [this] { return nUploadCount(); }});
  dCallback_ = std::make_unique<CallbackThread>(TransDirection::Download, *this);
  uCallback_ = std::make_unique<CallbackThread>(TransDirection::Upload, *this);
}

Network::~Network() {
  // The drain thread uses both managers through this object, so it has to be over before they are
  // taken down.
  if (drain_.joinable()) drain_.join();
  // The progress loops read the managers: they end first.
  dCallback_->stop();
  uCallback_->stop();
  // Both loops end before either manager goes: neither reads the other, but
  // the counters they read live here.
  dManager_->exit();
  uManager_->exit();
  // A task reports through dManager() and uManager() until its body
  // returns, also once stopped: every task of both ends before either
  // pointer empties, which reset() does before the manager's own
  // destructor would wait for them.
  dManager_->endSession();
  uManager_->endSession();
  dManager_->waitUntilTasksEnded();
  uManager_->waitUntilTasksEnded();
  dManager_.reset();
  uManager_.reset();
}

void Network::start() {
  dManager_->start();
  uManager_->start();
  // Figures of an earlier session must not show in the new one. While the counts are 0 the
  // dispatch loops idle, until a refresh reads the store.
  nDownloadCount_ = 0;
  nDownloadRealCount_ = 0;
  nDownloadSpeed_ = 0;
  nUploadCount_ = 0;
  nUploadSpeed_ = 0;
  // A bulk add that left the counter above 0 would otherwise keep every task from starting.
  transActions_.reset();
}

void Network::endSession() {
  std::lock_guard lock(sessionMutex_);
  // A drain under way ends this session's tasks too: no loop starts new ones.
  if (draining_) return;
  // One that is over only has its posts left.
  if (drain_.joinable()) drain_.join();
  // Set under the lock before the thread exists, so an afterSessionEnded() that follows at once
  // queues its function instead of running it too early.
  draining_ = true;
  drain_ = std::thread([this] {
    dManager_->endSession();
    uManager_->endSession();
    dManager_->waitUntilTasksEnded();
    uManager_->waitUntilTasksEnded();
    std::vector<std::function<void()>> then;
    {
      // Clearing the flag and taking the list under one lock loses no function: a caller either
      // got into the list before the swap or finds draining_ false and runs its function itself.
      std::lock_guard done(sessionMutex_);
      draining_ = false;
      then.swap(afterEnded_);
    }
    for (auto& next : then) platform::MainThread::post(std::move(next));
  });
}

// Runs the function at once on the caller's thread when no drain is under way, otherwise later on
// the main thread, so it must suit both.
void Network::afterSessionEnded(std::function<void()> then) {
  {
    std::lock_guard lock(sessionMutex_);
    if (draining_) {
      afterEnded_.push_back(std::move(then));
      return;
    }
  }
  // Called without the lock, so the function may itself call endSession() or afterSessionEnded().
  then();
}

void Network::startProgress() {
  dCallback_->start();
  uCallback_->start();
}

void Network::exit() {
  dManager_->exit();
  uManager_->exit();
}

// --- Start and stop -------------------------------------------------------------------

void Network::StartDownload(const std::vector<std::int64_t>& ids) {
  // Only the record changes; the manager is not told and finds it at a later fetch.
  for (std::int64_t id : ids) store_.Update_DownloadStart(id);
}

void Network::StartUpload(const std::vector<std::int64_t>& ids) {
  for (std::int64_t id : ids) store_.Update_UploadStart(id);
}

void Network::StartDownloadAll() { store_.StartDownloadAll(); }

void Network::StartUploadAll() { store_.StartUploadAll(); }

void Network::StopDownload(const std::vector<std::int64_t>& ids) {
  for (std::int64_t id : ids) {
    // The store goes first: the manager empties its pending list on Stop, and a fetch right after
    // that must not find the record still waiting.
    store_.Update_DownloadStatus(id, kTransStopped);
    dManager_->Stop(id);
  }
}

void Network::StopUpload(const std::vector<std::int64_t>& ids) {
  for (std::int64_t id : ids) {
    store_.Update_UploadStatus(id, kTransStopped);
    uManager_->Stop(id);
  }
}

void Network::StopDownloadAll() {
  store_.StopDownloadAll();
  dManager_->StopAll();
}

void Network::StopUploadAll() {
  store_.StopUploadAll();
  uManager_->StopAll();
}

// --- Deletes --------------------------------------------------------------------------

void Network::DeleteDownload(const std::vector<std::int64_t>& ids) {
  for (std::int64_t id : ids) {
    dManager_->Delete(id);
    store_.Delete_Download(id);
  }
  if (ids.empty()) return;
  // Done once, after the whole list is deleted, so the store it is given no longer holds these
  // records.
  dropUnneededOkCopies(store_, UserData::shareUserData().getranscache());
  sendUpdateFileList();
}

void Network::DeleteDownloadAll() {
  store_.DeleteDownloadAll();
  // Running tasks that the sync engine made are left alone by this call.
  dManager_->DeleteAll();
  dropUnneededOkCopies(store_, UserData::shareUserData().getranscache());
  sendUpdateFileList();
}

void Network::DeleteUpload(const std::vector<std::int64_t>& ids) {
  for (std::int64_t id : ids) {
    uManager_->Delete(id);
    // Read before the delete, because the path and library are needed for the fresh comparison. An
    // nIndex of 0 means there is no such record, and the loop goes on with the next id.
    const TransportItem record = store_.Get_Upload(id);
    if (record.nIndex == 0) continue;
    resetSync(record.nMountid, record.strWebpath, record.bDir);
    store_.Delete_Upload(id);
  }
}

void Network::DeleteUploadAll() {
  // The folders are collected while the upload records still exist; after DeleteUploadAll() they
  // could no longer be found from them.
  for (const DeleteUploadAllItem& folder : store_.Get_DeleteParentUpload()) {
    resetSync(folder.nMountid, folder.strWebpath, std::nullopt);
  }
  store_.DeleteUploadAll();
  uManager_->DeleteAll();
}

void Network::resetSync(std::int64_t mountid, const std::string& webpath,
                        std::optional<bool> dir) {
  // Without a registered function the comparison is only logged as left out; the callers still
  // delete their records.
  if (!resetSync_) {
    NBLOG_ERROR("no sync engine registered: {} of library {} is not compared afresh", webpath,
                mountid);
    return;
  }
  resetSync_(mountid, webpath, dir);
}

void Network::sendUpdateFileList() {
  if (auto event = PageEvent::make("UpdateFileList", JsonValue::object({}))) {
    Util::getAppDelegate()->setAllCustomEvent(*event);
  }
}

// --- Sync engine and queries ---------------------------------------------------------------

void Network::ClearTrans(const std::string& webpath, std::int64_t mountid,
                         TransDirection which) {
  // Each test rules out only the opposite direction, so Both passes the two of them, while
  // Download fails the first and passes the second.
  if (which != TransDirection::Download) uManager_->ClearTrans(webpath, mountid);
  if (which != TransDirection::Upload) dManager_->ClearTrans(webpath, mountid);
}

CallbackThread& Network::progressOf(TransDirection which) {
  // Anything but Upload, Both included, yields the download loop, which is why SendCallbackAction
  // handles Both before it comes here.
  return which == TransDirection::Upload ? *uCallback_ : *dCallback_;
}

void Network::SendCallbackAction(TransDirection which, const std::string& action) {
  if (which == TransDirection::Both) {
    dCallback_->SendCallbackAction(action);
    uCallback_->SendCallbackAction(action);
    return;
  }
  progressOf(which).SendCallbackAction(action);
}

void Network::SendCallbackInfoByTransTask(TransDirection which, const TransTaskItem& task) {
  progressOf(which).SendCallbackInfoByTransTask(task);
}

void Network::SendCallbackInfoByTransport(TransDirection which, const TransportItem& item) {
  progressOf(which).SendCallbackInfoByTransport(item);
}

void Network::RenameWebpath(std::int64_t mountid, const std::string& oldwebpath,
                            const std::string& newwebpath) {
  uManager_->RenameWebpath(mountid, oldwebpath, newwebpath);
  dManager_->RenameWebpath(mountid, oldwebpath, newwebpath);
}

bool Network::uploadRunning(std::int64_t mountid, const std::string& webpath) {
  return uManager_->uploadRunning(mountid, webpath);
}

TransTaskItem Network::GetTransInfo(const std::string& webpath, std::int64_t mountid) {
  TransTaskItem upload = uManager_->GetTransInfo(webpath, mountid);
  // A running upload wins over a download of the same path. When neither runs, the download
  // manager's empty item with nIndex 0 is the answer.
  if (upload.nIndex != 0) return upload;
  return dManager_->GetTransInfo(webpath, mountid);
}

std::int64_t Network::GetTransCount() {
  return uManager_->GetTransCount() + dManager_->GetTransCount();
}

void Network::refreshCounts() {
  nDownloadCount_ = store_.GetDownloadCount();
  // This is the count the download loop waits on, not nDownloadCount_; uploads use a single count
  // for both purposes.
  nDownloadRealCount_ = store_.GetDownloadCountAll();
  nUploadCount_ = store_.GetUploadCount();
}

void Network::refreshFigures(TransDirection which) {
  if (which != TransDirection::Upload) {
    nDownloadSpeed_ = dManager_->GetSpeed();
    nDownloadCount_ = store_.GetDownloadCount();
    nDownloadRealCount_ = store_.GetDownloadCountAll();
  }
  if (which != TransDirection::Download) {
    nUploadSpeed_ = uManager_->GetSpeed();
    nUploadCount_ = store_.GetUploadCount();
  }
}

}  // namespace nb::transfer
