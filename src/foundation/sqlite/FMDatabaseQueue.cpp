/*
 * Jobs run one at a time through queue_.sync, each with the connection that database() supplies.
 * After a job, settleBatch commits a write batch that is due or leaves its deadline to a committer
 * thread, which later re-enters the same queue to settle it. So db_ is touched only on the queue,
 * while the deadline and the stop flag have their own mutex.
 */
#include "foundation/sqlite/FMDatabaseQueue.h"

#include <fmt/format.h>

#include "foundation/sqlite/FMDatabaseAdditions.h"
#include "platform/Log.h"

namespace nb {

std::shared_ptr<FMDatabaseQueue> FMDatabaseQueue::databaseQueueWithPath(const std::string& path) {
  auto db = FMDatabase::databaseWithPath(path);
  if (!db->open()) {
    NBSQLLOG("Could not create database queue for path {}", path);
    return nullptr;
  }
  return std::make_shared<FMDatabaseQueue>(path, std::move(db));
}

FMDatabaseQueue::FMDatabaseQueue(std::string path, std::unique_ptr<FMDatabase> db)
    : path_(std::move(path)),
      queue_(fmt::format("fmdb.FMDatabaseQueue {}", static_cast<const void*>(this))),
      db_(std::move(db)),
      closed_(path_) {}

// The flag is set under the lock so that the committer cannot miss it between its check and its
// wait. The join must come before the members that thread uses are destroyed.
FMDatabaseQueue::~FMDatabaseQueue() {
  {
    std::lock_guard lock(committerMutex_);
    stopping_ = true;
  }
  committerWake_.notify_all();
  if (committer_.joinable()) committer_.join();
  // db_ commits its batch as it closes.
}

FMDatabase& FMDatabaseQueue::database() {
  if (db_) return *db_;
  if (!reopenAllowed_) {
    NBSQLLOG("FMDatabaseQueue will not reopen a keyed database without its key: {}", path_);
    return closed_;
  }
  auto db = FMDatabase::databaseWithPath(path_);
  if (!db->open()) {
    NBSQLLOG("FMDatabaseQueue could not reopen database for path {}", path_);
    return closed_;
  }
  // Stored only once open, so after a failed reopen the next job tries again.
  db_ = std::move(db);
  return *db_;
}

bool FMDatabaseQueue::inDatabase(const Job& job) {
  return queue_.sync([&] {
    FMDatabase& db = database();
    // Also after a job that throws: its batch must not stay open unwatched.
    struct Settle {
      FMDatabaseQueue& queue;
      FMDatabase& db;
      ~Settle() { queue.settleBatch(db); }
    } settle{*this, db};
    job(db);
    if (db.hasOpenResultSets()) {
      NBSQLLOG("Warning: there is at least one open result set around after performing "
               "[FMDatabaseQueue inDatabase:]");
    }
  });
}

void FMDatabaseQueue::settleBatch(FMDatabase& db) {
  if (!db.batchOpen()) return;
  if (db.batchDue()) {
    db.commitBatch();
  } else {
    armCommitter(db.batchDeadline());
  }
}

void FMDatabaseQueue::armCommitter(std::chrono::steady_clock::time_point due) {
  {
    std::lock_guard lock(committerMutex_);
    if (stopping_) return;
    // An earlier deadline stands. If the committer is set for 100 ms and a newer batch is due at
    // 300 ms, it wakes at 100, finds the batch not due and re-arms for 300.
    if (commitDue_ && *commitDue_ <= due) return;
    commitDue_ = due;
    if (!committer_.joinable()) committer_ = std::thread([this] { runCommitter(); });
  }
  committerWake_.notify_all();
}

void FMDatabaseQueue::runCommitter() {
  std::unique_lock lock(committerMutex_);
  while (!stopping_) {
    if (!commitDue_) {
      committerWake_.wait(lock);
      continue;
    }
    const auto due = *commitDue_;
    if (committerWake_.wait_until(lock, due) != std::cv_status::timeout) continue;
    if (commitDue_ != due) continue;  // re-armed meanwhile
    // Cleared first so that settling can arm a new deadline, and unlocked because armCommitter
    // takes this same mutex, also from a job that the sync below has to wait for.
    commitDue_.reset();
    lock.unlock();
    // A job that ran meanwhile may have committed the batch, or begun a
    // newer one that is not due yet: settle re-arms for that one.
    queue_.sync([this] {
      if (db_) settleBatch(*db_);
    });
    lock.lock();
  }
}

bool FMDatabaseQueue::commitPending() {
  // The result tells whether the queue accepted the call, not whether the commit worked;
  // commitBatch logs a failure. A dropped connection is not reopened for this.
  return queue_.sync([this] {
    if (db_) db_->commitBatch();
  });
}

void FMDatabaseQueue::close() {
  // Dropped on the queue, so no job can be using it. A deadline still armed then finds db_ null
  // and does nothing.
  queue_.sync([&] { db_.reset(); });
}

bool FMDatabaseQueue::transaction(const TransactionJob& job, bool exclusive) {
  return inDatabase([&](FMDatabase& db) { runInTransaction(db, job, exclusive); });
}

bool FMDatabaseQueue::inTransaction(const TransactionJob& job) { return transaction(job, true); }

bool FMDatabaseQueue::inDeferredTransaction(const TransactionJob& job) {
  return transaction(job, false);
}

}  // namespace nb
