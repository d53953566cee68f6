// The call-order state machine: two constant transition tables, one for
// ordinary and one for continuous jobs. Only AdvanceCall moves a call state,
// and only after the export's work succeeded.
#ifndef INKBAND_INTERFACE_CALL_ORDER_H
#define INKBAND_INTERFACE_CALL_ORDER_H

#include <cstdint>

#include "context/context.h"

namespace inkband {

// The working exports as the tables know them; the numbers are the tables'
// own (2 and 7 have no list).
enum class Operation : int16_t {
  kInitTwo = 1,
  kInitPart = 3,
  kProduce = 4,
  kComplete = 5,
  kFlush = 6,
  kFormFeed = 8,
};

// One table entry: a transition from -> to (result 0), or the terminator of
// an operation's list (from kEndOfList, result the refusal code).
struct CallTransition {
  CallPhase from;
  CallPhase to;
  int16_t result;
};

// `from` of a list's terminator; never a call state.
constexpr CallPhase kEndOfList = static_cast<CallPhase>(-1);

// Switches a just-opened context to the continuous table when the flag is 1.
// ResultFailed without a call state or when the state is not kOpened.
int16_t SelectCallTable(CallState *callState, int16_t continuousFlag);

// 0 when the operation is allowed in the current state, else its refusal.
int16_t CheckCall(const CallState *callState, Operation operation);

// Moves the state along the allowed transition; ResultFailed otherwise.
int16_t AdvanceCall(CallState *callState, Operation operation);

// The first entry of an operation's list in a table, or null when the
// operation has none. Exposed for tests.
const CallTransition *CallList(CallTable table, Operation operation);

}  // namespace inkband

#endif
