// Work the engine must not leave behind once a random run settled.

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

// Each check adds its lines to one text instead of failing by itself, so a single run shows
// everything that remains.
void RandomSyncWorld::checkLeftovers() {
  std::ostringstream out;
  // Kept in a local because the loop below points at its two members and tells a rename from a
  // move by comparing addresses.
  const MoveLists lists = m_->movelists();
  for (const auto* list : {&lists.renamelist, &lists.removelist}) {
    for (const auto& move : *list) {
      out << "  " << (list == &lists.renamelist ? "rename" : "move") << " waits: " << move.oldpath
          << " -> " << move.newpath << "\n";
    }
  }
  // The engine's own writes and moves are remembered for their keeping
  // time and dropped at the first commit after: none survives one it was
  // that old at.
  if (const auto [oldest, sweep] = m_->copylistAges();
      oldest && sweep && *oldest + CopyList::kKeepSeconds <= *sweep) {
    // The bound is inclusive: were the keeping time 10, an entry made at 100 would be reported for
    // a commit at 110 but not for one at 109.
    out << "  copy-list entry made at " << *oldest << " outlived the commit at " << *sweep
        << "\n";
  }
  for (const auto& path : m_->overwrite().nodes()) out << "  overwrite mark left: " << path << "\n";
  for (const auto& adding : m_->adlist()) out << "  folder being added: " << adding.webpath << "\n";
  auto& store = TransPortDB::shareTransPortDB();
  // Any status but finished counts, so a failed transfer is reported as well as a waiting one.
  const auto records = [&](const char* kind, const std::vector<TransportItem>& list) {
    for (const auto& record : list) {
      if (record.nStatus == kTransFinished) continue;
      out << "  " << kind << " record " << record.strWebpath << " -> " << record.strFullpath
          << ": status " << record.nStatus << (isTransferFailed(record.nStatus) ? " (failed)" : "")
          << ", error '" << record.strError << "'\n";
    }
  };
  records("download", store.Get_AllDownload(0, 100000));
  records("upload", store.Get_AllUpload(0, 100000));
  // Asked of the network itself, so a running transfer shows even when no unfinished record stands
  // for it.
  if (engine_->network().GetTransCount() != 0) {
    out << "  transfers still running: " << engine_->network().GetTransCount() << "\n";
  }
  // ADD_FAILURE marks the test failed without leaving it, so the caller goes on; the history is
  // put together only then.
  if (!out.str().empty()) ADD_FAILURE() << "work left behind:\n" << out.str() << history();
}

}  // namespace nb::test
