// OutputOpen's and OutputClose's work: the context's blocks in order of
// allocation and release, each pointer cleared as its block goes.
#include "context/lifecycle.h"

#include "context/buffers.h"
#include "heap/heap.h"

namespace inkband {

// Builds a context with its chunk list, first command node and call state, and takes the same
// blocks apart again. Plane buffers are not made here: a page set-up adds them, and closing
// releases whatever is still held. Both directions rely on the zero-filled context, where a
// pointer not yet set is null and its release does nothing.
OutputContext *CreateContext() {
  auto *ctx = static_cast<OutputContext *>(AllocZeroed(sizeof(OutputContext)));
  if (ctx == nullptr) return nullptr;
  auto *holder = static_cast<ChunkHolder *>(AllocZeroed(sizeof(ChunkHolder)));
  OutputChunkList *list = nullptr;
  OutputChunk *array = nullptr;
  uint8_t *command = nullptr;
  CallState *callState = nullptr;
  // Each allocation runs only if the one before it succeeded, so the single null test on callState
  // below catches a failure at any step.
  if (holder != nullptr) list = static_cast<OutputChunkList *>(AllocZeroed(sizeof(OutputChunkList)));
  if (list != nullptr) array = static_cast<OutputChunk *>(AllocZeroed(sizeof(OutputChunk) * OutputMaxChunks));
  if (array != nullptr) command = static_cast<uint8_t *>(AllocZeroed(kCommandNodeSize));
  if (command != nullptr) callState = static_cast<CallState *>(AllocZeroed(sizeof(CallState)));
  if (callState == nullptr) {
    // Reverse order of allocation; Release ignores the ones never made.
    Release(command);
    Release(array);
    Release(list);
    Release(holder);
    Release(ctx);
    return nullptr;
  }
  holder->list = list;
  holder->array = array;
  ctx->chunkHolder = holder;
  ctx->commandBuffer.data = command;
  ctx->commandBuffer.cursor = command;
  ctx->commandBuffer.capacity = kCommandNodeSize;
  callState->state = CallPhase::kOpened;
  callState->selector = CallTable::kOrdinary;
  ctx->callState = callState;
  ctx->instructionSet = DetectInstructionSet();
  return ctx;
}

// Covers all kMaxPlanes slots whatever the current plane count, as an earlier page may have used
// more. Clearing the pointers makes a second call harmless and turns HoldsPlaneBuffers false.
void ReleasePlaneBuffers(OutputContext &ctx) {
  for (PlaneState &plane : ctx.planes) ReleaseChain(plane.bandBuffer);
  for (int p = 0; p < kMaxPlanes; ++p) {
    Release(ctx.nextBand[p].data);
    ctx.nextBand[p].data = nullptr;
    ctx.nextBand[p].cursor = nullptr;
  }
  for (uint8_t *&work : ctx.lineWork) {
    Release(work);
    work = nullptr;
  }
}

void DestroyContext(OutputContext *ctx) {
  Release(ctx->callState);
  ctx->callState = nullptr;
  ReleasePlaneBuffers(*ctx);
  // Must come before the first node's block is released, since it rewinds the cursor to that block
  // and frees only the nodes behind it.
  ResetCommandChain(*ctx);
  Release(ctx->commandBuffer.data);
  ctx->commandBuffer.data = nullptr;
  ctx->commandBuffer.cursor = nullptr;
  if (ctx->chunkHolder != nullptr) {
    // The array and list are reached through the holder, so they go first.
    Release(ctx->chunkHolder->array);
    ctx->chunkHolder->array = nullptr;
    Release(ctx->chunkHolder->list);
    ctx->chunkHolder->list = nullptr;
    Release(ctx->chunkHolder);
    ctx->chunkHolder = nullptr;
  }
  Release(ctx);
}

}  // namespace inkband
