/*
 * Connects the pages to the registered transfer engine and routes its progress reports to one page
 * callback per direction. The engine's reporter holds the callback, and a mutex-guarded table
 * remembers which bridge set it, so that a closing page takes down only its own sinks.
 */
#include "bridge/functions/TransferEngine.h"

#include <mutex>

#include "bridge/dispatch/NBWebViewDelegate.h"
#include "foundation/app/AppState.h"
#include "platform/Log.h"
#include "shell/app/AppDelegate.h"

namespace nb::bridge {

std::shared_ptr<transfer::Network> transferEngine() {
  auto engine = std::dynamic_pointer_cast<transfer::Network>(nb::Network::shareNetwork());
  if (!engine) NBLOG_ERROR("no transfer engine is registered for the pages");
  return engine;
}

namespace {

// The bridge whose page set each direction's sink (upload, download).
struct SinkOwners {
  std::mutex mutex;
  // Indexed by the `upload` flag: false is element 0, downloads; true is element 1, uploads.
  std::weak_ptr<NBWebViewDelegate> owner[2];  // guarded by mutex
};

SinkOwners& sinkOwners() {
  static SinkOwners owners;
  return owners;
}

transfer::CallbackThread& reporter(transfer::Network& engine, bool upload) {
  return upload ? engine.uCallback() : engine.dCallback();
}

}  // namespace

void setProgressSink(bool upload, const PageCall& call) {
  // A call without a callback removes the sink instead. This must happen before the lock below is
  // taken, since clearProgressSink locks the same non-recursive mutex.
  if (!call.callbackId) return clearProgressSink(upload);
  const std::shared_ptr<transfer::Network> engine = transferEngine();
  if (!engine) return;
  SinkOwners& owners = sinkOwners();
  // Held over both the reporter and the owner entry, so the two cannot disagree.
  std::lock_guard lock(owners.mutex);
  // The sink holds the bridge weakly: it does not keep a closed page alive, and reports that
  // arrive afterwards are dropped.
  reporter(*engine, upload).SetCallbackStatus(
      [bridge = call.bridge, callback = call.callback()](const std::string& json) {
        if (auto page = bridge.lock()) page->answer(callback, json);
      });
  owners.owner[upload] = call.bridge;
}

void registerPagesReadyForProgress() {
  transfer::CallbackThread::setPagesReady([] {
    const auto app = std::dynamic_pointer_cast<AppDelegate>(Util::getAppDelegate());
    return app && app->bFinishCallback();
  });
}

void clearProgressSink(bool upload) {
  const std::shared_ptr<transfer::Network> engine = transferEngine();
  if (!engine) return;
  SinkOwners& owners = sinkOwners();
  std::lock_guard lock(owners.mutex);
  reporter(*engine, upload).SetCallbackStatus({});
  owners.owner[upload].reset();
}

void clearProgressSinks(const NBWebViewDelegate& bridge) {
  SinkOwners& owners = sinkOwners();
  std::lock_guard lock(owners.mutex);
  for (const bool upload : {false, true}) {
    if (owners.owner[upload].lock().get() != &bridge) continue;
    owners.owner[upload].reset();
    if (auto engine = transferEngine()) reporter(*engine, upload).SetCallbackStatus({});
  }
}

}  // namespace nb::bridge
