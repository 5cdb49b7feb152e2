// A download from start to end against the fake service: sources fetching
// at once, resume from the range index, the checks before the file is
// handed over, renewal of expired addresses, and the ways a download stops.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "platform/UniqueFd.h"
#include "support/ManualClock.h"
#include "transfer/download/DownloadTaskFixture.h"
#include "transfer/records/TransferRecords.h"

namespace nb::test {
namespace {

namespace fs = std::filesystem;

// Runs DownloadTask through whole downloads and then checks what is left: the row in the Download
// table, the file at the save path, the temporary file with its ".tmp" range index beside it, and
// the requests the fake servers recorded. A typical test puts content on the fake drive, sets how
// the download server behaves, adds a running record and hands the task to runTask. That call
// joins the task's thread before it returns, so the checks after it read settled state. Leftovers
// of an earlier task and server behaviour have to be in place before the run, since the task meets
// them as it starts. The parameterised suites derive from this class and repeat one scenario over
// a table of cases.
class DownloadTaskTest : public DownloadTaskFixture {
 protected:
  // Makes the parent folders first, because an ofstream does not create them and would fail
  // without a word. An existing file is truncated. The stream is a temporary, so it is flushed and
  // closed by the end of the statement and a task started next sees all the bytes.
  static void writeFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
};

TEST_F(DownloadTaskTest, TwoSourcesFetchOneFileByteExact) {
  // 25 MiB, or 26,214,400 bytes: the transfer has to last long enough for both sources to take a
  // share, which the check on the served addresses depends on.
  const std::string content = bytesOf(25 << 20);
  const std::string hash = putContent(content);
  downloads_->setAddressesPerAnswer(2);
  const auto item = addRecord(hash, content.size(), savePath());

  runTask(DownloadTask::make(item, services()));

  EXPECT_EQ(status(item.nIndex), kTransFinished);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 25 MiB strings on a mismatch.
  EXPECT_TRUE(readFile(savePath()) == content) << "the saved file differs";
  std::set<int> served;
  // A source counts as having taken part only if it answered a range request (206) and sent bytes;
  // a connection that delivered nothing proves no sharing.
  for (const auto& hit : downloads_->hits()) {
    if (hit.status == 206 && hit.bytes > 0) served.insert(hit.address);
  }
  EXPECT_EQ(served, (std::set<int>{1, 2})) << "both addresses served ranges";
  EXPECT_FALSE(fs::exists(tempPath(hash)));
  EXPECT_FALSE(fs::exists(tempPath(hash) + ".tmp"));
  EXPECT_FALSE(cache->getFullPathByFileHash(hash).empty()) << "kept in the content cache";
  EXPECT_GE(lanQueries_.load(), 1);
  // Equality works in both directions: a range counted twice would push the sum above the file
  // size, and one left out would leave it below.
  EXPECT_EQ(speedBytes_.load(), content.size());
}

// The names made in `folder` (created or moved in) while `body` ran.
std::set<std::string> namesMadeIn(const std::string& folder, const std::function<void()>& body) {
  // inotify can only watch a folder that exists, and the watch must be in place before body runs,
  // or names made early on would be missed.
  fs::create_directories(folder);
  // Non-blocking, so that the read loop below ends with an error once the queue is drained instead
  // of waiting for an event that never comes.
  const platform::UniqueFd events(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  EXPECT_GE(inotify_add_watch(events.get(), folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  body();
  std::set<std::string> names;
  // The events are read in place through a cast pointer, so the raw buffer needs the alignment of
  // inotify_event.
  alignas(inotify_event) char buffer[64 * 1024];
  for (ssize_t got; (got = read(events.get(), buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // An event about no particular entry has len 0 and no name to read. Otherwise the name is
      // padded with NULs, and the insert stops at the first one.
      if (event->len > 0) names.insert(event->name);
      // Events vary in size: the fixed header is followed by len bytes, padding included. With a
      // 16-byte header and a 10-character name padded to 16, the next event starts 32 bytes on.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return names;
}

// A file that arrives before its range index is first due to be saved
// never has one written: the index is made by its first save.
TEST_F(DownloadTaskTest, AFileDoneBeforeItsFirstSaveWritesNoRangeIndex) {
  const std::string content = bytesOf(64 << 10, 5);
  const std::string hash = putContent(content);
  const auto item = addRecord(hash, content.size(), savePath());
  const fs::path temp = tempPath(hash);

  // Watching during the run is necessary because a finished download leaves neither the temporary
  // file nor an index behind, so a look at the folder afterwards could not tell whether an index
  // had ever been written.
  const auto made = namesMadeIn(temp.parent_path().string(), [&] { runTask(DownloadTask::make(item, services())); });

  EXPECT_EQ(status(item.nIndex), kTransFinished);
  EXPECT_TRUE(readFile(savePath()) == content);
  // This also shows that the watch was on the right folder; without it, the absence of an index
  // name below would prove nothing.
  EXPECT_TRUE(made.count(temp.filename().string())) << "the content went through its temporary file";
  EXPECT_FALSE(made.count(temp.filename().string() + ".tmp")) << "an index was made";
}

// The end's check reads back what was not hashed as it arrived: here all
// but the first MiB, which an earlier task left with its index.
TEST_F(DownloadTaskTest, AFileBeingCheckedShowsAsRunning) {
  const std::string content = bytesOf(8 << 20, 12);
  const std::string hash = putContent(content);
  writeFile(tempPath(hash), content);
  // Ranges in the index are inclusive at both ends. For 8 MiB this writes "1048576-8388607": the
  // last 7 MiB count as done and only the first MiB is still to be fetched.
  writeFile(tempPath(hash) + ".tmp", "1048576-" + std::to_string(content.size() - 1));
  const auto item = addRecord(hash, content.size(), savePath());
  // The pages are told when the check starts, whoever looks at the time.
  std::mutex seenLock;
  std::set<std::int64_t> whileChecked;
  DownloadServices told = services();
  // Takes the place of the fixture's counting callback. The lock guards the set against reports
  // from other threads, and capturing locals by reference is sound because runTask joins the task
  // before they go out of scope. Only reports with nTransExpand at 1, the mark of the check, are
  // collected.
  told.report = [&](const TransTaskItem& now) {
    std::lock_guard hold(seenLock);
    if (now.nTransExpand == 1) whileChecked.insert(now.nStatus);
  };

  runTask(DownloadTask::make(item, told));

  EXPECT_EQ(status(item.nIndex), kTransFinished);
  // The loop below passes on an empty set, so at least one report from the check is required
  // first.
  ASSERT_FALSE(whileChecked.empty()) << "the check went by unseen";
  for (const std::int64_t seen : whileChecked) EXPECT_EQ(seen, kTransRunning);
}

// The temporary file's folder is made when it is missing; a file already
// there is resumed from, not made again.
TEST_F(DownloadTaskTest, TheTemporaryFilesFolderIsMadeWhenMissing) {
  const std::string content = bytesOf(1 << 20, 15);
  const std::string hash = putContent(content);
  auto item = addRecord(hash, content.size(), savePath());
  // Two missing levels, so making just the last folder would not be enough.
  const fs::path gone = fs::path(savePath()).parent_path() / "gone" / "deeper";
  item.strTemppath = (gone / ("down_" + hash)).string();
  auto task = DownloadTask::make(item, services());
  // CreateFile and CloseFile are called directly, without run, so the test sees the file handling
  // alone and no transfer touches the file.
  ASSERT_TRUE(task->CreateFile());
  task->CloseFile();
  EXPECT_TRUE(fs::is_regular_file(item.strTemppath));

  // Replaces the file the first task made with 4096 real bytes, and the index "0-4095" covers
  // exactly those.
  writeFile(item.strTemppath, content.substr(0, 4096));
  writeFile(item.strTemppath + ".tmp", "0-4095");
  auto again = DownloadTask::make(item, services());
  ASSERT_TRUE(again->CreateFile());
  again->CloseFile();
  // The offset comes from the index: 0 to 4095 inclusive is 4096 bytes. The size check after it
  // shows that opening the file neither emptied nor extended it.
  EXPECT_EQ(again->item().ullOffset, 4096u);
  EXPECT_EQ(fs::file_size(item.strTemppath), 4096u);
}

// One index text, as comma-separated inclusive "first-last" ranges, and the lowest offset that may
// be requested after reading it.
struct ResumeCase {
  const char* name;
  std::string index;
  std::uint64_t firstFetched;  // no byte below this is asked for
};

class DownloadResumeTest : public DownloadTaskTest,
                           public ::testing::WithParamInterface<ResumeCase> {};

// Each case meets the same 3 MiB file with its first MiB on disk; only the index differs. Status
// and content show that nothing was left out, while the request offsets show that the kept part
// was not fetched again.
TEST_P(DownloadResumeTest, StartsFromTheRangeIndex) {
  const ResumeCase& c = GetParam();
  const std::string content = bytesOf(3 << 20, 2);
  const std::string hash = putContent(content);
  // What an earlier, stopped task left: the first MiB and its index.
  writeFile(tempPath(hash), content.substr(0, 1 << 20));
  writeFile(tempPath(hash) + ".tmp", c.index);
  const auto item = addRecord(hash, content.size(), savePath());

  runTask(DownloadTask::make(item, services()));

  EXPECT_EQ(status(item.nIndex), kTransFinished);
  EXPECT_TRUE(readFile(savePath()) == content);
  for (const auto& hit : downloads_->hits()) {
    // The range start is optional, so a request without one has to end the test here, before the
    // next line dereferences it.
    ASSERT_TRUE(hit.first);
    // With the first MiB kept, the lowest allowed start is 1048576; a request from 1048575 would
    // fetch a byte already held. Where firstFetched is 0, any start passes and the content check
    // carries the case.
    EXPECT_GE(*hit.first, c.firstFetched);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadResumeTest,
    ::testing::Values(ResumeCase{"FirstMiBDone", "0-1048575", 1 << 20},
                      // More than the file: ignored, everything is fetched.
                      ResumeCase{"LargerThanTheFile", "0-99999999", 0},
                      // Ranges past the end are dropped, the rest is kept.
                      ResumeCase{"PastTheEnd", "0-1048575,90000000-90000009", 1 << 20},
                      // Claims two MiB while the file holds one: only one counts.
                      ResumeCase{"BeyondTheTemporaryFile", "0-2097151", 1 << 20}),
    [](const auto& param) { return std::string(param.param.name); });

// Content is hashed as it arrives, ranges from several sources out of
// order and what an earlier task left read back: the hash must still stand
// for every byte of the file, and the content cache's copy, written on the
// way, must hold the content or not be there at all.
struct InFlightCase {
  const char* name;
  int addresses;
  int lyingAddress;       // 0: every address sends the content
  std::size_t kept;       // bytes an earlier task left, with their index
  bool keptDamaged;       // one of them is wrong
  bool finished;          // else the file fails its check
  bool cached = false;    // the content cache keeps a copy
};

class DownloadHashedInFlightTest : public DownloadTaskTest,
                                   public ::testing::WithParamInterface<InFlightCase> {};

TEST_P(DownloadHashedInFlightTest, TheCheckStandsForEveryByte) {
  const InFlightCase& c = GetParam();
  const std::string content = bytesOf(25 << 20, 14);
  const std::string hash = putContent(content);
  downloads_->setAddressesPerAnswer(c.addresses);
  if (c.kept != 0) {
    std::string kept = content.substr(0, c.kept);
    // Flips one bit of the middle byte, offset 1572864 for a 3 MiB prefix, so the byte is certain
    // to differ. The index still lists it as done, so it is not fetched again and only the hash
    // can reveal it.
    if (c.keptDamaged) kept[c.kept / 2] = static_cast<char>(kept[c.kept / 2] ^ 0x20);
    writeFile(tempPath(hash), kept);
    writeFile(tempPath(hash) + ".tmp", "0-" + std::to_string(c.kept - 1));
  }
  // Serves as a marker at the save path: a finished download must replace it, and a failed one
  // must leave it as it was.
  writeFile(savePath(), "the user's own copy");
  const auto item = addRecord(hash, content.size(), savePath());
  DownloadServices noCopyKept = services();
  // A null cache makes the task run without a cached copy; the fixture's own cache is still asked
  // afterwards and must then have no entry.
  if (!c.cached) noCopyKept.cache = nullptr;
  // An address answers as told once it is made.
  noCopyKept.getUrls = [this, c, ask = noCopyKept.getUrls](std::int64_t mountid,
                                                         const std::string& filehash,
                                                         const std::string& webpath,
                                                         std::int64_t stat) {
    RetGetDownload answer = ask(mountid, filehash, webpath, stat);
    // Set after the answer, because the numbered address exists only then, and before the answer
    // is returned, so the task cannot fetch from it earlier.
    if (c.lyingAddress != 0) downloads_->setBehaviour(c.lyingAddress, {.lying = true});
    return answer;
  };

  runTask(DownloadTask::make(item, std::move(noCopyKept)));

  if (c.finished) {
    EXPECT_EQ(status(item.nIndex), kTransFinished);
    EXPECT_TRUE(readFile(savePath()) == content) << "the saved file differs";
  } else {
    EXPECT_EQ(status(item.nIndex), kTransFailed);
    EXPECT_EQ(errornum(item.nIndex), TransError::kFileCheck);
    EXPECT_EQ(readFile(savePath()), "the user's own copy");
    EXPECT_TRUE(fs::exists(tempPath(hash) + "_error"));
  }
  const std::string entry = cache->getFullPathByFileHash(hash);
  // An entry must exist exactly when the case keeps copies and the file passed its check.
  // TwoSourcesOneLyingCached, for one, has cached true and finished false, so content already
  // written towards the cache must not remain as an entry.
  EXPECT_EQ(!entry.empty(), c.cached && c.finished);
  if (!entry.empty()) {
    const std::string back = (fs::path(savePath()).parent_path() / "from-cache").string();
    // The entry is read back through copyDecrypt, so the comparison is made on plain content and
    // not on the bytes as the cache stores them.
    ASSERT_TRUE(cache->copyDecrypt(entry, back));
    EXPECT_TRUE(readFile(back) == content) << "the cache's copy differs";
  }
}

// The same five situations run first without and then with the content cache. One lying address
// out of two, or one damaged byte in the kept prefix, is enough to fail the whole file.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadHashedInFlightTest,
    ::testing::Values(InFlightCase{"OneSource", 1, 0, 0, false, true},
                      InFlightCase{"TwoSources", 2, 0, 0, false, true},
                      InFlightCase{"TwoSourcesOneLying", 2, 2, 0, false, false},
                      InFlightCase{"ResumedFromAKeptPrefix", 2, 0, 3 << 20, false, true},
                      InFlightCase{"ResumedFromAWrongKeptPrefix", 2, 0, 3 << 20, true, false},
                      InFlightCase{"OneSourceCached", 1, 0, 0, false, true, true},
                      InFlightCase{"TwoSourcesCached", 2, 0, 0, false, true, true},
                      InFlightCase{"TwoSourcesOneLyingCached", 2, 2, 0, false, false, true},
                      InFlightCase{"ResumedFromAKeptPrefixCached", 2, 0, 3 << 20, false, true, true},
                      InFlightCase{"ResumedFromAWrongKeptPrefixCached", 2, 0, 3 << 20, true, false,
                                   true}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(DownloadTaskTest, WrongContentFailsAndReplacesNothing) {
  const std::string content = bytesOf(100'000, 3);
  const std::string hash = putContent(content);
  // Given without an address number, so it can be set before any address has been handed out.
  downloads_->setBehaviour({.lying = true});
  writeFile(savePath(), "the user's own copy");
  const auto item = addRecord(hash, content.size(), savePath());

  runTask(DownloadTask::make(item, services()));

  EXPECT_EQ(status(item.nIndex), kTransFailed);
  EXPECT_EQ(errornum(item.nIndex), TransError::kFileCheck);
  EXPECT_EQ(errormsg(item.nIndex), "file error");
  EXPECT_EQ(readFile(savePath()), "the user's own copy");
  EXPECT_TRUE(fs::exists(tempPath(hash) + "_error"));
  // With nothing left under the temporary name, a later attempt has no wrong bytes to resume from.
  EXPECT_FALSE(fs::exists(tempPath(hash)));
}

TEST_F(DownloadTaskTest, ExpiredAddressesAreRenewed) {
  const std::string content = bytesOf(5000, 4);
  const std::string hash = putContent(content);
  downloads_->setBehaviour({.expireAfter = 1});
  const auto item = addRecord(hash, content.size(), savePath());

  runTask(DownloadTask::make(item, services()));

  EXPECT_EQ(status(item.nIndex), kTransFinished);
  EXPECT_TRUE(readFile(savePath()) == content);
  // A lower bound: one request for the first addresses and at least one more for fresh ones.
  EXPECT_GE(api_.callsTo("/1/file/get_url_by_filehash").size(), 2u);
}

TEST_F(DownloadTaskTest, AddressesThatNeverServeAreRenewedOnlyAFewTimes) {
  const std::string content = bytesOf(5000, 5);
  const std::string hash = putContent(content);
  downloads_->setBehaviour({.expireAfter = 0});
  const auto item = addRecord(hash, content.size(), savePath());

  runTask(DownloadTask::make(item, services()));

  EXPECT_EQ(status(item.nIndex), kTransFailed);
  EXPECT_EQ(errornum(item.nIndex), TransError::kNoSource);
  EXPECT_EQ(errormsg(item.nIndex), "Timeout");
  // The count includes the very first request, so kMaxUrlRenewals bounds all address requests of
  // this run, not just those after the first.
  EXPECT_EQ(api_.callsTo("/1/file/get_url_by_filehash").size(),
            static_cast<std::size_t>(DownloadTask::kMaxUrlRenewals));
}

TEST_F(DownloadTaskTest, AnAnswerWithoutAddressesGivesTheSlotBackAfterALanQueryPeriod) {
  const std::string hash = putContent(bytesOf(5000, 11));
  const auto item = addRecord(hash, 5000, savePath());
  DownloadServices s = services();
  // Answers with status 200 but no addresses. That differs from a request that got no answer,
  // which ends in kServerTimeout while online; here the expected error is kNoSource.
  s.getUrls = [](std::int64_t, const std::string&, const std::string&, std::int64_t) {
    RetGetDownload ret;
    ret.setNStatusCode(200);
    return ret;
  };
  auto clock = std::make_shared<ManualClock>();
  // Overrides the fixture's real clock until the test ends, and is set before the task is made so
  // that the task's waits depend on advance().
  ScopedClockOverride manual(clock);
  auto task = DownloadTask::make(item, s);
  std::atomic<bool> done{false};
  // The thread is run by hand instead of through runTask, because this test has to step in and
  // stop the task if it does not end by itself.
  std::thread body([&] {
    task->run();
    done = true;
  });

  // The task must already be asleep on the manual clock. If time moved earlier, the task could
  // begin its wait after the jump and sleep on with nobody to advance the clock again.
  ASSERT_TRUE(clock->waitForSleepers(1));
  clock->advance(std::chrono::seconds(11));
  // The bound is only a guard: a task that keeps its slot sleeps for good.
  const bool ended = pumpMainThreadUntil([&] { return done.load(); }, std::chrono::seconds(20));
  if (!ended) {
    // Stop alone may not wake a task sleeping on the manual clock, so time is moved once more;
    // otherwise the join below could hang.
    task->Stop();
    clock->advance(std::chrono::seconds(1));
  }
  body.join();

  EXPECT_TRUE(ended) << "the task held its slot";
  EXPECT_EQ(status(item.nIndex), kTransFailed);
  EXPECT_EQ(errornum(item.nIndex), TransError::kNoSource);
  EXPECT_GE(lanQueries_.load(), 1) << "the LAN was asked";
}

TEST_F(DownloadTaskTest, ContentCacheShortcutTakesNoRequest) {
  const std::string content = bytesOf(70'000, 6);
  const std::string hash = putContent(content);
  const std::string plain = (root() / "plain.bin").string();
  writeFile(plain, content);
  // Stores the content under its hash before the task starts, so the task can find it there.
  ASSERT_TRUE(cache->addCacheFileByPath(plain, hash));
  const auto item = addRecord(hash, content.size(), savePath());

  runTask(DownloadTask::make(item, services()));

  EXPECT_EQ(status(item.nIndex), kTransFinished);
  EXPECT_TRUE(readFile(savePath()) == content);
  // The service holds the content too, so an ordinary download would give the same file and
  // status. Only the absence of address requests and of hits shows that the cache was used.
  EXPECT_TRUE(api_.callsTo("/1/file/get_url_by_filehash").empty());
  EXPECT_TRUE(downloads_->hits().empty());
}

TEST_F(DownloadTaskTest, VerifiedFileThatCannotBePlacedIsKeptForTheNextAttempt) {
  const std::string content = bytesOf(40'000, 7);
  const std::string hash = putContent(content);
  // A regular file used as a parent folder makes placement fail whatever the user's permissions,
  // while fetching and checking go through as usual.
  writeFile((root() / "blocker").string(), "a file where a folder should be");
  const auto item = addRecord(hash, content.size(), (root() / "blocker" / "f.bin").string());

  runTask(DownloadTask::make(item, services()));

  EXPECT_EQ(status(item.nIndex), kTransWaiting);
  // The record waits with its actlast set more than 50 seconds ahead of the present time.
  EXPECT_GT(static_cast<std::uint64_t>(number("select actlast from Download where id = ?",
                                              {item.nIndex})),
            platform::nowSeconds() + 50);
  const std::string ok = user->getranscache() + "/down_" + hash + "_ok";
  EXPECT_TRUE(readFile(ok) == content);

  // Next time the kept copy is placed without a request.
  const std::size_t asked = api_.callsTo("/1/file/get_url_by_filehash").size();
  auto retry = item;
  retry.strSavepath = savePath();
  // The row has to agree with the changed item: it gets the new path and goes back to running, the
  // state addRecord gives a fresh record.
  exec("update Download set fullpath = ?, status = 1 where id = ?", {retry.strSavepath, item.nIndex});
  runTask(DownloadTask::make(retry, services()));
  EXPECT_EQ(status(item.nIndex), kTransFinished);
  EXPECT_TRUE(readFile(savePath()) == content);
  EXPECT_EQ(api_.callsTo("/1/file/get_url_by_filehash").size(), asked);
}

TEST_F(DownloadTaskTest, AKeptCopyGoesWithTheLastRecordItServes) {
  const std::string content = bytesOf(20'000, 13);
  const std::string hash = putContent(content);
  const std::string ok = user->getranscache() + "/down_" + hash + "_ok";
  writeFile(ok, content);
  const auto first = addRecord(hash, content.size(), savePath("out/one.bin"), "/one.bin");
  // Both records must exist before the first run. The copy is kept because this row still needs
  // the same hash; added later, it would find the copy gone.
  const auto second = addRecord(hash, content.size(), savePath("out/two.bin"), "/two.bin");

  runTask(DownloadTask::make(first, services()));
  EXPECT_TRUE(fs::exists(ok)) << "another record still waits for it";
  runTask(DownloadTask::make(second, services()));

  EXPECT_EQ(status(second.nIndex), kTransFinished);
  EXPECT_TRUE(readFile(savePath("out/two.bin")) == content);
  EXPECT_FALSE(fs::exists(ok));
}

// A clash between the record and what already stands at the save path, with the route by which the
// task comes upon it.
struct TakenCase {
  const char* name;
  std::size_t size;
  bool dir;        // a folder record, with a file in its way
  bool keptCopy;   // a checked copy waits in the transfer cache
};

class DownloadTargetTakenTest : public DownloadTaskTest,
                                public ::testing::WithParamInterface<TakenCase> {};

// Saving a cloud "Project" into a folder that already has Project/docs/
// with the user's files, where the cloud's Project/docs is a file.
TEST_P(DownloadTargetTakenTest, TheUsersEntryStaysAndTheRecordFailsNamingIt) {
  const TakenCase& c = GetParam();
  const std::string content = bytesOf(c.size, 10);
  const std::string hash = c.dir ? "" : putContent(content);
  const std::string save = (root() / "Project" / "docs").string();
  // For a folder record the user's file sits at the save path itself. For a file record it lies
  // inside, at Project/docs/notes.txt, which makes the save path a folder.
  const std::string mine = c.dir ? save : save + "/notes.txt";
  writeFile(mine, "the user's own file");
  if (c.keptCopy) writeFile(user->getranscache() + "/down_" + hash + "_ok", content);
  auto item = addRecord(hash, c.size, save, "/Project/docs");
  // addRecord stores every record as a file, so both the row and the item must be turned into a
  // folder record to agree.
  if (c.dir) {
    exec("update Download set dir = 1 where id = ?", {item.nIndex});
    item.bDir = true;
  }

  runTask(DownloadTask::make(item, services()));

  EXPECT_EQ(readFile(mine), "the user's own file");
  EXPECT_EQ(status(item.nIndex), kTransFailed);
  EXPECT_EQ(errornum(item.nIndex), kTransTargetTaken);
  // The message is built from the save path and a flag that is true when a folder stands in a
  // file's way and false for the reverse.
  EXPECT_EQ(errormsg(item.nIndex), transTargetTakenText(save, !c.dir));
}

// The clash is met after a fetch, when placing a kept copy, with an empty file, and when making a
// folder; each route must leave the user's entry alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadTargetTakenTest,
    ::testing::Values(TakenCase{"FetchedFileOverAFolder", 30'000, false, false},
                      TakenCase{"KeptCopyOverAFolder", 30'000, false, true},
                      TakenCase{"EmptyFileOverAFolder", 0, false, false},
                      TakenCase{"FolderOverAFile", 0, true, false}),
    [](const auto& param) { return std::string(param.param.name); });

// Whether the machine counts as online while the address request fails, and the status and error
// number the row must then hold.
struct AddressFailure {
  const char* name;
  bool linked;
  std::int64_t status;
  std::int64_t errornum;
};

class DownloadAddressFailureTest : public DownloadTaskTest,
                                   public ::testing::WithParamInterface<AddressFailure> {};

TEST_P(DownloadAddressFailureTest, NoAnswerIsAServerTimeoutUnlessOffline) {
  const AddressFailure& c = GetParam();
  const std::string hash = putContent(bytesOf(1000, 8));
  // The connection is dropped, so the task gets no HTTP status at all and has only isLinked to
  // tell a silent server from a missing network.
  api_.fail("/1/file/get_url_by_filehash", FakeFault::drop());
  linked_ = c.linked;
  const auto item = addRecord(hash, 1000, savePath());

  runTask(DownloadTask::make(item, services()));

  EXPECT_EQ(status(item.nIndex), c.status);
  EXPECT_EQ(errornum(item.nIndex), c.errornum);
  EXPECT_TRUE(fs::exists(tempPath(hash))) << "kept for a later resume";
}

// Online, the record fails with a server timeout. Offline, it goes back to waiting with error
// number 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadAddressFailureTest,
    ::testing::Values(AddressFailure{"Online", true, kTransFailed, TransError::kServerTimeout},
                      AddressFailure{"Offline", false, kTransWaiting, 0}),
    [](const auto& param) { return std::string(param.param.name); });

struct StopCase {
  const char* name;
  bool normal;
  bool remove;
  std::int64_t stored;  // what the commands wrote before the task noticed
  std::int64_t status;  // in the store afterwards
};

class DownloadStopTest : public DownloadTaskTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(DownloadStopTest, StopStoresWhereTheDownloadGotTo) {
  const StopCase& c = GetParam();
  const std::string hash = putContent(bytesOf(50'000, 9));
  // The server takes the request but does not complete it, so the download cannot finish before
  // the stop arrives.
  downloads_->setBehaviour({.stall = true});
  const auto item = addRecord(hash, 50'000, savePath());
  auto task = DownloadTask::make(item, services());

  runTask(task, [&] {
    // Stopping only after a request has reached the server makes sure the task is caught in the
    // middle of a transfer and not before it began.
    ASSERT_TRUE(downloads_->server().waitForRequests(1));
    exec("update Download set status = ? where id = ?", {c.stored, item.nIndex});
    // Set before Stop, since the task may act on the stop at once and has to know its kind by
    // then.
    if (c.normal) task->setBNormal(true);
    if (c.remove) {
      task->Delete();
    } else {
      task->Stop();
    }
  });

  EXPECT_EQ(status(item.nIndex), c.status);
  // A stopped or deleted download must not put its partial content at the save path.
  EXPECT_FALSE(fs::exists(savePath()));
}

// The stored status decides what the task may write. In ForADownloadToOpen the row still says
// running and the task itself turns it to waiting, while in ByUserThenStartedAgain a waiting row
// must not be overwritten with stopped.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadStopTest,
    ::testing::Values(StopCase{"ByUser", false, false, kTransStopped, kTransStopped},
                      // Pause then a quick resume: the resume stays.
                      StopCase{"ByUserThenStartedAgain", false, false, kTransWaiting,
                               kTransWaiting},
                      StopCase{"ForADownloadToOpen", true, false, kTransRunning, kTransWaiting},
                      // Deleted: the row is left to the deleter.
                      StopCase{"Deleted", false, true, kTransRunning, kTransRunning}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace nb::test
