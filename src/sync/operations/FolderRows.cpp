// Parent ids of rows, the folder rows that stand for parents never listed,
// and the first listing of a folder a page opens.
#include <set>

#include "api/calls/HTTPEngine.h"
#include "api/session/UserData.h"
#include "foundation/app/AppState.h"
#include "foundation/app/PageEvent.h"
#include "foundation/text/StringHelpers.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "stores/syncdb/SyncStatus.h"
#include "sync/centre/SyncManager.h"
#include "sync/centre/SyncStates.h"

namespace nb {

namespace {

std::string parentOf(const std::string& webpath) {
  const auto slash = webpath.rfind('/');
  return slash == std::string::npos ? std::string() : webpath.substr(0, slash);
}

}  // namespace

int64_t SyncManager::getFileUpID(const std::string& webpath) {
  const std::string parent = parentOf(webpath);
  if (parent.empty()) return 0;
  const int64_t id = syncdb_->getID(parent);
  if (id != -1) return id;
  return createNewFolder(parent).nID;
}

SyncFileItem SyncManager::createNewFolder(const std::string& webpath) {
  const uint64_t now = platform::nowSeconds();
  const UserData& user = UserData::shareUserData();
  SyncFileItem row;
  row.strWebPath = webpath;
  row.bDir = true;
  row.nStatus = SyncStatus::kServerOnly;
  row.nLastID = user.userID();
  row.strLastName = user.userWebName();
  row.ullLastTime = row.ullCreatorTime = row.ullWebLastTime = now;
  row.nUpID = getFileUpID(webpath);
  if (row.nUpID == -1) return row;
  row.nID = syncdb_->add_new_file(row);
  return row;
}

// A listing names what the server holds in the folder now; it decides no
// deletion there but of rows that mirror the server alone. An item in sync
// in a linked folder, or waiting there for the server's newer version, goes
// only when the feed says so: swept, its local copy was taken for new and
// uploaded again, undoing another member's deletion or leaving a duplicate
// of their rename.
void SyncManager::sweepUnlisted(int64_t folderId, const std::vector<CompareItem>& items) {
  std::set<std::string> listed;
  for (const auto& item : items) listed.insert(lowercaseString(item.strWebPath));
  std::lock_guard hold(*this);
  for (const auto& row : syncdb_->get_all_fileanddir(folderId, "")) {
    if (listed.contains(lowercaseString(row.strWebPath))) continue;
    switch (row.nStatus) {
      case SyncStatus::kSynced:
      case SyncStatus::kDownloadPending:
        if (linkfolder_.linkTypeByWebPath(row.strWebPath) != LinkType::kNone) break;
        [[fallthrough]];
      case SyncStatus::kServerOnly:
      case SyncStatus::kSettled:
      case SyncStatus::kResetMark:
        syncdb_->del_dir(row.strWebPath);
        break;
      default:
        break;
    }
  }
}

void SyncManager::firstCompareFileList(const std::string& webpath, bool check) {
  const RetFileList ret = HTTPEngine::getFileList(UserData::shareUserData().userToken(), webpath,
                                                  nMountID_, "", "", 0);
  if (ret.nStatusCode() != 200) return;
  if (check) markgetfilelist_.addNode(webpath);
  std::vector<CompareItem> items = ret.itemlist.value_or(std::vector<CompareItem>{});
  // Each listed item is what the feed would tell of it: the same decision
  // places it (ignored names, backup links, cache mode, a local item there).
  for (auto& item : items) item.nCmd = CompareItem::kCmdAddOrChange;
  receive_datas(items, nullptr, false);
  const int64_t folderId = webpath.empty() ? 0 : syncdb_->getID(webpath);
  // A listing cut at the server's limit does not name every child: sweeping
  // would drop rows the server still has.
  if (folderId != -1 && static_cast<int64_t>(items.size()) < HTTPEngine::kFileListSize) {
    sweepUnlisted(folderId, items);
  }
  NBLOG_INFO("{},{}", nMountID_, webpath);
  if (const auto event = PageEvent::fromJsonText("UpdateFileList", "{}")) {
    Util::getAppDelegate()->setAllCustomEvent(*event);
  }
}

}  // namespace nb
