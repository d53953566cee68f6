// The call-order state machine: two constant transition tables.
#ifndef INKBAND_INTERFACE_CALL_ORDER_H
#define INKBAND_INTERFACE_CALL_ORDER_H

#include <cstdint>

#include "context/context.h"

namespace inkband {

enum Operation : int16_t {
  kOpInitTwo = 1,
  kOpInitPart = 3,
  kOpProduce = 4,
  kOpComplete = 5,
  kOpFlush = 6,
  kOpFormFeed = 8,
};

// One table entry: a transition from -> to (result 0), or the terminator of
// an operation's list (from -1, result the refusal code).
struct CallTransition {
  int16_t from;
  int16_t to;
  int16_t result;
};

// Switches a just-opened context to the continuous table when the flag is 1.
// ResultFailed without a call state or when the state is not 1.
int16_t SelectCallTable(CallState *callState, int16_t continuousFlag);

// 0 when the operation is allowed in the current state, else its refusal.
int16_t CheckCall(const CallState *callState, int16_t operation);

// Moves the state along the allowed transition; ResultFailed otherwise.
int16_t AdvanceCall(CallState *callState, int16_t operation);

// The first entry of an operation's list in a table (selector 0 or 1), or
// null when the operation has none. Exposed for tests.
const CallTransition *CallList(int16_t selector, int16_t operation);

}  // namespace inkband

#endif
