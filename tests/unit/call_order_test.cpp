/*
 * Checks the call-order tables through CheckCall, AdvanceCall, CallList and SelectCallTable,
 * casting plain numbers to the enums so that undefined values can be tried too. Two maps restate
 * the allowed moves, and the first test holds a grid of states and operations against them. The
 * other tests take the edges: operations without a list, a null state, a list's closing entry and
 * the choice of table.
 */
#include "interface/call_order.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace inkband {
namespace {

// The transitions each table allows, by the tables' own numbers; everything
// else is refused.
using Key = std::pair<int, int>;  // (state, operation)
// An entry reads {state, operation}, next state: {{3, 4}, 4} lets operation 4 take state 3 to 4,
// and {{4, 5}, 3} leads back.
const std::map<Key, int> kOrdinaryAllowed = {
    {{1, 1}, 2}, {{2, 3}, 3}, {{3, 4}, 4}, {{4, 5}, 3}, {{7, 5}, 2}, {{3, 6}, 7}};
const std::map<Key, int> kContinuousAllowed = {
    {{9, 1}, 10},  {{10, 3}, 11}, {{11, 4}, 12}, {{12, 5}, 11},
    {{15, 5}, 10}, {{16, 5}, 19}, {{10, 6}, 16}, {{11, 8}, 15}};

CallPhase Phase(int state) { return static_cast<CallPhase>(state); }
Operation Op(int operation) { return static_cast<Operation>(operation); }
CallTable Table(int selector) { return static_cast<CallTable>(selector); }

TEST(CallOrder, TablesAllowExactlyTheirTransitions) {
  const int operations[] = {1, 3, 4, 5, 6, 8};
  for (int selector : {0, 1}) {
    const auto &allowed = selector == 0 ? kOrdinaryAllowed : kContinuousAllowed;
    for (int state = 0; state <= 20; ++state) {
      for (int op : operations) {
        CallState cs{Phase(state), Table(selector)};
        const auto it = allowed.find({state, op});
        // The ordinary map has no entry for operation 8, which CheckCall answers as a failure, not
        // as out of sequence.
        const int refusal = selector == 0 && op == 8 ? ResultFailed : ResultOutOfSequence;
        SCOPED_TRACE(testing::Message() << "selector " << selector << " state " << state << " op " << op);
        if (it != allowed.end()) {
          EXPECT_EQ(CheckCall(&cs, Op(op)), 0);
          EXPECT_EQ(cs.state, Phase(state)) << "CheckCall must not move the state";
          EXPECT_EQ(AdvanceCall(&cs, Op(op)), 0);
          EXPECT_EQ(cs.state, Phase(it->second));
        } else {
          EXPECT_EQ(CheckCall(&cs, Op(op)), refusal);
          EXPECT_EQ(AdvanceCall(&cs, Op(op)), ResultFailed);
          EXPECT_EQ(cs.state, Phase(state));
        }
      }
    }
  }
}

TEST(CallOrder, OperationsWithoutListAndMissingStateAreFailures) {
  CallState cs{CallPhase::kOpened, CallTable::kOrdinary};
  for (int op : {0, 2, 7, 9, -1}) {
    EXPECT_EQ(CheckCall(&cs, Op(op)), ResultFailed);
    EXPECT_EQ(AdvanceCall(&cs, Op(op)), ResultFailed);
  }
  EXPECT_EQ(CheckCall(nullptr, Operation::kInitTwo), ResultFailed);
  EXPECT_EQ(AdvanceCall(nullptr, Operation::kInitTwo), ResultFailed);
  EXPECT_EQ(cs.state, CallPhase::kOpened);
}

TEST(CallOrder, ListsEndWithTheirRefusal) {
  for (int selector : {0, 1})
    for (int op : {1, 3, 4, 5, 6, 8}) {
      // The entry whose from is -1 closes the list and carries the refusal; the loop below has no
      // other end.
      const CallTransition *entry = CallList(Table(selector), Op(op));
      ASSERT_NE(entry, nullptr);
      while (entry->from != Phase(-1)) ++entry;
      EXPECT_EQ(entry->result, selector == 0 && op == 8 ? ResultFailed : ResultOutOfSequence);
    }
}

TEST(CallOrder, TableSelection) {
  struct Case {
    int16_t state, flag, answer, stateAfter, selectorAfter;
  };
  // Flag 1 in state 1 switches to state 9 and selector 1. Other flags there succeed without a
  // change, while flag 1 in state 2 or 9 fails.
  const Case cases[] = {
      {1, 1, 0, 9, 1},  {1, 0, 0, 1, 0},  {1, 2, 0, 1, 0},
      {1, -1, 0, 1, 0}, {2, 1, ResultFailed, 2, 0}, {9, 1, ResultFailed, 9, 0},
  };
  for (const Case &c : cases) {
    CallState cs{Phase(c.state), CallTable::kOrdinary};
    EXPECT_EQ(SelectCallTable(&cs, c.flag), c.answer);
    EXPECT_EQ(cs.state, Phase(c.stateAfter));
    EXPECT_EQ(cs.selector, Table(c.selectorAfter));
  }
  EXPECT_EQ(SelectCallTable(nullptr, 1), ResultFailed);
}

}  // namespace
}  // namespace inkband
