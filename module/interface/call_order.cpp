#include "interface/call_order.h"

namespace inkband {
namespace {

constexpr int16_t kEnd = -1;

// Lists of both tables, one after the other per table.
constexpr CallTransition kOrdinary[] = {
    {1, 2, 0},  {kEnd, 0, ResultOutOfSequence},              // 1 InitTwo
    {2, 3, 0},  {kEnd, 0, ResultOutOfSequence},              // 3 InitPart
    {3, 4, 0},  {kEnd, 0, ResultOutOfSequence},              // 4 Produce
    {4, 3, 0},  {7, 2, 0}, {kEnd, 0, ResultOutOfSequence},   // 5 Complete
    {3, 7, 0},  {kEnd, 0, ResultOutOfSequence},              // 6 Flush
    {kEnd, 0, ResultFailed},                                 // 8 FormFeed
};
constexpr CallTransition kContinuous[] = {
    {9, 10, 0},  {kEnd, 0, ResultOutOfSequence},                             // 1
    {10, 11, 0}, {kEnd, 0, ResultOutOfSequence},                             // 3
    {11, 12, 0}, {kEnd, 0, ResultOutOfSequence},                             // 4
    {12, 11, 0}, {15, 10, 0}, {16, 19, 0}, {kEnd, 0, ResultOutOfSequence},   // 5
    {10, 16, 0}, {kEnd, 0, ResultOutOfSequence},                             // 6
    {11, 15, 0}, {kEnd, 0, ResultOutOfSequence},                             // 8
};

// Index from operation number (0..8) to the first entry of its list; -1 for
// numbers without a list.
constexpr int8_t kOrdinaryIndex[9] = {-1, 0, -1, 2, 4, 6, 9, -1, 11};
constexpr int8_t kContinuousIndex[9] = {-1, 0, -1, 2, 4, 6, 10, -1, 12};

const CallTransition *FindEntry(const CallState *callState, int16_t operation) {
  const CallTransition *entry = CallList(callState->selector, operation);
  if (entry == nullptr) return nullptr;
  while (entry->from != callState->state && entry->from != kEnd) ++entry;
  return entry;
}

}  // namespace

const CallTransition *CallList(int16_t selector, int16_t operation) {
  if (operation < 0 || operation > 8) return nullptr;
  const int8_t index = selector == 0 ? kOrdinaryIndex[operation] : kContinuousIndex[operation];
  if (index < 0) return nullptr;
  return (selector == 0 ? kOrdinary : kContinuous) + index;
}

int16_t SelectCallTable(CallState *callState, int16_t continuousFlag) {
  if (callState == nullptr || callState->state != 1) return ResultFailed;
  if (continuousFlag == 1) {
    callState->state = 9;
    callState->selector = 1;
  }
  return 0;
}

int16_t CheckCall(const CallState *callState, int16_t operation) {
  if (callState == nullptr) return ResultFailed;
  const CallTransition *entry = FindEntry(callState, operation);
  if (entry == nullptr) return ResultFailed;
  return entry->result;
}

int16_t AdvanceCall(CallState *callState, int16_t operation) {
  if (callState == nullptr) return ResultFailed;
  const CallTransition *entry = FindEntry(callState, operation);
  if (entry == nullptr) return ResultFailed;
  if (entry->from == kEnd) return ResultFailed;
  callState->state = entry->to;
  return 0;
}

}  // namespace inkband
