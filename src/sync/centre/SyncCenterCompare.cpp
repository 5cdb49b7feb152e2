// The sync centre's compare cycles and folder watchers.
#include <algorithm>

#include "foundation/json/Json.h"
#include "foundation/text/StringHelpers.h"
#include "sync/centre/MountCompare.h"
#include "sync/centre/SyncCenter.h"
#include "sync/centre/SyncManager.h"
#include "sync/local/Directoryhandler.h"

namespace nb {

void SyncCenter::compareproc() {
  for (const auto& manager : synclist()) {
    if (manager->bInWork.exchange(true)) continue;
    taskqueue_.addOperation(std::make_shared<MountCompare>(manager, *this));
  }
}

void SyncCenter::resetcomparenow() {
  for (const auto& manager : synclist()) manager->startCanCompare();
  bCompareNow_ = true;
}

void SyncCenter::comparenotify(const std::string& json) {
  const auto notice = objectFromJSONString(json);
  if (!notice || !notice->isObject()) return;
  const JsonValue& type = (*notice)["type"];
  const JsonValue& ids = (*notice)["mount_ids"];
  if (!type.isString() || type.asString() != "compare" || !ids.isArray() || ids.empty()) return;
  for (const JsonValue& id : ids.elements()) {
    if (const auto manager = GetSyncManager(id.toInt32())) manager->setCanCompare();
  }
  bCompareNow_ = true;
}

// The registry lock covers finding the watcher and changing its managers, so
// a stop that empties a watcher and a start that joins it see one state: the
// start either finds the watcher still listed and keeps it alive, or makes a
// new one. Starting and stopping a watcher's thread happen outside the lock:
// a stop joins a thread that may be in a long first walk.
void SyncCenter::startWatch(const std::string& folder, std::shared_ptr<SyncManager> manager) {
  const std::string root = lastaddslash(folder);
  std::shared_ptr<Directoryhandler> made;
  {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(handlerlist_.begin(), handlerlist_.end(),
                                 [&](const auto& h) { return h->_srcPath() == root; });
    if (it != handlerlist_.end()) {
      (*it)->AddManager(std::move(manager));
      return;
    }
    made = Directoryhandler::initpath(root);
    made->AddManager(std::move(manager));
    handlerlist_.push_back(made);
  }
  made->startMonitoringThread();
}

void SyncCenter::stopWatch(const std::string& folder,
                           const std::shared_ptr<SyncManager>& manager) {
  const std::string root = lastaddslash(folder);
  releaseWatches(manager.get(), [&](const Directoryhandler& h) { return h._srcPath() == root; });
}

void SyncCenter::releaseWatches(const SyncManager* manager,
                                const std::function<bool(const Directoryhandler&)>& which) {
  std::vector<std::shared_ptr<Directoryhandler>> emptied;
  {
    std::lock_guard lock(mutex_);
    for (const auto& handler : handlerlist_) {
      if (which && !which(*handler)) continue;
      handler->DelManager(manager);
      if (handler->_managerlist().empty()) emptied.push_back(handler);
    }
    std::erase_if(handlerlist_, [&](const auto& h) {
      return std::find(emptied.begin(), emptied.end(), h) != emptied.end();
    });
  }
  for (const auto& handler : emptied) handler->stopMonitoring();
}

void SyncCenter::checkWatches() {
  for (const auto& handler : handlerlist()) handler->checkWatches();
}

std::vector<std::shared_ptr<Directoryhandler>> SyncCenter::handlerlist() const {
  std::lock_guard lock(mutex_);
  return handlerlist_;
}

}  // namespace nb
