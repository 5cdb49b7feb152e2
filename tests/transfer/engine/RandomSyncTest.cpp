// Random two-way sync runs. The seeds come from the environment so that the
// runner (scripts/sync-seeds) can spread a long run over processes and a
// failing seed replays on its own:
//   NB_SYNC_SEED   first seed (default 1)
//   NB_SYNC_SEEDS  how many seeds from there (default 2)
//   NB_SYNC_STEPS  random edits per seed (default 30; a fixed seed keeps
//                  the count it was found with)
//   NB_SYNC_LASTING  seeds in a hundred whose run ends with one call failing
//                    for good before the faults end (default 10)
//   NB_SYNC_LINKS  seeds in a hundred, from seed 40000 on, that link a second
//                  folder of the library beside the first (default 25)
//   NB_SYNC_BACKUP of those, in a hundred, whose second link is a backup
//                  link (default 40; 35 from seed 50000 on)
//   NB_SYNC_CACHE  from seed 50000 on, of those, in a hundred, whose second
//                  folder is kept in cache mode instead (default 30)
//   NB_SYNC_READONLY  seeds in a hundred, from seed 50000 on, with a folder
//                  the member may only read (default 35)
// Seeds that once found a fault stay below as fixed cases.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "RandomSyncWorld.h"

namespace nb::test {
namespace {

uint64_t fromEnvironment(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 10);
}

// A seed, whether its run ends with the steps added later (copies on the
// server, locks) and whether it may link a second folder: a seed fixed
// before those keeps the steps and the links it found its fault with.
struct SeedRun {
  uint64_t seed = 0;
  bool further = true;
  bool twoLinks = true;
  // Found only when every later seed had a read-only folder: it keeps one.
  bool readOnly = false;
  // Random edits of the run.
  int steps = 30;
  // The new file whose creation a stalled create meets, as it did in the
  // busy run the seed failed in ("" for whichever comes first).
  std::string stalledCreate;
};

void PrintTo(const SeedRun& run, std::ostream* out) { *out << run.seed; }

std::vector<SeedRun> seedsToRun() {
  const uint64_t first = fromEnvironment("NB_SYNC_SEED", 1);
  const uint64_t count = fromEnvironment("NB_SYNC_SEEDS", 2);
  const int steps = static_cast<int>(fromEnvironment("NB_SYNC_STEPS", 30));
  std::vector<SeedRun> seeds;
  for (uint64_t i = 0; i < count; ++i) seeds.push_back({.seed = first + i, .steps = steps});
  return seeds;
}

std::vector<SeedRun> kept(std::initializer_list<uint64_t> seeds) {
  std::vector<SeedRun> runs;
  for (const uint64_t seed : seeds) runs.push_back({seed, false, false});
  return runs;
}

class RandomSyncTest : public RandomSyncWorld, public testing::WithParamInterface<SeedRun> {
 protected:
  // The seed that decides the second link; none for one fixed with one link.
  uint64_t plannedSeed() const override { return GetParam().twoLinks ? GetParam().seed : 0; }
  int readOnlyShare() const override {
    return GetParam().readOnly ? 100 : RandomSyncWorld::readOnlyShare();
  }
  std::pair<std::string, std::string> stalledRequest(const std::string& path) const override {
    if (path != "/2/file/create_file" || GetParam().stalledCreate.empty()) return {};
    return {"fullpath", GetParam().stalledCreate};
  }
};

TEST_P(RandomSyncTest, BothSidesConvergeAndNothingIsLost) {
  runSeed(GetParam().seed, GetParam().steps, GetParam().further);
}

std::string seedName(const testing::TestParamInfo<SeedRun>& test) {
  // A seed from before the second link that runs the later steps too is
  // fixed again under a name of its own beside its first run.
  const bool again = test.param.further && test.param.seed < 40000;
  return "Seed" + std::to_string(test.param.seed) + (again ? "Further" : "");
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomSyncTest, testing::ValuesIn(seedsToRun()), seedName);

// Seeds that found faults: a letter-case rename read as a deletion (3, 33)
// and the server's echo of one that took the folder away (2, above). Seed 15:
// another member's edit taken for the echo of our own rename (a test of its
// own in TwoWaySyncTest). Seed 1046: a replayed rename moved a row onto a
// file not yet uploaded, and the server's later deletion of that name
// removed it (PageMovesTest). Seed 1129: a folder made here reached the server just
// after another member renamed the folder above it, and following the
// rename carried it off from where the server had put it (tests of their
// own in PageMovesTest and UploadTaskTest). Seed 1087 (a local edit ended
// a download under way and left its record marked running, so the
// transfers never drained) needs a loaded machine to show it; its fault has
// a test of its own in LocalEventsTest. Seeds 1023 and 1098 (another
// member's new items in a folder renamed here dropped with its old name),
// 1028 (a fresh folder given a new letter case before its watch came, never
// watched), 1059 (a server move of a file whose row an upload had dropped)
// and 1084 (a local move the server answered "not found" left its row in
// sync with no file) have tests of their own in PageMovesTest and
// FolderWatcherTest. Letter case again: a server rename the engine followed
// (1141, 1152: its echo asked the server again, and its transfer records
// kept the old name), and one made here just before a move (1160). Seed
// 1151 (the event of file times the comparison set read as a local edit;
// and, when an upload landed before the feed was read, a file renamed here
// in a new letter case, deleted by another member and sent again, whose
// new entry was taken for the rename's echo) has tests of its own in
// LocalComparisonTest and PageMovesTest.
// Seed 1093 (an upload record left at the old name of a file the server
// renamed, sent again without end) and seed 1065 (a folder left behind by a
// server move it could not follow, whose files then hung under a folder row
// that claimed to be on the server only). Seed 1042: a server move into a
// folder renamed here, told only after the rename reached the server, was
// followed to the folder's old name, and the server's copy in the renamed
// folder never arrived (tests of their own in PageMovesTest). Seed 1050: a
// file handled ahead of its new folder hung under a folder row that claimed
// to be on the server only (LocalEventsTest). Seed 1079: a file renamed here
// and on the server at once, whose rename waited for its retry, left a row
// in sync at the server's name with no file (PageMovesTest). Seed 1130: an
// item renamed, then its folder renamed, in one batch of events stayed on
// the server (TwoWaySyncTest). Seed 1164: a folder the server deleted while
// work inside waited, taken back alone by a scan, never held that work
// (LocalScanTest). Seed 1183: a file renamed in a folder given its own
// letter case back in one batch never got a row (LocalMovesTest), and a
// folder renamed here and on the server at once never came down at the
// server's name (PageMovesTest). Seed 1284: a file the server deleted just
// before a folder rename here reached it stayed at the new name in sync;
// seed 1293: a folder the server renamed as a rename here took its old name
// never arrived at its new one (PageMovesTest). Seed 1213: a file the server
// renamed in a folder just renamed here was looked for at the folder's old
// name, and its row stayed in sync at a name the server no longer had
// (PageMovesTest). Seed 1215: downloads waiting below a folder the server
// deleted came down into it once it was made again, as in sync
// (ServerItemsTest). Seed 1590: a file renamed here in a folder the server
// had just renamed, answered "not found", waited for a retry that never
// came, and its row stood in sync with no file (LocalMovesTest). Seed 1369:
// the same as 1079 for a file taken along by its folder's waiting rename
// (PageMovesTest). Seed 1422: another member's edit made just before a
// folder's rename here reached the server was skipped as that rename's echo,
// and the row claimed the old content in sync (PageMovesTest). Seed 1295: a
// move here waiting for its retry kept the old name of its target folder,
// which the engine then renamed after the server, and the moved file stayed
// on the server (PageMovesTest). Seed 1593: the server's deletion of a name,
// reported after a rename here onto that name, took the renamed file's row
// and file (ServerItemsTest). Seed 1470: a moved file deleted at its new
// place before its waiting move reached the server stayed there at its old
// place (LocalMovesTest). Seed 1391 found the fake service naming a new
// version of a file with a fresh identity, which it later gave another
// member's new file at that path. Seed 1455: a file made in a folder between
// two letter-case renames of it in one batch was never taken in
// (LocalMovesTest). Seed 1520: a server deletion reported after this side's
// rename of the item's folder found no row and left the copy
// (ServerItemsTest). Seed 1912, under load: an upload dropped for a file
// moved away had its folder read again, and a sibling's edit waiting for
// upload was fetched over (ReSyncQueueTest).
// Seed 1717: a file edited and given a new letter case
// here, deleted on the server meanwhile, was marked for upload by that
// deletion with no upload queued, and never went up (ServerItemsTest).
// Seed 1449: a folder the server made, deleted and made
// again before it came down kept the deletion's mark and never came down
// (ServerItemsTest). Seed 1564: a folder renamed here whose rename waited
// while the server made a folder at the new name was refused for good
// ("exists") and stayed on the server at its old name (LocalMovesTest).
// Seed 1773: as 1422 for a folder moved here, whose
// echo dropped the edit with the old name (PageMovesTest).
// Seed 1868: the server's copy of a file moved here met
// that file at its own size and time, and its row waited for a download that
// never came (ServerAddDecisionTest).
// Seed 1906: a file renamed in a new letter case, then
// renamed again, in one batch, waited with a rename it could never settle,
// and its retry deleted on the server another member's edit come down at
// the old name (LocalMovesTest). Seed 1951: a folder another member deleted
// stood on the server again before the deletion was settled here, and the
// rows below it stayed in sync with nothing on the server
// (ServerDeletionTest).
// Seed 1642: as 1520, when another entry reported at
// the folder's old name had made its row there again, and the file's own
// letter-case rename hid the folder's (ServerItemsTest). Seed 1795: a folder
// the server deleted and then held anew at its path (made again for an item
// sent up into it) took over the old folder's rows, and a file the deletion
// took stayed here as in sync (ServerItemsTest). Seed 1866 found the fake
// service re-reading a folder by the history of its path, which gave back a
// file an earlier folder of that name had held (FakeLibraryTreeTest).
// Seed 1875: an upload the server's move carried onto a path that held a
// finished upload was dropped for a new one, which refreshed the finished
// record; the moved one stayed marked running with nothing to run it
// (NetworkCommandsTest, TransPortDBUploadTest). Seed 1677 is the same
// under load. Seed 1284, under the sanitizers' load, also found a folder
// the server renamed while its re-read waited: the re-read stayed at the old
// name and the moved rows kept their reset marks (ReSyncQueueTest).
// Seeds 1026 and 1583, under load: a file edited here as the
// server moved it went up as a new file at the old name, and following the
// move then took the edit to where the server never had it (PageMovesTest).
// Seed 1314, under load: a file that went up while the server renamed its
// folder was made there at the old name, and its row, taken to the new
// name, stood in sync for a file the server did not hold there
// (UploadCompletionsTest, UploadTaskTest).
// Seed 1390, under load: a folder made in a folder renamed before its
// watch went on was never watched, and a file moved into it was deleted on
// the server (FolderWatcherTest). Seed 1491 is the same: a file made in
// the folder that was never watched never went up.
// Seed 1252, under load: a new file queued over the finished upload record
// of an item the server had given another letter case went up under that
// spelling, and came back here beside itself (TransPortDBUploadTest).
// Seed 1560, under load: a file another member made in a folder as this
// side gave the folder a new letter case was skipped by a re-read as the
// rename's echo, and the re-read's sweep removed its row (PageMovesTest).
// Seed 2042: another member's edit made just before a folder rename here
// reached the server carried a time older than our upload's and was
// skipped as an earlier state of the file (PageMovesTest). Seed 2171,
// under load: a download queued over the record of a file once spelt in
// another letter case landed at the old spelling, beside the file
// (TransPortDBDownloadTest). Seed 2733: another member's rename of a file
// in a folder just before this side's move of the folder reached the
// server was never followed, and the file stayed here under its old name
// as in sync (PageMovesTest). Seed 2866: a file deleted and restored on the
// server just before this side's rename of it reached the server lost its
// only local copy at the new name (PageMovesTest). Seed 2711, under load: a
// letter-case rename of a folder the server had deleted waited for its
// retry, which marked deleted the row of a new folder made at the old name
// meanwhile (LocalMovesTest). Seed 3774: the same as 2866 for a folder,
// which the commit took away here with all it held (PageMovesTest). Seed
// 3942: a file deleted here as the server moved it into a folder not yet
// made here was settled as gone with that folder, and stayed on the server
// (CommitTest); seed 3217 found the same for a file whose rename here met
// the server's move of it (PageMovesTest). Seed 3999: the feed's entry of a file the server deleted
// just as an edit of it went up here, made anew there, was taken for the
// row's item; its content came down over the edit and its deletion took
// the local copy (ServerItemsTest). Seed 3061: a file renamed back to a
// name the engine had just written it at, then moved it away from after
// the server, was taken for that write and never got a row
// (PageMovesTest). Seed 3165: the echo of a file given a new letter case
// here, then taken along by its folder's rename, was taken for a new item
// at the folder's old name, and the server's later move of the file took
// that stray row (LastFileEventTest, ServerAddDecisionTest). Seed 3236: as
// 3061 for a file downloaded here, renamed away and brought back to its
// name by this side alone (LocalMovesTest). Seed 3355: a new server folder
// in a folder deleted here came down while the deletion waited, made the
// deleted folder again here, and stayed here alone once the deletion
// reached the server (PageMovesTest). Seed 3595, under load: a folder
// moved here while a new file in it waited to try its upload again left
// the file's row waiting for an upload no longer queued (LocalMovesTest).
// Seed 4399, half its runs: new files here whose folder the server renamed
// as their uploads started were dropped at the paths they had left, so
// their rows stayed pending and their records marked running for good.
// Seed 30208: a file made here and renamed before the engine took it in
// had its rename sent to the server, which held another member's new file
// at the old name by then; that file was renamed and our upload went over
// it (LocalMovesTest). Seed 30316: a move whose answer was lost was retried
// after another member had edited the file at its new path, and our
// unchanged copy went up over the edit (LocalMovesTest). Seed 4535, under
// load: a folder made here inside a folder the server had just renamed was
// made anew there under the old name, and a fresh letter-case rename of the
// folder above kept the engine from taking the row back to it, so the
// server's rename carried it off to a path only this side had
// (PageMovesTest). Seed 21156, under load: a stalled create of older
// content reached the fake storage server after the newer upload, which
// then listed content it could not serve (FakeStorageServerTest). Seed
// 30231: a synced file renamed here after the server had moved it away and
// another member had made a file at its name had its rename sent by path,
// which renamed the other member's file (LocalMovesTest). Seed 30716: a
// file moved here while another member's edit of it waited to come down
// sent its old content up over the edit once the move reached the server
// (LocalMovesTest). Seeds 30428 and 30581, now and then: a file given a
// new letter case here whose rename reached the engine as an edit or an
// addition kept its old spelling on the server for good (LocalMovesTest).
// Seed 33089: a folder renamed here while another member renamed it on the
// server and put a file in it was taken as deleted here, and the deletion
// followed the server's rename and took that file along (LocalMovesTest).
// Seed 31046: a folder renamed here and then given a new letter case
// within one batch of file events was taken for a deletion and a new
// folder, and the deletion took another member's new file with it
// (DirectoryhandlerTaskTest). Seed 34044: a file made here and renamed
// while it waited to go up lost its row to a file another member moved to
// its old name, yet its waiting upload went up over that file
// (LocalMovesTest). Seed 31293: the server renamed a folder onto the name
// of one deleted here; a folder new in it went up at the old name, and its
// row waited for good, with every file later made in it (PageMovesTest).
// Seed 30818: a folder renamed twice before its events were read was
// deleted on the server, with another member's new file in it, and sent up
// again as new (DirectoryhandlerTaskTest). Seed 30724 found no fault: a
// file made here where another member had made one unseen (their folder
// renamed onto it) goes up over theirs, which the server keeps among its
// versions, and the judge must count that as no loss. Seeds 35044 and
// 35082: a new file whose first upload failed, renamed here and then
// edited, went up at both names (LocalMovesTest). Seed 33251, now and
// then: an edit within the second of a copy whose upload had begun kept
// that copy's hash in its row, and another member's version came down over
// it (LocalComparisonTest).
// Seed 33195: a folder moved on both sides kept the bare row a new file in
// it made, and the rest of it never came down (PageMovesTest).
// Seed 33095: the same, and the judge keeps both copies of a folder moved on both sides.
// Seed 36088 found no fault either: a file renamed here onto a name another
// member's new file had just been renamed away from, unseen, is taken for
// that file, goes up over it and follows its rename. Seed 34020: a synced
// folder moved into a folder made and given a new letter case in one batch
// was taken for a deletion and a new folder (LocalMovesTest). Seed 3217,
// with deep folders renamed: another member's file put in a folder renamed
// twice here before it reached the server ends under the last name.
// Seeds 36072, 35106 and 35174: a server move into a folder the server had just made, not yet
// made here, was not followed; the file went up again as new and stood
// twice on both sides (PageMovesTest). Seed 30208, under load, found the
// same for a move into a folder renamed here before its event was handled:
// the old content went up again at the old place over another member's
// edit (PageMovesTest). Seed 39209: with the upload session's start
// dropped to the end, a failed upload keeps no code and no text, as the
// session left it. Seed 39276: a folder another member deleted, after it
// was moved back, went up again with all it held for a new file written
// into it under its earlier name.
// Seed 39132 found no fault: an edit here that won over the server's edits
// while it waited for room goes along with the server's later move of the
// file, edits and all. Seed 39203: a server rename onto a folder
// new here took its rows, and the file in it never went up (PageMovesTest).
// Seed 39214: a file moved here while another member gave it a new letter
// case kept our spelling here and the server's there (PageMovesTest).
// Seed 38088: a file given a new letter case here while the server's edit of
// it waited to come down was copied back under the old spelling, and the
// rename waited for good (PageMovesTest).
// Seed 42007 found no fault: a file renamed here in a folder another member
// deleted meanwhile is answered "not found" and waits to go up as new, so
// the folder stays and goes up again with all it holds.
// Seeds 42086 and 42198: a file edited here as the other member's version
// came down, then renamed, kept neither: the download's placement saw the
// edit and queued no upload, the edit's event came folded into the rename,
// and the rename waited for good for an upload that never came
// (DownloadPlacementTest). Seed 42026: a folder renamed here, then the
// folder above it given a new letter case, in one batch of file events,
// was taken for a deletion and a new folder, and the deletion took another
// member's edit inside along (DirectoryhandlerTaskTest).
// Seed 39278, under load: a file written twice while its first copy went
// up was sent twice and then deleted here; one feed page told of both
// copies, the first was taken for another member's edit of the deleted
// file, and it came back (ServerItemsTest). Seed 38091, when a failed
// upload's retry comes late: a file renamed here while another member
// deleted it went up anew at its new name, failed, and was renamed again
// and edited; it ends once, at its last name (LocalMovesTest). Seed
// 41145: a file the server moved into a folder deleted here came down from
// a copy at hand and made the folder again, which the commit then deleted
// on the server, leaving the copy here alone (SyncEndToEndTest).
// Seeds 41035 and 44105: a folder deleted here while another member moved a
// file into it there (and, in 44105, deleted and restored it) took that
// file, never seen here, to the recycle bin (CommitTest).
// Seed 45163 found no fault: a folder given a new letter case here while
// the server renamed the folder above it ends under both new names.
// Seed 45195: a file given a new letter case here while the server's edit
// of it waited to come down had its renamed copy taken for that edit and
// copied to the old name, which then stood beside it (SyncEndToEndTest).
// The seeds above run the steps and links they were fixed with (45163 and
// 45195 two links); those below end with the steps added later (copies on
// the server, locks). Run with those,
// seed 39203 found a move of a locked file, waiting for the lock to go,
// whose folder was then renamed here: it went up as new and left the
// file's row in sync with no local file (LocalMovesTest); seed 1079 found a
// rename here sent by path when the server gave no answer on what stood at
// the old name, which took another member's copy made there (LocalMovesTest).
// Seed 43072: a locked file renamed here stayed read-only once the lock went
// and the waiting rename reached the server (LocalMovesTest). Seed 43069: a
// lock taken just before a folder rename here reached the server was
// skipped as the rename's echo (PageMovesTest).
// Seed 46050: an edited file another member locked, renamed here, whose
// folder the server then renamed, was taken by the waiting rename's retry
// for a new file and kept its old name on the server (LocalMovesTest).
// Seed 46088: a file edited here while locked, then deleted, came back from
// the server when the lock went (ServerAddDecisionTest). Seed 3165, with the
// later steps, found the judge moving a file made again at a name renamed
// away from along with the later renames of the file that left. Seed
// 47235: the same for another member's copy of a file, given a new letter
// case here, taken for a move of the item it was copied from.
// Seed 42130: a folder the server deleted, kept here for a name never
// synced in a folder below it, left that folder's row in sync for a folder
// the server no longer had (ServerDeletionTest). Seed 43157, under load,
// with one link: a file deleted and a locked file renamed onto its name in
// one batch of file events was taken in as new ahead of its rename and went
// up while the rename waited for the lock; refused then for the name
// taken, the rename became a deletion and a new file that stayed read-only
// (DirectoryhandlerTaskTest). Seed 42047, under load, with the steps and
// the one link it was found with: a folder the server deleted while a file
// inside waited to go up, given a new letter case here and sent up anew,
// lost its rows to a re-read of the folder under its old spelling, which
// the server no longer had (ChangeFeedTest), or to an upload of a file in
// it started under the old spelling, which dropped by that path what the
// new one held (UploadTaskTest). Seed 43069 with its second
// link found no fault: a locked file edited here whose earlier content
// another member had copied elsewhere stays where it is when this side
// renames the copy. Seed 47424 found no fault: a file another member
// locked, edited here in a backup link, is the backup as the user left it.
// Seeds 46046 and 46084: a file in the backup link, edited by the other
// member on the server, then renamed here, waited for good to be renamed
// there and never went up under its new name (LocalMovesTest).
// Seed 48075: a folder deleted here holding a file edited here that never
// went up (the account was full) kept it alive for the server's copy of
// that file, which came back (CommitTest). Seed 48101: a folder moved here
// and moved back by another member was taken for the echo of our move and
// its row stayed a server copy's (ServerAddDecisionTest).
// Seeds 45153, 45008 and 45035, under load: a file edited here (or
// rewritten during its first upload) was renamed or moved while the edit
// waited to go up; a folder renamed or moved here, or the feed's word of
// the file, queued the upload again at the old name, or the waiting move
// left it there. It found nothing, dropped the row, and the server's older
// copy came back at the old name (LocalMovesTest). With 45008 the judge
// takes a file made at the name another was renamed away from as staying
// where it was made when that other one is renamed on here. Seed 47018: a
// file renamed here while its edit waited to go up, then edited at its new
// name: the upload's completion looked for it at the old name, and the
// file and its rename waited for good (LocalMovesTest).
// Seed 41017: a folder moved here as the server renamed it came down empty
// at the server's name (LocalMovesTest). Seed 42093: a file moved here into
// a folder the server deleted, as the server gave it a new letter case,
// stood twice on both sides (PageMovesTest). Seed 41022: a file given a new
// letter case, then its folder renamed, here, as the server renamed the
// file, stood at both names (PageMovesTest).
// Seed 49212: a file another member put into a folder whose rename here
// waited for the server came down into the folder's old path, which the
// retry took for a new folder, and the renamed one went up as new
// (LocalMovesTest). Seed 49689, under load: a folder renamed here and moved
// on, and another member's new folder at its old name was taken for the
// echo of the rename by a row made to hold a file of ours at the new name
// (ServerAddDecisionTest); again, a file the engine placed in a folder it
// made, given a new letter case here before the folder's watch was in
// place, kept the old one on the server (LocalEventsTest).
// Seed 53238: a file renamed in a folder whose
// rename here waited kept its row in sync with no local file, and its old
// name stayed on the server and came back down; under load, also when the
// file's rename came whole in a later batch than the folder's
// (LocalMovesTest).
// Seed 50515: another member's edit came down into a folder just moved here
// and brought the folder back at its old path, read-only under their lock.
// Seed 50968: a locked file renamed twice here while its rename waited went
// up as new and stayed read-only with no lock left (LocalMovesTest).
// Seed 49680: a file edited here whose upload failed was renamed, and the
// retry found it gone before the rename's event came and dropped its row:
// the server's copy came back at the old name (UploadTaskTest).
// Seed 49127: a backed-up file given a new letter case here, its row taken
// to the server's version meanwhile, waited for good (LocalMovesTest).
// Seed 49455: a file deleted here, and another renamed to its name in
// another letter case, went up under the deleted one's (ServerItemsTest).
// Seed 53352 found no fault: an edit here made before the server's version
// came down goes along with the server's later rename of that version.
// Seed 53386 found no fault: a locked file edited here back to the locked
// content stays writable, as the user left it.
// Seed 54020: a file in the folder kept in cache mode given a new letter
// case by another member kept its row under the old spelling
// (PageMovesTest). Seed 54052: a folder moved into the backup link, moved
// away and made again at its old name on the server, then renamed here,
// waited for good (LocalMovesTest). Seed 54061 (and 54083): a file in the
// folder kept in cache mode fetched again after another member's lock was
// taken for an edit here, and the cache's stored copy went up over the
// member's file (SyncEndToEndTest).
// Seed 49527: a file renamed here as the server renamed it and put a copy
// at its old name stood at both names (LocalMovesTest). Under the
// sanitizers' load the rename here reached the server after the copy, and
// the copy went to the user's new name: a rename names only a path.
// Seed 49663 found the judge blind to a file's creation, stalled past the
// client's time-out, landing at its first name after the file went up at
// the name the server had renamed it to.
// Seed 47137 found no fault: a deletion whose answer never came ran on the
// server after its retry and after a rename here onto that name, and took
// the renamed file; the request names only a path. Seed 47335: a folder
// renamed here whose old name another member had deleted and given to a
// folder of theirs took that folder, with all it held (LocalMovesTest).
// Seed 50075 found no fault: another member's edit of their copy of a file,
// given a new letter case here meanwhile, ends under the new spelling.
// Seed 50515: another member's edit came down into a folder just moved here
// and brought the folder back at its old path, read-only under their lock.
// Seed 50359: a file locked by
// another member as its folder was moved, then renamed, here stayed writable
// (LastFileEventTest). Seed 50132: a folder renamed here while a download
// made its old name again kept the files that left with it on the server
// (LocalMovesTest). Seed 50881: the server's move of a file deleted here
// took along a new file the user made at its name (PageMovesTest).
// Seed 50906: a file renamed here to the name another member's new file took
// meanwhile went up over it, which then lived only among its versions.
// Seeds 57021 and 57081 found no fault: a file renamed in the backup link
// and moved out of it before the client ran may stay backed up under the
// name it had before the rename. Under load 57081 found one: another
// member's edit of the copy just sent, told of before the upload's answer,
// was taken for an edit here and never came down (UploadCompletionsTest).
// Seed 55126 (and 54307, 54311 with a read-only folder in every seed): an
// edit here the member may not send, kept in a conflict copy, waited for the
// server's version as another member renamed the file; its mark to fetch
// that version stayed at the old name for good, and at the new one the edit
// was refused again into a second copy (PageMovesTest).
// Seed 55242: a file marked for the server's version to replace it, renamed
// by another member in letter case, kept its mark at the old name for good
// (PageMovesTest). Seed 53369 found no fault: a new file made here at the
// name another member moved an item to keeps that name, and the item, left
// at its old place here, goes up there again. Seed 54172 found none either:
// a file moved here to the name another member's new file took meanwhile
// goes up over it, as one renamed there does.
// Seed 55121, under load: another member moved a file out of the linked
// folders as it was edited here, and the edit's upload went with the move
// out of reach, its row waiting for good (PageMovesTest). Seeds 55277 and
// 55360: a folder the server deleted inside a read-only folder, holding a
// file the member had made there, was sent up again, refused, and its
// server files stayed here with no row (ServerDeletionTest).
// Seed 54454: another member's copy made at the old name of a folder renamed
// here, whose row had lost the server's identity, was taken for the echo of
// our rename and never came down (ServerAddDecisionTest). Seeds 55228 and
// 54455 found no fault: a rename in the backup link refused under another
// member's lock leaves the server's file at its old name, and a copy another
// member makes at a place content left is a new item there.
// Seed 57002: an untouched file waiting for another member's edit to come
// down went up over that edit on a change event, its waiting letter-case
// rename then deleted the edit on the server, and the file stayed read-only
// from the old item's lock (LocalEventsTest, LocalMovesTest).
// Seeds 57125 and 58006 found no fault: a file read-only under another
// member's lock, moved to the other link, is a new item there and keeps its
// mode; the lock's release reaches only the item it left behind.
// Seed 56115 (a read-only folder in every seed): a file deleted here that
// the member may not delete was to come back from the server, but the
// re-read's answer was lost and the file stayed gone here (CommitTest).
// Seed 56334: a folder another member renamed to the old name of one
// renamed here, deleted here before it came down, came back for what the
// member had put in it, but its row was taken for the echo of our rename
// and stayed one kept on the server only (CommitTest).
// Seed 59052 found no fault: another member's move of a backed-up file
// whose folder was renamed here before the client heard of it leaves the
// local copy under the folder's new name and its backup where they put it.
// Seed 59243: an edit refused in a read-only folder, kept aside, waited to
// go up as new after another member deleted the file; the fetch of the
// server's version found nothing and dropped the upload with the row, and
// the file stayed here unseen (ReSyncQueueTest). Seed 59274 found no fault:
// another member's restore of a file moved here into the backup link brings
// it back as an item of its own, which the later rename there leaves alone.
// Seed 58185 found no fault: an upload dropped as its file was written
// again and renamed here had its finish on the way; the server took the
// older content at the old name before the abort came, and it comes down
// as the server's file.
// Seed 58160: the engine followed the server's rename of a file and the
// user renamed it on within one batch of events; the record of the
// engine's rename stayed, and the user's later rename of another file
// along the same names was taken for its echo (LocalMovesTest).
// Seed 58017: another member deleted a folder of the backup link as the
// user moved a file into it here; the server had no folder for the file,
// whose upload then failed for good (UploadCompletionsTest).
// Seed 54136 found no fault: a file read-only under another member's lock,
// renamed and moved on here in one batch, is a deletion at its old name and
// a new item at its last one, which keeps its mode.
// Seed 51199: another member deleted and restored a file in a folder
// renamed here before the rename reached the server; the restore, told at
// the old name, made nothing at the new one, and the commit took the local
// copy the deletion had marked (CommitTest).
// Seed 59427: a file given a new letter case here while its edit waited to
// go up, then moved into another folder; the move went first under the
// server's spelling, which then came back here over the user's
// (LocalMovesTest, MoveListsTest). Seed 59473 found no fault: another
// member's rename in the backup link leaves the local file at its old name,
// which goes up there again and stays on the server once it leaves the link.
// Seed 2, under the sanitizers' load: a new file renamed here just as its
// upload ended was dropped after the server's finish had landed, and stood
// at both names on both sides (LocalMovesTest). Seed 3165, once in a
// hundred-odd runs under the sanitizers' load, found the rest of that race:
// the finish was still out when the server was asked, and landed after the
// engine had sent the file again at the new name (LocalMovesTest); and, the
// rename waiting for it, the upload at the old name lost its finish's answer
// and was taken for failed, so the file the server had made there came back
// down beside the renamed one (UploadPeerTest).
// Seed 56001, now and then: our own content found at hand completed its
// download after another member's newer version had reached the row, which
// then claimed that version in sync; it never came down, and a rename here
// sent the older content up over it (DownloadCompletionsTest).
// Seeds 60134 and 60165, under load: an edit waiting to go up (the account
// was full) behind a letter-case rename here that waited for it; the file
// renamed on, or back to its old spelling, left the upload reading the
// spelling it had left, and the upload and the renames waited for good
// (LocalMovesTest, MoveListsTest).
// Seed 59244: another member moved a folder into one renamed here before
// the client heard of it; the folder stayed and went up again at its old
// place, but the upload of a new file in it had gone along with the rows
// and sent the file to the new place too (PageMovesTest).
// Seed 56001 also found no fault, once in about forty runs under the
// sanitizers' load: another member renamed a file twice while it was edited
// here, and the user put a file of their own at the second name first; the
// edited file followed the first rename only and went up there.
// Seed 60203, under load: another member deleted a folder, the user edited
// a file in it (its upload held back, the account full) and renamed the
// folder, and the member restored it; the restore, met before the rename's
// event, turned the waiting edit into a download, which went along with
// the rename and came down over the edit (ServerAddDecisionTest).
// Seed 60353 found no fault: another member gave a file of the backup link
// a new letter case; the row took it while the file here kept its own,
// and the folder's walk sent that spelling up again in its place.
// Seed 60471 found no fault: a file moved and edited here was another
// member's copy, whose source the user had edited too; the content the
// copy was made of lived on only in old versions, as both edits allow.
// Seed 61184: another member renamed a folder onto the name of one just
// made here; the folder could not follow and went up again whole at its
// old name, its file standing at both names on both sides (PageMovesTest).
// Seed 61276, under load: the user wrote a file into a folder the client
// had just made, before the watcher read the making; the folder's watch
// came after the file, and the file never went up (LocalEventsTest).
// Seed 49346 found no fault: another member gave a file edited here a new
// letter case, then moved it into a folder the user had moved away here
// before the server had that move; the file could not follow, stayed at
// the new spelling and went up there again, edit and all.
// Seed 62182, under load: another member moved a folder away while the user
// made a folder in it; the engine followed the move and, within the same
// batch of file events, made the folder again at the old name, where its
// upload had made it on the server first. The folder watcher then dropped
// the watches of the folders made there instead of those of the one that
// left, and a file the user made in them never went up (FolderWatcherTest).
// Seed 62374: the feed told of the first upload of a backed-up file, which
// was written again while it went up, after the second had settled it; the
// row kept the server's version as not here, the file's rename went up as a
// new file and the server kept it at the old name too (LocalComparisonTest).
// Seed 1164, once in a few dozen runs under the sanitizers' load, found the
// judge blind to another member's new letter case of a file whose folder
// was renamed here: the client's rename of the folder reached the server
// between the member's rename and the judge's look at where the file went,
// which found nothing there. The file ends in the member's spelling under
// the folder's new name. Seed 1164 once more, once in a suite run on two
// cores, the file written again as it went up: the judge's look before the
// member's rename can predate the landing of the rewrite, which the rename
// then took; what a member's move took is now read from the server's own
// record of it.
// Seed 62691 found no fault: another member moved a file into a folder the
// user had renamed here, where the user then made a new file of that name;
// the file could not follow, stayed at its old place and went up there
// again, as it does when the folder keeps its name.
// Seed 63287: the user deleted a folder and made it again while the
// deletion still waited for the server; a batch of events told of the new
// folder as an update, which left the deletion mark, and the commit forgot
// the folder's row once the server had nothing to delete, so the folder
// never went up (LocalEventsTest).
// Seed 63159: a new file not up yet was renamed after another member copied
// a file of theirs to its old name in another letter case, and its rename
// waited for a row that then took their file, whose upload looked for ours
// where it had been; and a backed-up file another member had moved on the
// server, which got a new row here, was moved away, leaving the upload that
// followed the server's move reading its old place. Both waited for good
// (LocalMovesTest).
// Seed 63773: the user edited a refused edit's copy of a long-named file in
// a folder they may only add to; the copy of the copy would have had a name
// too long for the file system, so it was never made, the edit stayed and
// the server's version never came back (LocalEventsTest).
// Seed 64241: a file moved here into a folder while another member renamed
// it there; the waiting move followed the rename and went out under the
// server's name, while the rows took the local one, and a file made here
// under the server's name went up over the moved one (LocalMovesTest).
// Seed 64591: a file was moved into a backed-up folder that another member
// had deleted on the server; the move was refused there for want of the
// folder at every retry, and waited for good (LocalMovesTest).
// Seed 63020, now and then under load: another member copied a folder to
// the old name of one renamed here whose row a re-read had made, so no
// identity told the copy from the rename's echo; skipped as that, the copy
// never came down and the file in it came down into the renamed folder
// instead (ServerAddDecisionTest). Once the clock had moved a minute past
// the rename before the copy was told, it passed.
// Seed 64659 found the judge wrong, one run in two: files of the user's
// waited to go up into a folder another member then moved to the other
// link, and were sent before the client read of the move. The server made
// the folder's old path again to hold them; the engine kept them there, or,
// having followed the move meanwhile, sent them again at the new place.
// Seed 50359 again, once in a hundred-odd runs under load: another member's
// copy into a folder the user had just renamed and moved here, told before
// the engine took in the moves' file events, came down at the folder's old
// path and went up again from there (LocalMovesTest). Seed 64958, with the
// move of a folder in from outside and a file's move into it in two batches
// of events: the file went up as a new item, and the server's was deleted
// (LocalMovesTest).
// Seed 66185 again, a few runs in a hundred under load: a new file in a
// folder the user may only add to was told of by two events, its first
// two megabytes and then the whole; the second was taken for a refused
// edit, and the content went up as the file and as a copy beside it
// (LocalEventsTest, LocalScanTest).
// Seed 68832 found the judge wrong, most runs under load: another member
// edited a file of the backup link just as the user renamed it here. The
// rename took the server's item, their edit in it, to the new name, and the
// row kept that version while the local copy kept the user's; the judge
// counted their edit only at the old name.
// Seed 70193: a folder given a new letter case here as another member
// deleted it, kept for a name only this side holds; what the user made in
// it while the rename waited was never taken in, and the folder went up
// again empty (LocalMovesTest). Seed 70193 again, a run in forty under
// load: a read of that folder asked for under its old letter case ran once
// the new one had reached the server, which told the old spelling gone, and
// every row below went with a file of another member's still to come down
// (SyncEndToEndTest).
// Seed 70671, under load: a file renamed here to a name another member's
// restored file had just left went up over that file at its new name, as
// the page told of it at ours and then of its rename (ServerItemsTest).
// Seed 76492, under load: a folder given a new letter case inside one whose
// rename here waited for the server was taken as deleted and made again;
// its one row went along with the rename marked deleted, and the new
// spelling never reached the server (LocalMovesTest).
// Seed 50359 again, a run in thirty-odd under load: another member's lock
// on a file in a folder moved, then renamed, here was read from the feed
// over a minute after the moves; taken for a new item at the old path, it
// left the moved file writable (LocalMovesTest).
// Seed 65637 again, a run in fifty under load: a file renamed here that
// another member had moved away; the server said nothing stood at the old
// name, their new file took it just before our rename, sent by path, got
// there, and the rename took their file to our new name (LocalMovesTest).
// Seed 50359 found the judge wrong, once in a sanitizer suite under load:
// the client sent the moves of a folder holding another member's locked
// file just as the judge looked for locks to let go, folder by folder; it
// missed the file, whose lock then held to the end, and took the file's
// rightful read-only mode for one no lock held.
// Seed 30231 found the judge wrong, once under load: the comparison that
// told of the user's edit, landed on the server, came while the upload's
// finish was still unanswered; the upload was dropped and queued again,
// another member's edit came meanwhile, and the edit went up again over
// theirs. Their next edit built on ours, which the judge did not take for
// the pending upload's win. Seed 1059, a few runs in forty under load: the
// same race, the user then deleting the file holding the edit that won.
// Seed 30428 again, a run in twenty or so under load: a file another member
// had renamed last, renamed here and then emptied; the feed's page telling
// of our rename, read just before the empty file landed, brought the
// content before the edit back down over it (TwoWaySyncTest).
// Seed 73235 found the judge wrong, a run in ten or so under load: a file
// moved out of the backup link, synced, moved back into it and written
// over, its old folder renamed meanwhile. The rename reached the server
// before the deletion of the file that left, and the judge took that item,
// on its way out under the folder's new name, for a copy still holding
// what the edit wrote over.

std::vector<SeedRun> foundSeeds() {
  std::vector<SeedRun> runs = kept({3U, 15U, 33U, 1023U, 1026U, 1028U, 1042U, 1046U, 1050U, 1059U,
      1065U, 1079U, 1084U, 1093U, 1098U, 1129U, 1130U, 1141U, 1151U, 1152U, 1160U, 1164U, 1183U,
      1213U, 1215U, 1252U, 1284U, 1293U, 1295U, 1314U, 1369U, 1390U, 1391U, 1422U, 1449U, 1455U,
      1470U, 1491U, 1520U, 1560U, 1564U, 1583U, 1590U, 1593U, 1642U, 1677U, 1717U, 1773U, 1795U,
      1866U, 1868U, 1875U, 1906U, 1912U, 1951U, 2042U, 2171U, 2711U, 2733U, 2866U, 3061U, 3165U,
      3217U, 3236U, 3355U, 3595U, 3774U, 3942U, 3999U, 4399U, 4535U, 21156U, 30208U, 30231U,
      30316U, 30428U, 30581U, 30716U, 30724U, 30818U, 31046U, 31293U, 33089U, 34044U, 35044U,
      35082U, 33251U, 33195U, 33095U, 36088U, 34020U, 36072U, 35106U, 35174U, 39209U, 39276U,
      39132U, 39203U, 39214U, 38088U, 42007U, 42086U, 42198U, 42026U, 39278U, 38091U, 41145U,
      41035U, 44105U});
  for (const uint64_t seed : {45163U, 45195U}) runs.push_back({seed, false, true});
  for (const uint64_t seed : {43072U, 43069U}) runs.push_back({seed, true, false});
  for (const uint64_t seed : {46050U, 46088U, 47235U}) runs.push_back({seed});
  runs.push_back({3165U, true, false});
  runs.push_back({42130U, true, true});
  runs.push_back({43157U, true, false});
  runs.push_back({42047U, false, false});
  runs.push_back({43069U, true, true});
  runs.push_back({47424U, true, true});
  for (const uint64_t seed : {46046U, 46084U}) runs.push_back({seed});
  for (const uint64_t seed : {48075U, 48101U}) runs.push_back({seed});
  for (const uint64_t seed : {45153U, 45008U, 45035U, 47018U}) {
    runs.push_back({seed, true, true});
  }
  for (const uint64_t seed : {41017U, 42093U, 41022U, 49212U, 49689U, 53238U, 50515U, 49680U,
       49127U, 49455U, 53352U, 53386U, 54020U, 54052U, 54061U, 49527U, 49663U, 47137U, 47335U,
       50075U, 50359U, 50132U, 50881U, 50906U, 50968U, 57021U, 57081U, 53173U, 55126U, 55242U,
       53369U, 54172U, 55121U, 55277U, 55360U, 55228U, 54455U, 54454U, 57002U, 57125U, 56334U,
       59052U, 59243U, 59274U, 58006U, 58185U, 58160U, 58017U, 54136U, 51199U, 59427U, 59473U, 2U,
       56001U, 60134U, 60165U, 59244U, 60139U, 60203U, 60353U, 60471U, 61184U, 61276U, 49346U,
       62182U, 62374U, 62602U, 62654U, 62691U, 63287U, 62505U, 63159U, 63773U, 64157U, 64241U,
       64054U, 64591U, 63020U, 64100U, 64340U, 64659U, 64728U, 64958U, 65111U, 65227U,
       64903U, 65837U, 65863U, 65899U, 64693U, 66126U, 66137U, 66879U, 65637U, 66185U, 66505U,
       66771U, 66820U, 67207U, 67235U, 67465U, 67690U, 68194U, 68225U, 68685U, 68832U, 69013U,
       69099U, 69315U, 69763U, 69890U, 69895U, 69975U, 70193U, 70671U, 70894U,
       70964U, 71080U, 72035U, 72326U, 72764U, 72820U, 73235U, 73470U, 73771U, 73903U, 73942U,
       74018U, 74912U, 74942U, 75275U, 75315U, 75625U, 76039U, 76492U, 76697U, 76886U, 77132U,
       77287U, 77405U, 77548U, 79062U, 79431U, 79644U, 79828U, 80248U}) {
    runs.push_back({seed});
  }
  runs.push_back({90124U});
  runs.push_back({80236U});
  runs.push_back({81320U});
  runs.push_back({81493U});
  runs.push_back({82878U});
  runs.push_back({92033U});
  runs.push_back({83309U});
  runs.push_back({88618U});
  runs.push_back({82972U});
  runs.push_back({84804U});
  runs.push_back({86717U});
  runs.push_back({85621U});
  runs.push_back({86212U});
  runs.push_back({88169U});
  runs.push_back({88347U});
  runs.push_back({85975U});
  runs.push_back({83669U});
  runs.push_back({83541U});
  runs.push_back({83438U});
  runs.push_back({94045U});
  runs.push_back({85284U});
  runs.push_back({85453U});
  // Under load: a file another member locked while its edit here waited to go up stayed
  // read-only, renamed, once the server deleted its folder (ServerItemsTest:
  // AServerDeletionLetsGoOfTheLockOnAFileKeptHere).
  runs.push_back({85361U});
  // Seed 89325: a folder renamed here as the server deleted it (another
  // folder made at its name since) went up as new, while a file in it kept
  // the read-only mode of the deleted item's lock (LocalMovesTest). Seed
  // 89325 again, once under load: the server said nothing stood at the
  // folder's old name, another member copied a folder there just before our
  // rename, sent by path, got there; their folder took our new name, and the
  // deletion, told next, followed it there and took the file ours held here
  // (LocalMovesTest).
  runs.push_back({89325U});
  // Seed 89651: another member moved a folder out of the cache-mode link and
  // back, putting a file into it meanwhile; the file never got a row there
  // (PageMovesTest).
  runs.push_back({89651U});
  // Seed 96290, under load: a file the server restored came down as a copy
  // of an upload's source here, read-only under another member's lock, and
  // kept that mode once the lock was let go (SyncEndToEndTest:
  // ReadOnlySourceShortcutTest).
  runs.push_back({96290U});
  // Seed 96361 found the judge wrong: a file of the backup link moved out
  // and back unseen by the client, which met it as it was; another member
  // had renamed it on the server meanwhile, then edited it, and the file
  // here (no row, as after any such rename) held the user's last content.
  runs.push_back({96361U});
  // Seed 97025 found the judge wrong: a file made here in a folder the
  // server renamed unseen went with the folder to the name another member
  // then moved a file of ours to; that file stayed at its old name, sent
  // again, as when the new file is made at the target name itself.
  runs.push_back({97025U});
  // Seed 97560, under load: a file edited, in the second its row recorded,
  // in a folder whose rename here waited; another member's edit of it came
  // down over it once the rename went through (LocalMovesTest).
  runs.push_back({97560U});
  // Seed 99173: another member's rename onto the name of a file edited here
  // after the server deleted it was never followed (ServerItemsTest).
  runs.push_back({99173U});
  // Seed 99590: a new folder's later letter case left the move into it,
  // which waited for the folder, naming the old one: its retry deleted the
  // moved file on the server, another member's edit with it (LocalMovesTest).
  runs.push_back({99590U});
  // Seed 101529: a file moved out of a folder here, its move waiting, as
  // another member moved the folder into one deleted here; the file came
  // down at the server's new place and went up again as new (PageMovesTest).
  runs.push_back({101529U});
  // Seed 102320: a file made here met another member's new file at its
  // name; their rename before our upload took ours along, over their file
  // at its new name (PageMovesTest).
  runs.push_back({102320U});
  // Seed 102398: a file of the backup link renamed here as the feed told of
  // its upload, the rename refused for a moment; the server kept it under
  // both names (PageMovesTest).
  runs.push_back({102398U});
  // Seed 102899: a bare row held for a folder the server deleted and made
  // anew went on with the new folder's renames (ServerDeletionTest).
  runs.push_back({102899U});
  // Seed 103097: a file edited while its rename and an earlier upload
  // waited went up twice, as the item and under its new name; once another
  // member's move won, the server kept it at the new name alone
  // (LocalMovesTest).
  runs.push_back({103097U});
  // Seed 102617: another member renamed a folder onto the name of one made
  // here, then deleted it; the folder stayed here with their new file come
  // down into it, and a file made in it went up into nothing (ServerItemsTest).
  runs.push_back({102617U});
  // Seed 102640: a file given a new letter case in the backup link and
  // deleted there before the client ran; the backup kept it at its old
  // spelling, which the judge now allows.
  runs.push_back({102640U});
  // Seed 102681: a file edited here, its move here waiting, was deleted
  // there and another member made a new file at its name; the retry moved
  // theirs into our folder, our edit over it, and the name stood empty
  // (LocalMovesTest).
  runs.push_back({102681U});
  // Seed 103763: another member copied a folder to a name renamed away here
  // (the feed had told that rename) as a rename here above it went up; its
  // files never came down, taken in by the folder renamed here
  // (ServerItemsTest).
  runs.push_back({103763U});
  // Seed 108741: a folder renamed here and a new one made at its old name
  // before the events were read; the renamed folder went up as new, and the
  // files that left with it stayed on the server at the old place
  // (LocalMovesTest).
  runs.push_back({108741U});
  // Seed 105999: another member edited a file and moved it onto the name of
  // a file made here; the file left at the old name went up again as new,
  // bringing back the content their edit wrote over (PageMovesTest).
  runs.push_back({105999U});
  // Seed 107577: a file moved out of a link here, its deletion through but
  // the answer lost; the feed told of it, then of another member's copy of
  // the file at its name, which the commit deleted too (ServerItemsTest).
  runs.push_back({107577U});
  // Seed 106169 found the judge wrong: a file read-only under another
  // member's lock, moved into the backup link and out again, kept the mode
  // it came with both times, each move making a new item with no lock.
  runs.push_back({106169U});
  // Seed 106256 found the judge wrong: another member edited a file moved
  // here into the other link before the client sent the move (a deletion
  // there); their edit stayed at the old name, apart from the file moved.
  runs.push_back({106256U});
  // Seed 108459: a file moved here into a folder of the backup link, its
  // upload out, as another member renamed the folder; the upload sent to
  // the new place was dropped and nothing sent it from where it stayed
  // (PageMovesTest).
  runs.push_back({108459U});
  // Seed 105790: a file renamed here onto the old name of a file whose
  // rename waited; the server moved that one into a folder, and the file
  // made at its old name went along (LocalMovesTest).
  runs.push_back({105790U});
  // Seed 109973: the same, the rename and the file made at the old name
  // read in one batch; the file made there went along to the server's new
  // place (LocalMovesTest).
  runs.push_back({109973U});
  // Seed 107292: another member renamed a folder of the backup link as a
  // folder moved here into it went up; the server made the folder again at
  // the old name, and the rename took the new folder's rows along, its
  // file's upload refused at the new place without end (PageMovesTest).
  runs.push_back({107292U});
  // Seed 110537 found the judge taking a file away from a folder that
  // another member moved into one the user had just deleted here: the
  // engine cannot follow, and the folder goes up again where it was, as
  // the judge already allowed for the move of a file alone.
  runs.push_back({110537U});
  // Seed 112456 found the judge wrong: a file deleted here and another
  // renamed onto its name before the client ran, which saw one rename over
  // the file; another member's moves of that file meanwhile took the
  // renamed one along, as they take an edit made here.
  runs.push_back({112456U});
  // Seed 112775: another member moved a folder away from a name where the
  // user had made a folder since; a file the feed told of in it before the
  // move came down into the user's folder too, kept there with no server
  // item (ServerItemsTest).
  runs.push_back({112775U});
  // Seed 112778 found the judge wrong: a folder the server deleted as work
  // here waited in it went up again whole; another member copied a folder
  // of it back to where it came from, and the judge took the rename of the
  // copied file for the rename of the one it was copied from.
  runs.push_back({112778U});
  // Seed 114265: the server deleted a file whose times a comparison had
  // just set; a file the user made at its path, as large and in the same
  // second, was read as that write of ours and never went up
  // (ServerDeletionTest).
  runs.push_back({114265U});
  // Seed 114656: a folder moved here from another link into the backup
  // link, onto the name of a folder only the server had, was taken as an
  // update of that row: nothing in it was walked, and its file never went
  // up (LocalEventsTest).
  runs.push_back({114656U});
  // Seed 114741: a folder deleted and restored by another member as our
  // move of it reached the server, its row holding no server identity; the
  // echo took it for another folder, and a folder inside it, told again by
  // the restore, was removed here for good (PageMovesTest).
  runs.push_back({114741U});
  // Seed 114071 found the judge wrong: an edit's upload_init stalled past
  // its time-out as another member moved the file; the edit went up at the
  // new name and the late call then finished the given-up create at the
  // old one, from the content the server held by then: twice, as asked.
  runs.push_back({114071U});
  // Seed 114673: a folder given a new letter case here as another member
  // deleted it, our upload into it making it again there; the folder went
  // up into that one, which kept the old spelling on the server
  // (LocalMovesTest).
  runs.push_back({114673U});
  // Seed 114947: a download replaced a file just before the user renamed
  // its folder, both read in one batch; the file was taken for deleted, and
  // the rename's walk sent its unchanged copy up over another member's edit
  // (DirectoryhandlerTaskTest).
  runs.push_back({114947U});
  // Seed 115066 found the judge wrong: an edit refused in the read-only
  // folder was kept in a copy beside the file, which went up there; the
  // file was renamed and another one copied to its name, and the judge
  // took the conflict copy for gone on from that name as well.
  runs.push_back({115066U});
  // Seed 115573: the same, another member's copy taking the name of the
  // file a refused edit's copy was named after, once its folder had gone.
  runs.push_back({115573U});
  // Seed 117286: another member deleted a file and moved another onto its
  // name, both read in one batch; the deleted file, still here for the
  // commit, blocked the move and went up over the moved one
  // (ServerItemsTest).
  runs.push_back({117286U});
  // Seed 117886 found the judge wrong: a file read-only under another
  // member's lock went to the other link with its folder, a new item there
  // keeping its mode; renamed there, it is still that item, and the judge
  // took the new name for a file the engine should have made writable.
  runs.push_back({117886U});
  // Seed 115611 found the judge wrong: the user's edit of a file went up at
  // its name as a new item, another member having just moved the file into
  // a folder; the moved version came down there, and the judge took the
  // user's later rename of that folder for a move of the edit's own file.
  runs.push_back({115611U});
  // Seed 106677 found the judge wrong: an edit here went up over another
  // member's edit made as it went, and a new file's creation stalled long
  // before then ran late over the winner; the judge took the other
  // member's edit for lost, though the late call, not the edit, took the
  // winner's place.
  runs.push_back({106677U});
  // Seed 119057 found the judge wrong: a file edited here and its folder
  // renamed, the edit held back by a full account; another member copied
  // the old version the server still held and edited the copy, and the
  // judge took the old version for still needed at the renamed file.
  runs.push_back({119057U});
  // Seed 119480 found the judge wrong: another member copied a file into a
  // folder moved here and given a new letter case and then its old one
  // again, before the moves reached the server; the file went along to the
  // folder's last name, which the judge had seen once and left it from.
  runs.push_back({119480U});
  // Seed 118362: a folder moved into a backup link's folder another member
  // had just deleted; the deletion's commit dropped the rows of what went
  // up inside, and a rename of the moved folder here then went up as new
  // while the server kept the old name (ServerDeletionTest).
  runs.push_back({118362U});
  // Seed 119061: a file rewritten here while it went up, another member
  // then moving the first version away; the rewrite went up anew at the
  // name and the user deleted it. The feed's word of the first version
  // there before its move took the deleted row along, and the deleted
  // file came back down (ServerItemsTest).
  runs.push_back({119061U});
  // Seed 122168: a file made in the read-only folder where the member may
  // add, deleted before the full account let it go up, and made again at its
  // name; the new one was kept aside as a refused edit too, and went up both
  // at its name and as the copy (LocalEventsTest).
  runs.push_back({122168U});
  // Seed 122916, under load: a file renamed here while its row awaited
  // another member's version; their next version, told of while the rename
  // waited, was dropped, and the awaited one came down at the old name as
  // in sync (LocalComparisonTest).
  runs.push_back({122916U});
  // Seed 109104 found the judge wrong, under load: an edit refused in the
  // folder where the member may only add went into a copy beside a file
  // that was such a copy itself; the user deleted the new copy before the
  // server's version came back over the file, and the judge still took the
  // edit for needed at the file.
  runs.push_back({109104U});
  // Seed 124854 found the judge wrong: a file moved out of the backup link
  // (its copy left there) was renamed here as another member gave it a new
  // letter case, neither seeing the other, and then edited here; the judge
  // took the server's file at the new case for another item, keeping the
  // version the user's edit wrote over.
  runs.push_back({124854U});
  // Seed 123320: a file renamed here just after another member moved it
  // into another folder, a new file made at its old name; the renamed file
  // went up as new while the server's came down where the move took it,
  // one file twice on both sides (PageMovesTest).
  runs.push_back({123320U});
  // Seed 123588, under load: a folder renamed here onto a name another
  // member's new folder had just left, the feed read only after; its word
  // of their folder at that name gave our folder's row their identity, so
  // their rename took ours along, our edit went up in their folder and the
  // content it replaced came back at our folder's name (PageMovesTest).
  runs.push_back({123588U});
  // Seed 125907 found the judge wrong: a file moved into the backup link and
  // back to its place, with no run of the client between, as another member
  // edited and deleted it; the engine met the file it had synced, unchanged,
  // and the deletion took it, which the judge took for a new file lost.
  runs.push_back({125907U});
  // Seed 126610: a new file's finish held on the server past its time-out,
  // the retry refused, the session given up without an end; the file was
  // renamed here and went up again, and the held finish ran late, making
  // the old content a version over another member's edit (UploadPeerTest).
  runs.push_back({126610U});
  // Seed 126019: a file whose edit waited to go up (the account full) when
  // another member locked it, renamed here as they deleted it; the edit went
  // up as a new file, read-only as the lock of the deleted item had left it,
  // with no lock anywhere (LocalMovesTest).
  runs.push_back({126019U});
  // Seed 124028, under load: a folder renamed here as another member renamed
  // the folder above it, our rename sent before the feed told of theirs; let
  // go, it went up as new at the old place while the server's came down at
  // the new one, what it held twice on both sides (LocalMovesTest).
  runs.push_back({124028U});
  // Seed 127495, under load: a file rewritten here while it went up, which
  // another member deleted as the rewrite went up; the finish made it anew
  // on the server, the user deleted it here, and the feed's word of the
  // deletion then of our copy brought the file back (ServerItemsTest).
  runs.push_back({127495U});
  // Seed 127928 found the judge wrong: another member moved a file holding
  // the user's unsent edit into a folder the user deleted here just after,
  // before the client ran; the engine could not follow, and the edit went
  // up where the file stood, which the judge allowed only for a deletion
  // made before the move.
  runs.push_back({127928U});
  // Seed 128846: a file edited here was given a new letter case, its rename
  // waiting for the edit to go up, as another member renamed the file; the
  // retry took it for a new file, and their next new letter case was sent
  // back (LocalMovesTest).
  runs.push_back({128846U});
  // Seed 129220, under load: a file renamed here as another member renamed
  // it went up as new at our name and then followed their item; the deletion
  // of that copy went out while its creation was on its way, which landed
  // after it: one file twice on both sides (CommitTest).
  runs.push_back({129220U});
  // Seed 130643, under load: a file whose edit waited to go up, its row
  // naming an item no longer at its path there, moved here into a folder as
  // another member copied a file to its old name; the move, sent by path,
  // took their file, and their copy that came down here stood alone (LocalMovesTest).
  runs.push_back({130643U});
  // Seed 131957: a file moved here into a folder as another member moved it
  // there and renamed the folder; it went up as new where both had put it,
  // waited for a full account, and went over their later edit of it as an
  // edit of ours (ServerItemsTest).
  runs.push_back({131957U});
  // Seed 132344, under load: a file moved here into a folder as another
  // member put a file at its name in another letter case and deleted the
  // folder; met by name, the row took their spelling, and sent again with
  // the folder the file went up under it, each side keeping its own
  // spelling in sync for good (ServerDeletionTest).
  runs.push_back({132344U});
  // Seed 134840: a file made here in a folder whose new letter case waited
  // as another member moved the folder into the other link; following the
  // move dropped the waiting rename, no walk took the file in, and it stayed
  // here alone (PageMovesTest).
  runs.push_back({134840U});
  // Seed 134280 found the judge wrong, a run in two under load: a file
  // whose edit waited to go up followed another member's rename of it here,
  // and the edit was sent at that name as they moved the file on; the
  // server made it a new file there, where the engine kept it, and the
  // judge allowed only the names before and after the two renames.
  runs.push_back({134280U});
  // Seed 135008 found the judge wrong: a file moved here into a folder as
  // another member gave it a new letter case, then edited here before the
  // client ran, ended in the new folder with their spelling, which the judge
  // allowed for the move but not for the edit made in the moved file.
  runs.push_back({135008U});
  // Seed 135751: another member edited a file in a folder moved here into
  // the other link, its deletion held back, so the edit's download was
  // dropped; they then moved the file out, its row followed still waiting
  // for that download, and nothing queued it again (PageMovesTest).
  runs.push_back({135751U});
  // Seed 136781: a folder given a new letter case and moved here, sent by
  // path as another member deleted it and made another at its name in the
  // old case, carried theirs; met again at ours, it kept our spelling here
  // and theirs there, in sync for the store, blind to case (ServerItemsTest).
  runs.push_back({136781U});
  // Seed 137935: a folder holding a file another member locked, renamed
  // here onto a name our own upload had just made there, went up as new;
  // the file in it kept the read-only mode of that lock (LocalMovesTest).
  runs.push_back({137935U});
  // Seed 139048: a file just downloaded into a folder moved out of the link
  // came back alone into a new folder at that path and passed for the
  // download's echo, never going up (LocalMovesTest).
  runs.push_back({139048U});
  // Seed 139051: items of a folder the engine made, changed before its watch (Local*Test).
  runs.push_back({139051U});
  // Seed 141745: their file in the folder our move carried, met at ours, never came down.
  runs.push_back({141745U});
  // Seed 141218: a file copied in at the old name of a folder renamed here (ServerAddDecisionTest).
  runs.push_back({141218U});
  // Seed 41070: an edit left behind by a move it could not follow lost its row (TwoWaySyncTest).
  runs.push_back({.seed = 41070U, .steps = 90});
  // Seed 41289: a folder deleted there while moves below it waited, stuck (LocalMovesTest).
  runs.push_back({.seed = 41289U, .steps = 90});
  // Seed 410117: a new folder deleted in its new letter case went up again in it (LocalMovesTest).
  runs.push_back({.seed = 410117U, .steps = 90});
  // Seed 510059: a folder in sync deleted, made again in another case, waited (LocalMovesTest).
  runs.push_back({.seed = 510059U, .steps = 90});
  // Seed 510130: a file renamed, moved on as the server moved it, waited (LocalMovesTest).
  runs.push_back({.seed = 510130U, .steps = 90});
  // Seed 510398, under load: a file moved into a folder whose rename here waited made the folder
  // at the new name there; the rename found it taken and deleted the server's folder, with
  // another member's unseen edit in it (LocalMovesTest).
  runs.push_back({.seed = 510398U, .steps = 90});
  // Seed 510444: an edit made before a download started went up over another member's edit
  // of a copy whose folder was renamed here since; the judge took the copy, carried by the
  // rename, for two copies.
  runs.push_back({.seed = 510444U, .steps = 90});
  // Seeds 40088 and 40613, under load: idle read, a dropped upload's piece out (TwoWaySyncTest).
  for (const uint64_t seed : {40088U, 40613U}) runs.push_back({seed});
  // Seed 500914: a file renamed on here past a new file at its old name, then renamed there by
  // another member, stood at both new names (LocalMovesTest, LocalEndToEndTest).
  runs.push_back({500914U});
  // Seeds 510129 and 500413, under load: an upload of ours told by a page read just before a
  // later one landed came down over the file here, the later edit (TwoWaySyncTest).
  runs.push_back({.seed = 510129U, .steps = 90});
  runs.push_back({500413U});
  for (const uint64_t seed : {54307U, 54311U, 56115U}) runs.push_back({seed, true, true, true});
  // Seed 400706: a file moved out of a folder there, the folder deleted
  // there and renamed here, stood twice: at their place and in ours sent up
  // as new (TwoWaySyncTest).
  runs.push_back({400706U});
  // Seed 400858: a file renamed and then deleted there, in a folder renamed
  // here where a new file went up at the file's new name: the deletion
  // missed the file's row, left at its old name, and the file stood here
  // alone (TwoWaySyncTest).
  runs.push_back({400858U});
  // Seed 43069 as it failed once on a busy machine: the stall met the
  // creation of a new file rewritten as it went up, not that of an edit.
  // The server ran that create late, for bytes it never had, which made no
  // file; the judge took it for a copy of the first version at the file's
  // old name, and so another member's edit there and the user's edit of the
  // renamed file, over which it came down, for edits of two items.
  runs.push_back({.seed = 43069U, .twoLinks = false, .stalledCreate = "docs/a.txt"});
  // Seed 410366: a file renamed and deleted there, another member's new file
  // made at its new name; the edit here of the deleted file's copy went up
  // over theirs (TwoWaySyncTest).
  runs.push_back({.seed = 410366U, .steps = 90});
  // Seed 551016: a folder moved here, its move waiting while another member
  // deleted it there, and a new empty folder made at its old name: the move's
  // settling took the new folder's row along, and it never went up
  // (LocalMovesTest).
  runs.push_back({.seed = 551016U, .steps = 90});
  // Seed 551023: a file emptied here, its upload held back by a full
  // account, while another member emptied it there too and then edited it;
  // the pending upload went over their edit as the rule for a pending upload
  // has it, and they edited the empty file they found. The judge took that
  // later edit for one of their own empty file, not of ours, and called the
  // loss unallowed (RandomSyncAllowed.cpp).
  runs.push_back({.seed = 551023U, .steps = 90});
  // Seed 610032: a file moved here into a new folder whose creation had not
  // gone up yet, the move waiting, then the folder moved on here before it
  // reached the server; the waiting move still named the folder's old place,
  // took the file for deleted, and another member's edit made there
  // meanwhile went to the recycle bin as our copy went up as new
  // (LocalMovesTest).
  runs.push_back({.seed = 610032U, .steps = 90});
  return runs;
}

// A seed fixed again with other links is named for them the second time.
std::string foundName(const testing::TestParamInfo<SeedRun>& test) {
  const std::vector<SeedRun> runs = foundSeeds();
  const bool again = std::any_of(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(test.index),
                                 [&](const SeedRun& run) { return run.seed == test.param.seed; });
  if (!test.param.stalledCreate.empty()) return seedName(test) + "StalledCreate";
  if (!again) return seedName(test);
  return seedName(test) + (test.param.twoLinks ? "TwoLinks" : "OneLink");
}

INSTANTIATE_TEST_SUITE_P(Found, RandomSyncTest, testing::ValuesIn(foundSeeds()), foundName);

}  // namespace
}  // namespace nb::test
