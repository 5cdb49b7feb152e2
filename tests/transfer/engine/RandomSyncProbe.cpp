// The judge of a random run asked about itself: after a run it passed, would
// it also have passed the engine losing what it requires? Every loss it
// accepts must rest on an event of the run that concerns the lost content's
// own item; one that rests on nothing of the kind shows a rule too wide.

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "RandomSyncShared.h"
#include "RandomSyncWorld.h"

namespace nb::test {

using namespace sync_run;

std::string RandomSyncWorld::Allowance::text() const {
  return rule + " (" + content.substr(0, 8) + ", step " + std::to_string(step) + " " +
         (side == Side::kLocal ? "local " : "server ") + path + ")";
}

bool RandomSyncWorld::concerns(const Allowance& allowance, const std::string& hash) const {
  if (allowance.content.empty() || allowance.path.empty()) return false;
  // Its item: the content itself, one it built on or that built on what it
  // built on, or an item the engine was right to take it for.
  const std::set<std::string> mine = itemHistory(hash);
  const std::set<std::string> theirs = itemHistory(allowance.content);
  const bool sameItem = mine.contains(allowance.content) || theirs.contains(hash) ||
                        std::ranges::any_of(mine, [&](const std::string& each) {
                          return theirs.contains(each);
                        });
  // Or it happened where the item stood then, unseen by the side it
  // happened on: a file here meeting another member's item at its name,
  // or at the name their unseen folder rename gives the file's folder.
  const bool metThere = std::ranges::any_of(mine, [&](const std::string& each) {
    const auto found = events_.find(each);
    return found != events_.end() &&
           std::ranges::any_of(found->second, [&](const Event& event) {
             const int until = std::max(event.step, allowance.step);
             const std::string met =
                 event.side == Side::kServer
                     ? underLocalRenames(event.path, event.step, until, true)
                     : event.path;
             const bool carried =
                 event.side == Side::kServer && allowance.side == Side::kLocal &&
                 fold(underServerRenames(allowance.path, allowance.step, until)) ==
                     fold(event.path);
             return !event.deleted && concurrent(event.step, allowance.step) &&
                    (fold(event.path) == fold(allowance.path) ||
                     fold(met) == fold(allowance.path) || carried);
           });
  });
  if (!sameItem && !metThere) return false;
  // At a place the item held then, or in a folder above one: one a user
  // put it at, or one the engine may carry it to (a rename here that names
  // its path, say).
  std::set<std::string> places = placesHeld(hash);
  for (const auto& more : {placesHeld(allowance.content), allowedPaths(hash)}) {
    places.insert(more.begin(), more.end());
  }
  if (!std::ranges::any_of(places, [&](const std::string& place) {
        return isUnder(place, allowance.path);
      })) {
    return false;
  }
  // Not before the content came: an event from before it was written
  // concerns it only when the two sides had not met in between.
  const auto placed = events_.find(hash);
  if (placed == events_.end() || placed->second.empty()) return false;
  const int came = placed->second.front().step;
  return allowance.step >= came || concurrent(allowance.step, came);
}

void RandomSyncWorld::probeJudge() {
  std::set<std::string> localOnly;
  const Tree localSide = synced(syncedLocalTree(&localOnly));
  const Tree serverSide = backupLink_ || cacheLink_ ? this->serverSide() : synced(this->serverSide());
  std::set<std::string> live = localOnly;
  std::map<std::string, std::set<std::string>> places;  // content -> paths holding it
  for (const Tree* side : {&localSide, &serverSide}) {
    for (const auto& [path, item] : *side) {
      if (item.dir) continue;
      live.insert(item.filehash);
      places[item.filehash].insert(path);
    }
  }
  // An empty file at a name the client never syncs has no place on the
  // server to check, as other content there has none.
  for (const auto& [key, paths] : emptyFilesHeld(localSide, serverSide)) {
    live.insert(key);
    for (const auto& path : paths) {
      if (localSide.contains(path) || serverSide.contains(path)) places[key].insert(path);
    }
  }
  int probed = 0;
  int withPrevious = 0;
  std::map<std::string, int> deletions;
  std::map<std::string, int> rollbacks;
  std::ostringstream unfounded;
  int unfoundedCount = 0;
  const auto judge = [&](const char* what, const std::string& hash, const Allowance& why,
                         std::map<std::string, int>& counts) {
    ++counts[why.rule];
    // Each acceptance named, for a reader who asks whether the rule was right.
    if (std::getenv("NB_SYNC_PROBE") != nullptr) {
      std::cerr << "judge probe: seed " << seed_ << " accepts " << what << " of "
                << hash.substr(0, 8) << " (" << written_.at(hash) << ") as " << why.text()
                << "\n  the operations on it:" << operationsOn(hash) << "\n";
    }
    if (!concerns(why, hash)) {
      ++unfoundedCount;
      unfounded << "  " << what << " of " << hash.substr(0, 8) << " (" << written_.at(hash)
                << ") accepted as " << why.text() << ", which concerns another item\n"
                << "  the operations on it:" << operationsOn(hash) << "\n";
    }
  };
  for (const auto& hash : mustSurvive_) {
    if (!required(hash) || !live.contains(hash) || localOnly.contains(hash) ||
        !places.contains(hash)) {
      continue;
    }
    ++probed;
    // Every file that holds it deleted, the content left in the recycle bin.
    std::set<std::string> without = live;
    without.erase(hash);
    if (const Allowance why = acceptedLoss(hash, without, true, true)) {
      judge("the deletion", hash, why, deletions);
    }
    // Its file rolled back to the version before it.
    const auto before = replaced_.find(hash);
    if (before == replaced_.end() || before->second.empty()) continue;
    ++withPrevious;
    const std::string& older = before->second;
    std::set<std::string> rolled = without;
    rolled.insert(older);
    const Allowance why = acceptedLoss(hash, rolled, true, true);
    if (!why) continue;
    const std::set<std::string> allowed = allowedPaths(older);
    const bool olderMayLive = std::ranges::all_of(places.at(hash), [&](const std::string& path) {
      return allowsAt(allowed, path) &&
             (mustSurvive_.contains(older) || !whyMayLive(older, path).empty());
    });
    if (olderMayLive) judge("the rollback", hash, why, rollbacks);
  }
  const auto listedCounts = [](const std::map<std::string, int>& counts) {
    int all = 0;
    std::string out;
    for (const auto& [rule, count] : counts) {
      all += count;
      out += "; " + rule + ": " + std::to_string(count);
    }
    return std::to_string(all) + out;
  };
  // NB_SYNC_PROBE=<file>: the figures go there too, a line a seed, so that
  // a run over many seeds in many processes can add them up.
  if (const char* file = std::getenv("NB_SYNC_PROBE"); file != nullptr) {
    std::ostringstream line;
    line << "judge probe: seed " << seed_ << " | contents " << probed << " | deletions accepted "
         << listedCounts(deletions) << " | with an earlier version " << withPrevious
         << " | rollbacks accepted " << listedCounts(rollbacks) << " | unfounded "
         << unfoundedCount << "\n";
    std::cerr << line.str();
    if (*file != '\0') std::ofstream(file, std::ios::app) << line.str();
  }
  if (!unfounded.str().empty()) {
    ADD_FAILURE() << "the judge accepts losses no event of the run allows:\n"
                  << unfounded.str() << history();
  }
}

}  // namespace nb::test
