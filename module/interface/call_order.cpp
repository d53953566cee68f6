// The two transition tables and the walk over them. Each operation's list
// ends with a terminator carrying its refusal; the index from operation to
// list is computed from the tables, so no list position is written by hand.
#include "interface/call_order.h"

#include <array>
#include <cstddef>
#include <iterator>

namespace inkband {
namespace {

using enum CallPhase;

constexpr CallTransition Allow(CallPhase from, CallPhase to) { return {from, to, ResultOk}; }
constexpr CallTransition Refuse(int16_t result) { return {kEndOfList, kEndOfList, result}; }

// The operations in the order their lists are stored in both tables.
constexpr Operation kListOrder[] = {Operation::kInitTwo,  Operation::kInitPart, Operation::kProduce,
                                    Operation::kComplete, Operation::kFlush,    Operation::kFormFeed};

constexpr CallTransition kOrdinary[] = {
    /* InitTwo  */ Allow(kOpened, kJobAccepted), Refuse(ResultOutOfSequence),
    /* InitPart */ Allow(kJobAccepted, kInPage), Refuse(ResultOutOfSequence),
    /* Produce  */ Allow(kInPage, kLineProduced), Refuse(ResultOutOfSequence),
    /* Complete */ Allow(kLineProduced, kInPage), Allow(kPageFlushed, kJobAccepted), Refuse(ResultOutOfSequence),
    /* Flush    */ Allow(kInPage, kPageFlushed), Refuse(ResultOutOfSequence),
    /* FormFeed */ Refuse(ResultFailed),
};
constexpr CallTransition kContinuous[] = {
    /* InitTwo  */ Allow(kContinuousOpened, kContinuousAccepted), Refuse(ResultOutOfSequence),
    /* InitPart */ Allow(kContinuousAccepted, kInSection), Refuse(ResultOutOfSequence),
    /* Produce  */ Allow(kInSection, kSectionLineProduced), Refuse(ResultOutOfSequence),
    /* Complete */ Allow(kSectionLineProduced, kInSection), Allow(kSectionFormFed, kContinuousAccepted),
                   Allow(kJobFlushed, kJobFinished), Refuse(ResultOutOfSequence),
    /* Flush    */ Allow(kContinuousAccepted, kJobFlushed), Refuse(ResultOutOfSequence),
    /* FormFeed */ Allow(kInSection, kSectionFormFed), Refuse(ResultOutOfSequence),
};

// Slots of the index: operation numbers from 0 to the highest.
constexpr size_t kOperationSlots = [] {
  size_t slots = 0;
  for (Operation operation : kListOrder)
    if (static_cast<size_t>(operation) >= slots) slots = static_cast<size_t>(operation) + 1;
  return slots;
}();

// Where each operation's list starts in a table (-1 for numbers without a
// list), and how many entries the lists hold together.
struct ListIndex {
  std::array<int8_t, kOperationSlots> first;
  size_t entries;
};

// A list without its terminator fails to compile: the walk leaves the table.
template <size_t N>
constexpr ListIndex IndexLists(const CallTransition (&table)[N]) {
  ListIndex index{};
  index.first.fill(-1);
  size_t entry = 0;
  for (Operation operation : kListOrder) {
    index.first[static_cast<size_t>(operation)] = static_cast<int8_t>(entry);
    while (table[entry].from != kEndOfList) ++entry;
    ++entry;
  }
  index.entries = entry;
  return index;
}

constexpr ListIndex kOrdinaryIndex = IndexLists(kOrdinary);
constexpr ListIndex kContinuousIndex = IndexLists(kContinuous);
static_assert(kOrdinaryIndex.entries == std::size(kOrdinary), "one list per operation, no more");
static_assert(kContinuousIndex.entries == std::size(kContinuous), "one list per operation, no more");

const CallTransition *FindEntry(const CallState *callState, Operation operation) {
  const CallTransition *entry = CallList(callState->selector, operation);
  if (entry == nullptr) return nullptr;
  while (entry->from != callState->state && entry->from != kEndOfList) ++entry;
  return entry;
}

}  // namespace

const CallTransition *CallList(CallTable table, Operation operation) {
  const auto slot = static_cast<size_t>(static_cast<uint16_t>(operation));
  if (slot >= kOperationSlots) return nullptr;
  const bool ordinary = table == CallTable::kOrdinary;
  const int8_t index = (ordinary ? kOrdinaryIndex : kContinuousIndex).first[slot];
  if (index < 0) return nullptr;
  return (ordinary ? kOrdinary : kContinuous) + index;
}

int16_t SelectCallTable(CallState *callState, int16_t continuousFlag) {
  if (callState == nullptr || callState->state != kOpened) return ResultFailed;
  if (continuousFlag == 1) {
    callState->state = kContinuousOpened;
    callState->selector = CallTable::kContinuous;
  }
  return 0;
}

int16_t CheckCall(const CallState *callState, Operation operation) {
  if (callState == nullptr) return ResultFailed;
  const CallTransition *entry = FindEntry(callState, operation);
  if (entry == nullptr) return ResultFailed;
  return entry->result;
}

int16_t AdvanceCall(CallState *callState, Operation operation) {
  if (callState == nullptr) return ResultFailed;
  const CallTransition *entry = FindEntry(callState, operation);
  if (entry == nullptr) return ResultFailed;
  if (entry->from == kEndOfList) return ResultFailed;
  callState->state = entry->to;
  return 0;
}

}  // namespace inkband
