#pragma once
// The deciphered copies of cached contents that the LAN file server sends
// from: one per content, shared by every connection that sends it, made on
// a thread of their own (a cache entry may be a hundred megabytes, and the
// server's thread must go on serving meanwhile), and bounded in the disk
// they take together. A copy is unlinked as soon as it is open, so it goes
// with its last reader and nothing is left behind after a crash.
//
// Thread-safety: acquire() and endOfPass() from the server's thread only;
// the copies are made elsewhere and `ready` tells the server's thread when
// one is done.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/OperationQueue.h"
#include "platform/UniqueFd.h"
#include "transfer/lan/LanContent.h"

namespace nb::lan {

class DecryptedCopies {
 public:
  // Enough for a few of the largest cache entries at once.
  static constexpr std::uint64_t kDefaultBudget = 512ull << 20;

  struct Copy {
    platform::UniqueFd file;
    std::uint64_t size = 0;
  };
  enum class State { kReady, kWaiting, kRefused };
  struct Outcome {
    State state = State::kRefused;
    std::shared_ptr<const Copy> copy;  // kReady only
  };

  // `content` must outlive this object; `ready` is called (from the
  // deciphering thread) whenever a copy is done or failed.
  DecryptedCopies(LanContent& content, std::function<void()> ready,
                  std::uint64_t budget = kDefaultBudget);
  ~DecryptedCopies();
  DecryptedCopies(const DecryptedCopies&) = delete;
  DecryptedCopies& operator=(const DecryptedCopies&) = delete;

  // The copy of the cache entry `entry` of `filehash`: ready, being made
  // (ask again after `ready`), or refused (deciphering failed, or the
  // copies in use fill the budget).
  Outcome acquire(const std::string& filehash, const std::string& entry);
  // Around the server's asking again for every connection that waits: the
  // copies made (and failures met) before beginPass are kept for that pass
  // only, so a copy nobody takes goes, and one made meanwhile waits for the
  // next pass.
  void beginPass();
  void endOfPass();

  LanContent& content_;
  const std::function<void()> ready_;
  const std::uint64_t budget_;
  std::uint64_t nextName_ = 0;  // server's thread

  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<const Copy>> copies_;  // guarded by mutex_
  std::map<std::string, std::uint64_t> pending_;             // guarded by mutex_: hash -> entry size
  // Guarded by mutex_: made or failed since the last beginPass, and those
  // offered in this pass. A made copy is held here until the connections
  // waiting for it took it.
  std::map<std::string, std::shared_ptr<const Copy>> parked_, offered_;
  std::set<std::string> failed_, refused_;

  // Last: its jobs use everything above.
  platform::OperationQueue queue_{1};
};

}  // namespace nb::lan
