// Flush, form feed and the completion of every producing call. Flush and
// form feed only pad and emit; the completion alone resets, refills or
// releases the buffers the handed-out chunks point into, and moves the band
// indexes past the bands emitted.
#include "flow/page_end.h"

#include <limits>
#include <utility>

#include "context/buffers.h"
#include "context/lifecycle.h"
#include "encode/band_emission.h"
#include "encode/commands.h"
#include "flow/placement.h"

namespace inkband {
namespace {

// Whether padding the band being filled to a full band fits every plane's
// node, and the selector the padded band will have.
bool PlanPaddedBand(OutputContext &ctx, ColorSet &selector) {
  int32_t lengths[kMaxPlanes] = {};
  for (int p = 0; p < ctx.outPlaneCount; ++p) {
    PlaneState &plane = ctx.planes[p];
    BufferNode &node = CurrentBandNode(ctx, plane);
    const int32_t pad = PadBytes(plane.bandLine.lineInBand, ctx.linesPerBand - 1);
    if (NodeBytes(node) + pad > kBandNodeSize) return false;
    lengths[p] = BlockLength(node) + pad;
  }
  selector = BandSelector(ctx, lengths);
  return true;
}

void PadToFullBand(OutputContext &ctx) {
  for (int p = 0; p < ctx.outPlaneCount; ++p) {
    PlaneState &plane = ctx.planes[p];
    PadBandLines(CurrentBandNode(ctx, plane), plane.bandLine, ctx.linesPerBand - 1);
    plane.bandLine.lineInBand = static_cast<int16_t>(ctx.linesPerBand - 1);
  }
}

// Resets the emitted bands' nodes and moves the band indexes past them.
void ClearBandsBelow(OutputContext &ctx, int32_t limit) {
  for (int32_t b = ctx.planes[0].bandLine.bandIndex; b < limit; ++b) {
    for (int p = 0; p < ctx.outPlaneCount; ++p) {
      ResetBlock(CurrentBandNode(ctx, ctx.planes[p]));
      ++ctx.planes[p].bandLine.bandIndex;
    }
  }
}

// A form feed emits the bands that lie wholly above line `lines`.
int32_t FormFeedLimit(const OutputContext &ctx, int32_t lines) {
  return EmitLimit(ctx, lines / ctx.linesPerBand);
}

}  // namespace

int16_t FlushPage(OutputContext &ctx) {
  const bool buffers = ctx.bandRingSize == 1;
  if (ctx.continuous == 1 && buffers) {
    // Every section was sent by its form feed.
    ctx.chunkHolder->list->count = 0;
    ctx.lastStep = LastStep::kFlush;
    return ResultOk;
  }
  const bool unset = ctx.continuous == 1 && !buffers;
  const bool sendStart = ctx.headerState != HeaderState::kSent || unset;
  ColorSet selector = ColorSet::kNone;
  if (ctx.bandRingSize != 0 && !PlanPaddedBand(ctx, selector)) return ResultInvalid;
  const int32_t commands = (sendStart ? 1 : 0) + EmissionCommands(ctx, selector) + (unset ? 1 : 0);
  if (!ReserveCommandNodes(ctx, commands)) return ResultNoMemory;

  ctx.chunkHolder->list->count = 0;
  ctx.lastStep = LastStep::kFlush;
  if (sendStart) SendRasterStart(ctx);
  if (ctx.bandRingSize != 0) {
    PadToFullBand(ctx);
    EmitBandsBelow(ctx, EmitLimit(ctx, std::numeric_limits<int32_t>::max()));  // every band the ring holds
  }
  if (unset) SendCommand(ctx, kFormFeed, sizeof kFormFeed);
  return ResultOk;
}

int16_t FormFeedSection(OutputContext &ctx, int32_t lines) {
  ColorSet selector = ColorSet::kNone;
  if (!PlanPaddedBand(ctx, selector)) return ResultInvalid;
  const int32_t b0 = ctx.planes[0].bandLine.bandIndex;
  const bool emits = FormFeedLimit(ctx, lines) > b0;
  const int32_t commands = 1 + (emits ? EmissionCommands(ctx, selector) : 0);
  if (!ReserveCommandNodes(ctx, commands)) return ResultNoMemory;

  ctx.chunkHolder->list->count = 0;
  SendRasterStart(ctx);
  ctx.lastStep = LastStep::kFormFeed;
  ctx.formFeedLines = lines;
  PadToFullBand(ctx);
  EmitBandsBelow(ctx, FormFeedLimit(ctx, lines));
  return ResultOk;
}

void CompleteStep(OutputContext &ctx) {
  switch (ctx.lastStep) {
    case LastStep::kSameBand:
    case LastStep::kFirstInLaterBand:
      for (int p = 0; p < ctx.outPlaneCount; ++p) ctx.planes[p].bandLine = ctx.planes[p].newLine;
      break;
    case LastStep::kLaterBand: {
      ClearBandsBelow(ctx, EmitLimit(ctx, ctx.planes[0].newLine.bandIndex));
      for (int p = 0; p < ctx.outPlaneCount; ++p) {
        BufferNode &next = ctx.nextBand[p];
        next.cursor = next.data + next.fill;
        PlaneState &plane = ctx.planes[p];
        BufferNode &band = *RingNode(plane.bandBuffer, plane.newLine.bandIndex, ctx.bandRingSize);
        // The waiting records become the band's: the two nodes trade their
        // blocks, of the same size, and the one sent waits, emptied.
        const int32_t bytes = NodeBytes(next);
        std::swap(band.data, next.data);
        std::swap(band.capacity, next.capacity);
        band.cursor = band.data + bytes;
        ResetBlock(next);
        next.fill = NodeBytes(next);
        plane.bandLine = plane.newLine;
      }
      break;
    }
    case LastStep::kFlush:
      ReleasePlaneBuffers(ctx);
      break;
    case LastStep::kFormFeed:
      ClearBandsBelow(ctx, FormFeedLimit(ctx, ctx.formFeedLines));
      break;
    case LastStep::kNone:
      break;
  }
  ResetCommandChain(ctx);
}

}  // namespace inkband
