// The judge of the random two-way sync runs asked about itself. After a run
// it passed, every content it requires that is still live is taken away in
// thought, first as though the engine had deleted every file holding it,
// then as though it had rolled the file back to its earlier version; each
// such loss the judge would accept must rest on an event of the run (a
// deletion, a rival edit, a request the service ran late) that concerns
// that content's own item, at a place and time the item could have met it.
// The seeds are few and short, for the suite's time; their runs delete
// files and folders on both sides, edit on both sides and move.
#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "RandomSyncWorld.h"

namespace nb::test {
namespace {

struct ProbedRun {
  uint64_t seed = 0;
  int steps = 30;
};

void PrintTo(const ProbedRun& run, std::ostream* out) { *out << run.seed; }

class RandomSyncJudgeTest : public RandomSyncWorld, public testing::WithParamInterface<ProbedRun> {
 protected:
  uint64_t plannedSeed() const override { return GetParam().seed; }
};

TEST_P(RandomSyncJudgeTest, AcceptsNoLossWithoutAnEventOfItsItem) {
  runSeed(GetParam().seed, GetParam().steps);
  if (!HasFailure()) probeJudge();
}

std::string probedName(const testing::TestParamInfo<ProbedRun>& test) {
  return "Seed" + std::to_string(test.param.seed);
}

// Seed 40230 found the judge wrong: a file given a new letter case here as
// another member edited it at its old spelling ended in the new spelling on
// both sides with their edit, which the judge allowed only in the old one.
// Seed 510065, at 90 steps, found it wrong too: a file made here in a
// folder the user had renamed, the rename not yet on the server, met another
// member's file at the folder's old name there and went up over it, which
// the judge took for a loss. Seed 40025 empties a file here whose item
// another member had renamed unseen: the empty file, known by its item and
// not by its bytes, is followed to the new name and judged like any other.
// Seed 510247, at 90 steps, found a rule too wide: an edit refused in a
// folder the member may only add to, kept in a copy beside the file, was
// taken for a new file that went up over the member's own file there.
INSTANTIATE_TEST_SUITE_P(Probed, RandomSyncJudgeTest,
                         testing::Values(ProbedRun{40005}, ProbedRun{40009}, ProbedRun{40025},
                                         ProbedRun{40056}, ProbedRun{40230},
                                         ProbedRun{510065, 90}, ProbedRun{510247, 90}),
                         probedName);

}  // namespace
}  // namespace nb::test
