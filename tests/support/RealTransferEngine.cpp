#include "support/RealTransferEngine.h"

#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "api/session/UserData.h"
#include "foundation/app/AppState.h"
#include "sync/centre/SyncCenter.h"

#include "stores/transfer/TransPortDB.h"
#include "support/ManualClock.h"
#include "support/PumpMainThread.h"
#include "transfer/download/DownloadServices.h"
#include "transfer/download/DownloadTask.h"
#include "transfer/upload/UploadEnvironment.h"
#include "transfer/upload/UploadTask.h"

namespace nb::test {

RealTransferEngine::RealTransferEngine(std::shared_ptr<nb::Network> restore)
    : restore_(std::move(restore)),
      network_(std::make_unique<transfer::Network>(transfer::Network::Options{})) {
  transfer::Network* engine = network_.get();
  DownloadServices services = DownloadServices::standard();
  services.addSpeedTrans = [engine](std::uint64_t bytes) {
    engine->dManager().AddSpeedTrans(bytes);
  };
  services.report = [engine](const TransTaskItem& item) {
    engine->SendCallbackInfoByTransTask(TransDirection::Download, item);
  };
  engine->dManager().setTaskFactory(DownloadTask::factory(std::move(services)));
  engine->uManager().setTaskFactory([engine](const TransTaskItem& item) {
    UploadEnvironment environment;
    environment.addSpeed = [engine](std::uint64_t bytes) { engine->uManager().AddSpeedTrans(bytes); };
    environment.sendCallback = [engine](const TransTaskItem& done) {
      engine->SendCallbackInfoByTransTask(TransDirection::Upload, done);
    };
    return std::make_shared<UploadTask>(item, std::move(environment));
  });
  nb::Network::setNetwork(std::shared_ptr<nb::Network>(
      engine, [released = released_](nb::Network*) { *released = true; }));
  transfer::Network::registerSyncHandOvers();
  engine->start();
}

RealTransferEngine::~RealTransferEngine() {
  // New calls go to the recording fake; one already taken up on another
  // thread runs to its end on the whole engine. The main thread is pumped
  // meanwhile, as such a caller may wait for it.
  nb::Network::setNetwork(restore_);
  EXPECT_TRUE(released_->load() ||
              pumpMainThreadUntil([&] { return released_->load(); }, std::chrono::seconds(60)))
      << "a caller still holds the transfer engine";
  network_->exit();
  network_.reset();
  // The hand-overs stay until the last task ended: a task ending as the
  // engine stops still settles its rows.
  registerDownloadHandOver({}, {});
  setUploadHandOver({});
}

namespace {

// The unfinished records, to tell a stuck one from a slow one.
std::string queuedRecords(TransPortDB& store) {
  std::ostringstream out;
  const auto list = [&](const char* kind, const std::vector<TransportItem>& records) {
    for (const auto& record : records) {
      if (record.nStatus == kTransFinished) continue;
      out << "\n  " << kind << " " << record.strWebpath << " -> " << record.strFullpath
          << ": status " << record.nStatus << ", kind " << record.nExpand << ", not before "
          << record.ullActlast << ", error '" << record.strError << "'";
    }
  };
  list("download", store.Get_AllDownload(0, 100));
  list("upload", store.Get_AllUpload(0, 100));
  return out.str();
}

}  // namespace

bool RealTransferEngine::drain(ManualClock& clock, int seconds) {
  if (tryDrain(clock, seconds)) return true;
  auto& store = TransPortDB::shareTransPortDB();
  ADD_FAILURE() << "still queued: " << store.GetDownloadCountAll() << " downloads, "
                << store.GetUploadCount() << " uploads; running " << network_->GetTransCount()
                << "; gate signed in " << Util::getAppDelegate()->bLoginFinish() << ", network "
                << Util::getAppDelegate()->bLinkNetwork() << ", transfers "
                << UserData::shareUserData().bTransStart() << ", libraries "
                << SyncCenter::shareSyncCenter().bInit() << ", bulk adds "
                << network_->nTransAction() << queuedRecords(store);
  return false;
}

bool RealTransferEngine::tryDrain(ManualClock& clock, int seconds) {
  auto& store = TransPortDB::shareTransPortDB();
  return runUntil(
      clock,
      [&] {
        return store.GetDownloadCountAll() == 0 && store.GetUploadCount() == 0 &&
               network_->GetTransCount() == 0;
      },
      seconds);
}

bool RealTransferEngine::runUntil(ManualClock& clock, const std::function<bool()>& done,
                                  int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    step(clock);
  }
  return false;
}

void RealTransferEngine::runFor(ManualClock& clock, std::chrono::seconds span) {
  for (auto passed = std::chrono::seconds(0); passed < span; passed += std::chrono::seconds(1)) {
    step(clock);
  }
}

void RealTransferEngine::step(ManualClock& clock) {
  // What the progress threads do once a second: the loops only look for
  // work while the counts say there is some.
  network_->refreshCounts();
  clock.advance(std::chrono::seconds(1));
  // The download sources call back on the main thread.
  pumpMainThreadUntil([] { return false; }, std::chrono::milliseconds(20));
}

}  // namespace nb::test
