// OutputProduceThree's work: the line is taken in, its placement case
// decided on plane 0 and checked against the band buffers and the chunk
// array; only then is anything written, for every plane in step.
#include "flow/placement.h"

#include "context/buffers.h"
#include "encode/band_emission.h"
#include "encode/commands.h"
#include "encode/line_encoder.h"
#include "raster/plane_intake.h"
#include "raster/six_planes.h"

namespace inkband {
namespace {

// What a produced line will do, worked out before anything is written.
struct Placement {
  LastStep placementCase;  // kSameBand, kFirstInLaterBand or kLaterBand
  int32_t commands;        // command nodes to fill
};

bool RequestIsValid(const OutputContext &ctx, const ProduceRequest &request) {
  if (request.lineNumber < 0) return false;
  for (int p = 0; p < ctx.inPlaneCount; ++p) {
    const PlaneInput &in = request.plane[p];
    if (in.data == nullptr) continue;  // blank whatever its counts
    if (in.pixelCount > ctx.pixelWidth || in.leadingBlank < 0 || in.trailingBlank < 0) return false;
  }
  // Lines come in increasing order, each at most once.
  const LineRecord &band = ctx.planes[0].bandLine;
  if (band.lineInBand != -1 && request.lineNumber <= band.lineNumber) return false;
  if (request.lineNumber / ctx.linesPerBand < band.bandIndex) return false;
  return true;
}

// Checks that the line's records fit the band buffers, counting the blank
// records the rest of its band still needs, and that the skips it leaves
// owing fit one call's chunks; fills in what the call will send.
bool PlanPlacement(OutputContext &ctx, Placement &plan) {
  const int32_t lpb = ctx.linesPerBand;
  PlaneState &plane0 = ctx.planes[0];
  const int32_t newBand = plane0.newLine.bandIndex;
  const int32_t curBand = plane0.bandLine.bandIndex;
  plan.placementCase = newBand == curBand                  ? LastStep::kSameBand
                       : plane0.bandLine.lineInBand == -1 ? LastStep::kFirstInLaterBand
                                                          : LastStep::kLaterBand;

  int32_t paddedLengths[kMaxPlanes] = {};
  for (int p = 0; p < ctx.outPlaneCount; ++p) {
    PlaneState &plane = ctx.planes[p];
    const LineRecord &line = plane.newLine;
    const int32_t rest = PadBytes(line.lineInBand, lpb - 1);
    BufferNode &current = CurrentBandNode(ctx, plane);
    int64_t used = 0;  // bytes in the node the record goes into, with the blank records in front
    switch (plan.placementCase) {
      case LastStep::kSameBand:
        used = NodeBytes(current) + PadBytes(plane.bandLine.lineInBand, line.lineInBand - 1);
        break;
      case LastStep::kFirstInLaterBand:
        used = NodeBytes(current) + PadBytes(-1, line.lineInBand - 1);
        break;
      default: {
        const int32_t padCurrent = PadBytes(plane.bandLine.lineInBand, lpb - 1);
        if (NodeBytes(current) + padCurrent > kBandNodeSize) return false;
        paddedLengths[p] = BlockLength(current) + padCurrent;
        used = ctx.nextBand[p].fill + PadBytes(-1, line.lineInBand - 1);
        break;
      }
    }
    // The exact record size costs a pass over the line: only near the limit.
    if (used + LineRecordBound(line) + rest > kBandNodeSize &&
        used + LineRecordSize(line, ctx.lineView[p].data, ctx.instructionSet) + rest > kBandNodeSize)
      return false;
  }

  int64_t sentNow = 0, gap = 0, owedAfter = ctx.pendingSkip;
  plan.commands = 0;
  if (plan.placementCase == LastStep::kFirstInLaterBand) {
    owedAfter = newBand;
  } else if (plan.placementCase == LastStep::kLaterBand) {
    const ColorSet selector = BandSelector(ctx, paddedLengths);
    plan.commands += EmissionCommands(ctx, selector);
    if (selector != ColorSet::kNone) {
      sentNow = ctx.pendingSkip;
      owedAfter = 0;
    } else {
      owedAfter = static_cast<int64_t>(ctx.pendingSkip) + 1;
    }
    gap = newBand - EmitLimit(ctx, newBand);
    plan.commands += SkipCommandCount(gap);
  }
  return SkipCommandCount(sentNow) + SkipCommandCount(gap) + SkipCommandCount(owedAfter) <=
         kMaxSkipCommands;
}

// Codes plane p's new line into node; the coder fetches the plane's next
// line as it goes where PrefetchNextLines left that to it.
void EncodePlaneLine(OutputContext &ctx, int p, BufferNode &node) {
  const bool input = p < ctx.inPlaneCount;
  const LineRecord &line = ctx.planes[p].newLine;
  // The coder starts at the line's first inked byte; so does what it fetches.
  LookAhead ahead{input && ctx.nextLineAt[p] != nullptr ? ctx.nextLineAt[p] + line.firstByte : nullptr,
                  input && ctx.sparseLine[p]};
  EncodeLine(line, node, ctx.lineView[p].data, ctx.instructionSet, &ahead);
  if (input) ctx.sparseLine[p] = ahead.sparse;
}

void PlaceInBand(OutputContext &ctx) {
  for (int p = 0; p < ctx.outPlaneCount; ++p) {
    PlaneState &plane = ctx.planes[p];
    BufferNode &node = CurrentBandNode(ctx, plane);
    PadBandLines(node, plane.bandLine, plane.newLine.lineInBand - 1);
    EncodePlaneLine(ctx, p, node);
  }
}

void StartLaterBand(OutputContext &ctx) {
  const int32_t lpb = ctx.linesPerBand;
  for (int p = 0; p < ctx.outPlaneCount; ++p)
    ctx.nextBand[p].cursor = ctx.nextBand[p].data + ctx.nextBand[p].fill;
  for (int p = 0; p < ctx.outPlaneCount; ++p) {
    PlaneState &plane = ctx.planes[p];
    PadBandLines(CurrentBandNode(ctx, plane), plane.bandLine, lpb - 1);
    plane.bandLine.lineInBand = static_cast<int16_t>(lpb - 1);
    BufferNode &next = ctx.nextBand[p];
    for (int k = 0; k < plane.newLine.lineInBand; ++k) WriteBlankRecord(next);
    EncodePlaneLine(ctx, p, next);
  }
  for (int p = 0; p < ctx.outPlaneCount; ++p) ctx.nextBand[p].fill = NodeBytes(ctx.nextBand[p]);

  const int32_t next = ctx.planes[0].newLine.bandIndex;
  const int32_t limit = EmitLimit(ctx, next);
  EmitBandsBelow(ctx, limit);
  const int32_t gap = next - limit;
  if (gap > 0) SendSkips(ctx, gap);
}

// Once a line is accepted the host's lines may be rewritten as the mode asks.
void StoreHostLines(const OutputContext &ctx, const ProduceRequest &request) {
  if (ctx.colorMode == ColorMode::kSixPlanes)
    CleanSixPlaneLines(ctx, request);
  else
    StorePackedLines(ctx, request);
}

// The page's first line: ESC ( b from the set-up and the raster start go
// out together from the first command node.
void SendPageStart(OutputContext &ctx) {
  if (ctx.headerState == HeaderState::kSent) return;
  WriteRasterStart(ctx, ctx.commandBuffer);
  AppendChunk(ctx, ctx.commandBuffer);
  ctx.headerState = HeaderState::kSent;
}

// A line without ink in any plane that joins the band being filled (every
// line of a blank page, most of a text page's) only writes blank records:
// it is placed without the general planning and coding. Answers false,
// having changed nothing, for every other line and for one PlanPlacement
// would refuse; the general path takes those.
bool PlaceBlankLine(OutputContext &ctx, const ProduceRequest &request) {
  if (ctx.planes[0].newLine.bandIndex != ctx.planes[0].bandLine.bandIndex) return false;
  // No command goes out, but skips owed stay owed: they must still fit.
  if (SkipCommandCount(ctx.pendingSkip) > kMaxSkipCommands) return false;
  const int32_t lpb = ctx.linesPerBand;
  for (int p = 0; p < ctx.outPlaneCount; ++p) {
    PlaneState &plane = ctx.planes[p];
    const LineRecord &line = plane.newLine;
    if (line.blank != LineInk::kBlank) return false;
    // As PlanPlacement counts: the records in front, this one, and the
    // blank records the rest of the band still needs.
    const int64_t bytes = NodeBytes(CurrentBandNode(ctx, plane)) +
                          PadBytes(plane.bandLine.lineInBand, line.lineInBand - 1) + 2 +
                          PadBytes(line.lineInBand, lpb - 1);
    if (bytes > kBandNodeSize) return false;
  }
  StoreHostLines(ctx, request);
  ctx.chunkHolder->list->count = 0;
  SendPageStart(ctx);
  ctx.lastStep = LastStep::kSameBand;
  for (int p = 0; p < ctx.outPlaneCount; ++p) {
    PlaneState &plane = ctx.planes[p];
    BufferNode &node = CurrentBandNode(ctx, plane);
    PadBandLines(node, plane.bandLine, plane.newLine.lineInBand - 1);
    WriteBlankRecord(node);
  }
  return true;
}

}  // namespace

int32_t EmitLimit(const OutputContext &ctx, int32_t next) {
  const int32_t end = ctx.planes[0].bandLine.bandIndex + ctx.bandRingSize;
  return end < next ? end : next;
}

void EmitBandsBelow(OutputContext &ctx, int32_t limit) {
  for (int32_t band = ctx.planes[0].bandLine.bandIndex; band < limit; ++band) EmitBand(ctx, band);
}

void PadBandLines(BufferNode &node, LineRecord &record, int32_t upTo) {
  while (record.lineInBand < upTo) {
    WriteBlankRecord(node);
    ++record.lineInBand;
  }
}

int16_t ProduceLine(OutputContext &ctx, const ProduceRequest &request) {
  if (!RequestIsValid(ctx, request)) return ResultInvalid;

  // The intake rewrites the output planes' views and new-line records; keep
  // them so a refused line leaves them as they were.
  LineRecord savedLines[kMaxPlanes];
  PlaneLineView savedViews[kMaxPlanes];
  for (int p = 0; p < ctx.outPlaneCount; ++p) {
    savedLines[p] = ctx.planes[p].newLine;
    savedViews[p] = ctx.lineView[p];
  }
  for (int p = 0; p < ctx.outPlaneCount; ++p) ctx.lineView[p].data = ctx.lineWork[p];
  if (ctx.colorMode == ColorMode::kSixPlanes)
    SeparateSixPlanes(ctx, request);
  else
    TakePlaneLines(ctx, request);
  PrefetchNextLines(ctx, request);
  if (PlaceBlankLine(ctx, request)) return ResultOk;

  Placement plan{};
  int16_t result = ResultOk;
  if (!PlanPlacement(ctx, plan))
    result = ResultInvalid;
  else if (!ReserveCommandNodes(ctx, plan.commands))
    result = ResultNoMemory;
  if (result != ResultOk) {
    for (int p = 0; p < ctx.outPlaneCount; ++p) {
      ctx.planes[p].newLine = savedLines[p];
      ctx.lineView[p] = savedViews[p];
    }
    return result;
  }
  StoreHostLines(ctx, request);
  ctx.chunkHolder->list->count = 0;
  SendPageStart(ctx);
  ctx.lastStep = plan.placementCase;
  switch (plan.placementCase) {
    case LastStep::kSameBand:
      PlaceInBand(ctx);
      break;
    case LastStep::kFirstInLaterBand:
      ctx.pendingSkip = ctx.planes[0].newLine.bandIndex;
      for (int p = 0; p < ctx.outPlaneCount; ++p) {
        ctx.planes[p].bandLine = ctx.planes[p].newLine;
        ctx.planes[p].bandLine.lineInBand = -1;
      }
      PlaceInBand(ctx);
      break;
    default:
      StartLaterBand(ctx);
      break;
  }
  return ResultOk;
}

}  // namespace inkband
