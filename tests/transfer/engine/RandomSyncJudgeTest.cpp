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
#include <string>

#include <gtest/gtest.h>

#include "RandomSyncWorld.h"

namespace nb::test {
namespace {

class RandomSyncJudgeTest : public RandomSyncWorld, public testing::WithParamInterface<uint64_t> {
 protected:
  uint64_t plannedSeed() const override { return GetParam(); }
};

TEST_P(RandomSyncJudgeTest, AcceptsNoLossWithoutAnEventOfItsItem) {
  runSeed(GetParam(), 30);
  if (!HasFailure()) probeJudge();
}

std::string probedName(const testing::TestParamInfo<uint64_t>& test) {
  return "Seed" + std::to_string(test.param);
}

// Seed 40230 found the judge wrong: a file given a new letter case here as
// another member edited it at its old spelling ended in the new spelling on
// both sides with their edit, which the judge allowed only in the old one.
INSTANTIATE_TEST_SUITE_P(Probed, RandomSyncJudgeTest,
                         testing::Values(40005U, 40009U, 40056U, 40230U), probedName);

}  // namespace
}  // namespace nb::test
