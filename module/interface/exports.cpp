// The fourteen exports. Each working export runs the same frame: resolve the
// handle, check its arguments and the call order, do the work of its
// subsystem, hand out the chunk list, advance the call state.
#include "config/job_params.h"
#include "config/page_setup.h"
#include "context/lifecycle.h"
#include "flow/page_end.h"
#include "flow/placement.h"
#include "interface/call_order.h"
#include "interface/output_api.h"

namespace {

using inkband::AdvanceCall;
using inkband::CheckCall;
using inkband::Operation;

// A null slot and a slot holding null give the same null, so one test in each export covers both.
OutputContext *Resolve(OutputHandle *slot) { return slot == nullptr ? nullptr : *slot; }

// Shared ending of the three exports that return chunks. It runs only after CheckCall passed for
// the same operation and the work succeeded, so the transition is known to exist and the result of
// AdvanceCall can be dropped. Since *out is written nowhere else, a failed call leaves the host's
// pointer untouched.
OutputResult HandOut(OutputContext &ctx, OutputChunkList **out, Operation operation) {
  OutputChunkList *list = ctx.chunkHolder->list;
  list->chunks = ctx.chunkHolder->array;
  *out = list;
  AdvanceCall(ctx.callState, operation);
  return ResultOk;
}

}  // namespace

extern "C" {

// Overwrites the slot without looking at it, so a context still held there must be closed first.
// Success is 512, not 0: callers must test for a negative result.
INKBAND_API OutputResult OutputOpen(OutputHandle *slot) {
  if (slot == nullptr) return ResultOpenFailed;
  *slot = nullptr;
  OutputContext *ctx = inkband::CreateContext();
  if (ctx == nullptr) return ResultOpenFailed;
  *slot = ctx;
  return ResultOpened;
}

INKBAND_API OutputResult OutputInitTwo(OutputHandle *slot, const JobParams *params, int16_t version) {
  OutputContext *ctx = Resolve(slot);
  if (ctx == nullptr || params == nullptr) return ResultInvalid;
  // Must come before CheckCall: a flag of 1 moves the state from kOpened to kContinuousOpened, the
  // only state the continuous InitTwo list starts from. Any other flag value, 2 for example,
  // leaves the job ordinary.
  if (inkband::SelectCallTable(ctx->callState, params->continuousFlag) < 0) return ResultFailed;
  const int16_t allowed = CheckCall(ctx->callState, Operation::kInitTwo);
  if (allowed < 0) return allowed;
  const int16_t result = inkband::AcceptJob(*ctx, *params, version);
  if (result < 0) return result;
  AdvanceCall(ctx->callState, Operation::kInitTwo);
  return ResultOk;
}

INKBAND_API OutputResult OutputInitPart(OutputHandle *slot, const JobParams *params) {
  OutputContext *ctx = Resolve(slot);
  if (ctx == nullptr || params == nullptr) return ResultInvalid;
  const int16_t allowed = CheckCall(ctx->callState, Operation::kInitPart);
  if (allowed < 0) return allowed;
  const int16_t result = inkband::SetUpPage(*ctx, *params);
  if (result < 0) return result;
  AdvanceCall(ctx->callState, Operation::kInitPart);
  return ResultOk;
}

// Moves kInPage to kLineProduced, where only OutputCompleteThree is allowed; a second produce in a
// row gets -256.
INKBAND_API OutputResult OutputProduceThree(OutputHandle *slot, const ProduceRequest *request,
                                            OutputChunkList **out) {
  OutputContext *ctx = Resolve(slot);
  if (ctx == nullptr || request == nullptr || out == nullptr) return ResultInvalid;
  const int16_t allowed = CheckCall(ctx->callState, Operation::kProduce);
  if (allowed < 0) return allowed;
  const int16_t result = inkband::ProduceLine(*ctx, *request);
  if (result < 0) return result;
  return HandOut(*ctx, out, Operation::kProduce);
}

// An ordinary job flushes from inside a page, a continuous one only between sections, after the
// last form feed has been completed.
INKBAND_API OutputResult OutputFlushThree(OutputHandle *slot, OutputChunkList **out) {
  OutputContext *ctx = Resolve(slot);
  if (ctx == nullptr || out == nullptr) return ResultInvalid;
  const int16_t allowed = CheckCall(ctx->callState, Operation::kFlush);
  if (allowed < 0) return allowed;
  const int16_t result = inkband::FlushPage(*ctx);
  if (result < 0) return result;
  return HandOut(*ctx, out, Operation::kFlush);
}

INKBAND_API OutputResult OutputFormFeedThree(OutputHandle *slot, OutputChunkList **out, int32_t lines) {
  OutputContext *ctx = Resolve(slot);
  if (ctx == nullptr || out == nullptr) return ResultInvalid;
  const int16_t allowed = CheckCall(ctx->callState, Operation::kFormFeed);
  if (allowed < 0) return allowed;
  // Ordinary jobs were already refused above with ResultFailed, their form feed list being a lone
  // terminator. This tests the context's own flag, which is held apart from the table selector.
  if (ctx->continuous != 1) return ResultInvalid;
  const int16_t result = inkband::FormFeedSection(*ctx, lines);
  if (result < 0) return result;
  return HandOut(*ctx, out, Operation::kFormFeed);
}

INKBAND_API OutputResult OutputCompleteThree(OutputHandle *slot) {
  OutputContext *ctx = Resolve(slot);
  if (ctx == nullptr) return ResultInvalid;
  const int16_t allowed = CheckCall(ctx->callState, Operation::kComplete);
  if (allowed < 0) return allowed;
  // Runs before the advance, so the context still holds the state that tells a produced line from
  // a flush or form feed.
  inkband::CompleteStep(*ctx);
  AdvanceCall(ctx->callState, Operation::kComplete);
  return ResultOk;
}

// Skips the call-order check, so it works in every state. Clearing the slot makes a repeated close
// return early.
INKBAND_API void OutputClose(OutputHandle *slot) {
  OutputContext *ctx = Resolve(slot);
  if (ctx == nullptr) return;
  inkband::DestroyContext(ctx);
  *slot = nullptr;
}

// These six touch no context, so calling one leaves a running job's call order as it was.
INKBAND_API OutputResult OutputInit(void) { return ResultInvalid; }
INKBAND_API OutputResult OutputProduce(void) { return ResultInvalid; }
INKBAND_API OutputResult OutputProduceTwo(void) { return ResultInvalid; }
INKBAND_API OutputResult OutputFlush(void) { return ResultInvalid; }
INKBAND_API OutputResult OutputFormFeed(void) { return ResultInvalid; }
INKBAND_API OutputResult OutputComplete(void) { return ResultInvalid; }

}  // extern "C"
