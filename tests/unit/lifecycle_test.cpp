/*
 * Checks that contexts and buffer chains give back the heap blocks they take, even when an
 * allocation fails partway or a job stops early. Tests built on HeapTest compare the live-block
 * count in TearDown with the one from SetUp, so a leak fails them without an explicit check.
 * HeapFailAt(n) counts allocations from its own call, so it is armed right before the code under
 * test.
 */
#include <gtest/gtest.h>

#include "context/buffers.h"
#include "context/lifecycle.h"
#include "heap/heap.h"
#include "job_fixture.h"

namespace inkband {
namespace {

using test::HeapTest;
namespace heap = inkband::testing;

class Lifecycle : public HeapTest {};

TEST_F(Lifecycle, OpenFailingAtEachAllocationLeavesNothing) {
  for (int n = 1; n <= 6; ++n) {
    // Starts non-null, so the null check below proves that the failed open cleared the slot
    // itself.
    OutputHandle slot = reinterpret_cast<OutputHandle>(0x1);
    heap::HeapFailAt(n);
    EXPECT_EQ(OutputOpen(&slot), ResultOpenFailed) << n;
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(heap::HeapLiveBlocks(), live_) << n;
  }
  // A successful open makes six allocations, so a failure armed for the seventh is not reached.
  heap::HeapFailAt(7);
  OutputHandle slot = nullptr;
  EXPECT_EQ(OutputOpen(&slot), ResultOpened);
  EXPECT_EQ(heap::HeapLiveBlocks(), live_ + 6);
  OutputClose(&slot);
  EXPECT_EQ(OutputOpen(nullptr), ResultOpenFailed);
}

TEST_F(Lifecycle, OpenedContextStartsInStateOne) {
  OutputHandle slot = nullptr;
  ASSERT_EQ(OutputOpen(&slot), ResultOpened);
  EXPECT_EQ(slot->callState->state, CallPhase::kOpened);
  EXPECT_EQ(slot->callState->selector, CallTable::kOrdinary);
  EXPECT_EQ(slot->commandBuffer.capacity, 4096);
  EXPECT_EQ(slot->commandBuffer.cursor, slot->commandBuffer.data);
  EXPECT_EQ(slot->bandRingSize, 0);
  OutputClose(&slot);
  EXPECT_EQ(slot, nullptr);
  OutputClose(&slot);  // holding null: nothing happens
  OutputClose(nullptr);
}

// Close at every point of a job's life releases each block once.
TEST_F(Lifecycle, CloseAtEveryPointOfAJob) {
  // Only plane 0 gets data, 3 bytes giving 6 pixels; Produce leaves the other planes null with a
  // count of 0.
  const test::Line inked = test::KLine(0, test::Hex("00 12 34"));
  const test::Line later = test::KLine(40, test::Hex("56"));
  for (int stop = 0; stop <= 9; ++stop) {
    SCOPED_TRACE(stop);
    test::Job job(test::MakeParams(test::kModeCmyk));
    int step = 0;
    // Compares before counting up: with stop 2 the third call returns true, and the continue
    // destroys job, whose destructor closes the context there. Nine calls use steps 0 to 8, so
    // stop 9 runs the body to its end.
    auto reached = [&] { return step++ == stop; };
    if (reached()) continue;
    job.params().modeCode = 1;  // refused set-up
    EXPECT_EQ(job.InitTwo(), ResultInvalid);
    if (reached()) continue;
    job.params().modeCode = 0;
    ASSERT_EQ(job.InitTwo(), ResultOk);
    job.params().modeCode = 1;
    EXPECT_EQ(job.InitPart(), ResultInvalid);
    if (reached()) continue;
    job.params().modeCode = 0;
    ASSERT_EQ(job.InitPart(), ResultOk);
    if (reached()) continue;
    ASSERT_EQ(job.Produce(inked), ResultOk);
    if (reached()) continue;
    ASSERT_EQ(job.Complete(), ResultOk);
    ASSERT_EQ(job.Produce(later), ResultOk);  // case 3: extra command nodes exist
    if (reached()) continue;
    ASSERT_EQ(job.Complete(), ResultOk);
    ASSERT_EQ(job.Flush(), ResultOk);
    if (reached()) continue;
    ASSERT_EQ(job.Complete(), ResultOk);
    if (reached()) continue;
    ASSERT_EQ(job.InitPart(), ResultOk);
    if (reached()) continue;
  }
}

TEST(Heap, AllocZeroedAndFillBytes) {
  EXPECT_EQ(AllocZeroed(0), nullptr);
  EXPECT_EQ(AllocZeroed(-5), nullptr);
  auto *block = static_cast<uint8_t *>(AllocZeroed(16));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], 0);
  FillBytes(block, 0x5A, 4);
  // A zero count, a negative count and a null block must all be ignored.
  FillBytes(block, 0x77, 0);
  FillBytes(block, 0x77, -3);
  FillBytes(nullptr, 0x77, 4);
  EXPECT_EQ(block[3], 0x5A);
  EXPECT_EQ(block[4], 0x00);
  Release(block);
  Release(nullptr);
}

