// Page set-up: derives the planes from the print-mode entry and allocates
// every plane buffer of a page, all before anything is committed, so a
// refused or failed set-up leaves the context as it was. A continuous job's
// later sections only restart their line positions.
#include "config/page_setup.h"

#include <cstring>

#include "config/job_params.h"
#include "context/buffers.h"
#include "context/lifecycle.h"
#include "encode/commands.h"
#include "heap/heap.h"

namespace inkband {
namespace {

// Pixel shift of a depth code, or -1 for a code outside 0, 1, 2, 4.
int16_t ShiftOfDepth(int16_t depthCode) {
  switch (depthCode & 0x1F) {
    case 1: return 3;
    case 2: return 2;
    case 0:
    case 4: return 1;
    default: return -1;
  }
}

void InitBlockNode(BufferNode &node, uint8_t *data) {
  node.data = data;
  node.next = nullptr;
  node.capacity = kBandNodeSize;
  node.fill = 0;
  std::memcpy(data, kRasterBlockHead, sizeof kRasterBlockHead);
  node.cursor = data + sizeof kRasterBlockHead;
}

void RestartSection(OutputContext &ctx) {
  for (int p = 0; p < ctx.outPlaneCount; ++p) {
    ctx.planes[p].bandLine = kInitialLine;
    ctx.planes[p].newLine = kInitialLine;
  }
  ctx.pendingSkip = 0;
}

}  // namespace

int16_t FullSetUp(OutputContext &ctx, const PrintModeEntry &entry, int printModeId,
                  int16_t pixelWidth, int16_t continuousFlag) {
  if (pixelWidth < 0) return ResultInvalid;
  const ColorMode colorMode = entry.colorMode;
  const bool sixPlanes = colorMode == ColorMode::kSixPlanes;
  const int16_t inPlanes = InPlanesOf(colorMode);
  const int16_t outPlanes = OutPlanesOf(colorMode);
  if (outPlanes == 0 || entry.linesPerBand <= 0) return ResultInvalid;

  int16_t shifts[4] = {};
  for (int p = 0; p < inPlanes; ++p) {
    shifts[p] = ShiftOfDepth(entry.planeSpec[p].depthCode);
    if (shifts[p] < 0) return ResultInvalid;
    // The six-plane separation maps 4-bit input pixels to 4-bit output.
    if (sixPlanes && shifts[p] != 1) return ResultInvalid;
  }

  // Allocate everything first: work lines, then per plane the band and the
  // next-band blocks.
  uint8_t *work[kMaxPlanes] = {};
  uint8_t *band[kMaxPlanes] = {};
  uint8_t *next[kMaxPlanes] = {};
  bool ok = true;
  for (int p = 0; p < outPlanes && ok; ++p) {
    const int16_t s = sixPlanes ? 1 : shifts[p];
    work[p] = static_cast<uint8_t *>(AllocZeroed(WorkLineSize(pixelWidth, s)));
    ok = work[p] != nullptr;
  }
  for (int p = 0; p < outPlanes && ok; ++p) {
    band[p] = static_cast<uint8_t *>(AllocZeroed(kBandNodeSize));
    if (band[p] != nullptr) next[p] = static_cast<uint8_t *>(AllocZeroed(kBandNodeSize));
    ok = band[p] != nullptr && next[p] != nullptr;
  }
  if (!ok) {
    for (int p = 0; p < kMaxPlanes; ++p) {
      Release(next[p]);
      Release(band[p]);
      Release(work[p]);
    }
    return ResultNoMemory;
  }

  ReleasePlaneBuffers(ctx);  // none are held at a page start; never leak them
  ctx.colorMode = colorMode;
  ctx.inPlaneCount = inPlanes;
  ctx.outPlaneCount = outPlanes;
  for (int p = 0; p < inPlanes; ++p) {
    ctx.planes[p].packFlag = PackRule(entry, p);
    ctx.planes[p].pixelShift = shifts[p];
  }
  for (int p = 0; p < outPlanes; ++p) {
    if (sixPlanes) ctx.planes[p].outShift = 1;
    ctx.lineWork[p] = work[p];
  }
  std::memcpy(ctx.commandBuffer.cursor, kPageSetUp, sizeof kPageSetUp);
  ctx.commandBuffer.cursor += sizeof kPageSetUp;
  ctx.bandRingSize = 1;  // one band node per plane (see RingNode)
  for (int p = 0; p < outPlanes; ++p) {
    InitBlockNode(ctx.planes[p].bandBuffer, band[p]);
    ctx.planes[p].bandLine = kInitialLine;
    ctx.planes[p].newLine = kInitialLine;
    InitBlockNode(ctx.nextBand[p], next[p]);
    ctx.nextBand[p].fill = NodeBytes(ctx.nextBand[p]);
  }
  ctx.linesPerBand = entry.linesPerBand;
  ctx.lastStep = LastStep::kNone;
  ctx.headerState = HeaderState::kPending;
  ctx.lastColorSet = ColorSet::kNone;
  ctx.continuous = continuousFlag == 1 ? 1 : 0;
  ctx.pendingSkip = 0;
  ctx.pixelWidth = pixelWidth;
  ctx.printModeId = static_cast<int16_t>(printModeId);
  return ResultOk;
}

int16_t SetUpPage(OutputContext &ctx, const JobParams &params) {
  const int id = LookUpPrintModeId(params);
  if (id == 0) return ResultInvalid;
  if (ctx.continuous == 1 && HoldsPlaneBuffers(ctx)) {
    // The buffers were sized and counted for the job's first entry.
    if (id != ctx.printModeId) return ResultInvalid;
    RestartSection(ctx);
    return ResultOk;
  }
  return FullSetUp(ctx, kDistinctModes[id], id, params.pixelWidth, params.continuousFlag);
}

}  // namespace inkband
