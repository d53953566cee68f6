#include "encode/band_emission.h"

#include "context/buffers.h"
#include "encode/commands.h"

namespace inkband {
namespace {

int BlackPlane(int16_t colorMode) {
  if (colorMode == 1) return 0;
  if (colorMode == 2) return 3;
  return -1;
}

bool HasInk(const OutputContext &ctx, int32_t length) {
  return length != 0 && length != 2 * ctx.linesPerBand;
}

}  // namespace

int16_t BandSelector(const OutputContext &ctx, const int32_t *blockLengths) {
  int16_t selector = 0;
  for (int p = 0; p < ctx.outPlaneCount; ++p) {
    if (!HasInk(ctx, blockLengths[p])) continue;
    if (p == BlackPlane(ctx.colorMode)) {
      if (selector == 0) selector = 1;
    } else {
      selector = 4;
    }
  }
  return selector;
}

int32_t EmissionCommands(const OutputContext &ctx, int16_t selector) {
  if (selector == 0) return 0;
  return SkipCommandCount(ctx.pendingSkip) + (selector != ctx.lastColorSet ? 1 : 0);
}

int32_t EmissionChunks(const OutputContext &ctx, int16_t selector) {
  if (selector == 0) return 0;
  return EmissionCommands(ctx, selector) + (selector == 1 ? 1 : ctx.outPlaneCount);
}

void EmitBand(OutputContext &ctx) {
  BufferNode *nodes[kMaxPlanes] = {};
  int32_t lengths[kMaxPlanes] = {};
  for (int p = 0; p < ctx.outPlaneCount; ++p) {
    PlaneState &plane = ctx.planes[p];
    nodes[p] = RingNode(plane.bandBuffer, plane.bandLine.bandIndex, ctx.bandRingSize);
    lengths[p] = BlockLength(*nodes[p]);
  }
  const int16_t selector = BandSelector(ctx, lengths);
  for (int p = 0; p < ctx.outPlaneCount; ++p)
    if (!HasInk(ctx, lengths[p])) ResetBlock(*nodes[p]);
  if (selector == 0) {
    ++ctx.pendingSkip;
    return;
  }
  if (ctx.pendingSkip > 0) {
    SendSkips(ctx, ctx.pendingSkip);
    ctx.pendingSkip = 0;
  }
  if (selector != ctx.lastColorSet) {
    const CommandBytes command = ColorSetCommand(selector, ctx.colorMode);
    SendCommand(ctx, command.bytes, command.length);
  }
  ctx.lastColorSet = selector;
  if (selector == 1) {
    AppendChunk(ctx, *nodes[BlackPlane(ctx.colorMode)]);
    return;
  }
  for (int p = 0; p < ctx.outPlaneCount; ++p) AppendChunk(ctx, *nodes[p]);
}

void SendSkips(OutputContext &ctx, int32_t bands) {
  while (bands > 0) {
    const int32_t count = bands > kMaxSkipBands ? kMaxSkipBands : bands;
    BufferNode *node = TakeEmptyNode(ctx.commandBuffer);
    WriteSkip(*node, count);
    AppendChunk(ctx, *node);
    bands -= count;
  }
}

void WriteSkip(BufferNode &node, int32_t bands) { node.cursor += WriteSkipBytes(node.cursor, bands); }

void WriteRasterStart(const OutputContext &ctx, BufferNode &node) {
  node.cursor += WriteRasterStartBytes(node.cursor, ctx.linesPerBand);
}

void SendRasterStart(OutputContext &ctx) {
  BufferNode *node = TakeEmptyNode(ctx.commandBuffer);
  WriteRasterStart(ctx, *node);
  AppendChunk(ctx, *node);
}

}  // namespace inkband