class Buffers : public HeapTest {};

TEST_F(Buffers, TakeEmptyNodeRingNodeAndReleaseChain) {
  BufferNode first{};
  first.data = static_cast<uint8_t *>(AllocZeroed(kCommandNodeSize));
  first.cursor = first.data;
  first.capacity = kCommandNodeSize;
  EXPECT_EQ(TakeEmptyNode(first), &first);
  // A node counts as empty while its cursor equals data, so moving the cursor alone makes the next
  // take link a new node.
  first.cursor += 6;  // holds ESC ( b
  BufferNode *second = TakeEmptyNode(first);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first.next, second);
  EXPECT_EQ(second->capacity, 4096);
  EXPECT_EQ(TakeEmptyNode(first), second);

  for (int index : {0, 1, 5, 1000}) EXPECT_EQ(RingNode(first, index, 1), &first);
  EXPECT_EQ(RingNode(first, 1, 2), second);
  // A negative index gives the first node instead of wrapping to the last, while 3 in a ring of 2
  // wraps to node 1.
  EXPECT_EQ(RingNode(first, -1, 2), &first);
  EXPECT_EQ(RingNode(first, 3, 2), second);

  ReleaseChain(first);
  EXPECT_EQ(first.data, nullptr);
  EXPECT_EQ(first.next, nullptr);

  BufferNode single{};
  single.data = static_cast<uint8_t *>(AllocZeroed(8));
  ReleaseChain(single);
  EXPECT_EQ(single.data, nullptr);
}

TEST_F(Buffers, FailedNodeLeavesNothingLinked) {
  BufferNode first{};
  // A node takes two allocations; if the second fails, the first must be released, which
  // TearDown's count checks.
  for (int n : {1, 2}) {
    inkband::testing::HeapFailAt(n);
    EXPECT_EQ(NewNode(first, 64), nullptr);
    EXPECT_EQ(first.next, nullptr);
  }
}

TEST_F(Buffers, ReserveTakesBackWhatItAddedOnFailure) {
  OutputHandle slot = nullptr;
  ASSERT_EQ(OutputOpen(&slot), ResultOpened);
  // Marks the first node as used, so reserving 3 needs three new nodes of two blocks each. When
  // the fifth allocation fails, the four blocks already taken must go back.
  slot->commandBuffer.cursor += 1;
  const int64_t before = inkband::testing::HeapLiveBlocks();
  inkband::testing::HeapFailAt(5);  // the third node's data block
  EXPECT_FALSE(ReserveCommandNodes(*slot, 3));
  EXPECT_EQ(slot->commandBuffer.next, nullptr);
  EXPECT_EQ(inkband::testing::HeapLiveBlocks(), before);
  EXPECT_TRUE(ReserveCommandNodes(*slot, 3));
  EXPECT_TRUE(ReserveCommandNodes(*slot, 3));  // already there: nothing more
  EXPECT_EQ(inkband::testing::HeapLiveBlocks(), before + 6);
  ResetCommandChain(*slot);
  EXPECT_EQ(slot->commandBuffer.next, nullptr);
  EXPECT_EQ(slot->commandBuffer.cursor, slot->commandBuffer.data);
  OutputClose(&slot);
}

}  // namespace
}  // namespace inkband
