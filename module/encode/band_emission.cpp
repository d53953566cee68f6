// Band emission: a band's planes are classified by their block lengths, a
// band without ink only grows pendingSkip, and an inked one goes out as the
// owed skips, a colour set when it changed, and its blocks as chunks.
#include "encode/band_emission.h"

#include "context/buffers.h"
#include "encode/commands.h"

namespace inkband {
namespace {

// With -1 no plane index matches, so in the remaining modes ink in any plane counts as colour.
int BlackPlane(ColorMode colorMode) {
  if (colorMode == ColorMode::kBlack) return 0;
  if (colorMode == ColorMode::kCmyk) return 3;
  return -1;
}

// A block of nothing but blank records, or none, prints nothing.
bool HasInk(const OutputContext &ctx, int32_t length) {
  // A blank record takes 2 bytes and an inked one at least 4, so a complete band of 100 lines is
  // blank at exactly 200.
  return length != 0 && length != 2 * ctx.linesPerBand;
}

}  // namespace

ColorSet BandSelector(const OutputContext &ctx, const int32_t *blockLengths) {
  ColorSet selector = ColorSet::kNone;
  for (int p = 0; p < ctx.outPlaneCount; ++p) {
    if (!HasInk(ctx, blockLengths[p])) continue;
    if (p == BlackPlane(ctx.colorMode)) {
      // Black never replaces colour: in kCmyk it is plane 3, visited after the colour planes.
      if (selector == ColorSet::kNone) selector = ColorSet::kBlack;
    } else {
      selector = ColorSet::kColor;
    }
  }
  return selector;
}

int32_t EmissionCommands(const OutputContext &ctx, ColorSet selector) {
  if (selector == ColorSet::kNone) return 0;
  // With 40000 bands owed and a changed colour set this gives 2 + 1 = 3 nodes.
  return SkipCommandCount(ctx.pendingSkip) + (selector != ctx.lastColorSet ? 1 : 0);
}

void EmitBand(OutputContext &ctx, int32_t band) {
  BufferNode *nodes[kMaxPlanes] = {};
  int32_t lengths[kMaxPlanes] = {};
  for (int p = 0; p < ctx.outPlaneCount; ++p) {
    nodes[p] = RingNode(ctx.planes[p].bandBuffer, band, ctx.bandRingSize);
    lengths[p] = BlockLength(*nodes[p]);
  }
  const ColorSet selector = BandSelector(ctx, lengths);
  // Done before the blank-band return, so the nodes of a band that sends nothing are reset too.
  for (int p = 0; p < ctx.outPlaneCount; ++p)
    if (!HasInk(ctx, lengths[p])) ResetBlock(*nodes[p]);
  if (selector == ColorSet::kNone) {
    ++ctx.pendingSkip;
    return;
  }
  // The skips go first, since the colour set and blocks belong to the band behind them.
  if (ctx.pendingSkip > 0) {
    SendSkips(ctx, ctx.pendingSkip);
    ctx.pendingSkip = 0;
  }
  if (selector != ctx.lastColorSet) {
    const CommandBytes command = ColorSetCommand(selector, ctx.colorMode);
    SendCommand(ctx, command.bytes, command.length);
  }
  ctx.lastColorSet = selector;
  if (selector == ColorSet::kBlack) {
    // kBlack is selected only through a match with BlackPlane, so the index is not -1 here.
    AppendChunk(ctx, *nodes[BlackPlane(ctx.colorMode)]);
    return;
  }
  // Planes without ink are appended too, because the colour set promises one block per plane, in
  // this order.
  for (int p = 0; p < ctx.outPlaneCount; ++p) AppendChunk(ctx, *nodes[p]);
}

void SendSkips(OutputContext &ctx, int32_t bands) {
  while (bands > 0) {
    // The count field has 15 bits, so 40000 bands go out as 32767 and then 7233.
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
