/*
 * Runs the shared differential check of the run coders, reporting its first failing case, and
 * checks that a newly opened context carries the widest instruction set detected.
 */
#include "encode/run_coder.h"

#include <gtest/gtest.h>

#include "coder_differential.h"
#include "context/context.h"

namespace inkband {
namespace {

TEST(RunCoder, EveryInstructionSetMatchesTheReference) {
  const test::DifferentialResult result = test::CheckRunCoders();
  EXPECT_EQ(result.failures, 0) << result.firstFailure << " (" << result.failures << " of " << result.cases
                                << " cases failed)";
}

TEST(RunCoder, ContextsUseTheWidestSetOfTheMachine) {
  OutputHandle handle = nullptr;
  // Opening answers ResultOpened, where later calls answer ResultOk.
  ASSERT_EQ(OutputOpen(&handle), ResultOpened);
  EXPECT_EQ(handle->instructionSet, DetectInstructionSet());
  OutputClose(&handle);
}

}  // namespace
}  // namespace inkband
