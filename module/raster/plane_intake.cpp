// Plane line intake for colour modes 1 to 3. The views point at the host's
// lines; packing, where a plane asks for it, rewrites only bytes the host
// holds by its span rules.
#include "raster/plane_intake.h"

#include "heap/heap.h"
#include "raster/ink_scan.h"
#include "raster/line_extent.h"

namespace inkband {
namespace {

void PackLine(PlaneLineView &view, int16_t s) {
  // The bytes the host holds by its rules: up to the span's last pixel.
  const int16_t n = static_cast<int16_t>(((view.pixelCount - view.trailingBlank - 1) >> s) + 1);
  // Only bytes the host gave are cleared, also for a span that ends in
  // front of its leading blank pixels.
  int32_t leadingBytes = view.leadingBlank >> s;
  if (leadingBytes > n) leadingBytes = n;
  FillBytes(view.data, 0, leadingBytes);
  const uint16_t k = n > 0 ? PackTernary(view.data, static_cast<uint16_t>(n)) : 0;
  uint16_t j = 0;
  while (j < k && view.data[j] == 0) ++j;
  view.pixelCount = static_cast<int16_t>(k << s);
  view.leadingBlank = static_cast<int16_t>(j << s);
  view.trailingBlank = 0;
}

}  // namespace

uint16_t PackTernary(uint8_t *buffer, uint16_t n) {
  uint32_t i = 0;
  uint16_t k = 0;
  int r = 6;
  while (i < n) {
    uint32_t w = static_cast<uint32_t>(buffer[i]) << 8;
    if (i + 1 < n) w |= buffer[i + 1];
    buffer[k++] = TernaryPackTable[(w >> r) & 0x3FF];
    if (r == 0) {
      r = 6;
      i += 2;
    } else {
      r -= 2;
      i += 1;
    }
  }
  return k;
}

void SetLinePosition(LineRecord &record, int32_t lineNumber, int16_t linesPerBand) {
  record.lineInBand = static_cast<int16_t>(lineNumber % linesPerBand);
  record.lineNumber = lineNumber;
  record.bandIndex = lineNumber / linesPerBand;
}

void TakePlaneLines(OutputContext &ctx, const ProduceRequest &request) {
  for (int p = 0; p < ctx.inPlaneCount; ++p) {
    const PlaneInput &in = request.plane[p];
    ctx.lineView[p] = {in.data, in.pixelCount, in.leadingBlank, in.trailingBlank};
    if (in.data != nullptr && in.leadingBlank >= 0)
      PrefetchBytes(in.data, in.leadingBlank >> ctx.planes[p].pixelShift,
                    ((in.pixelCount - in.trailingBlank - 1) >> ctx.planes[p].pixelShift) + 1);
  }
  LineRecord position{};
  SetLinePosition(position, request.lineNumber, ctx.linesPerBand);
  for (int p = 0; p < ctx.inPlaneCount; ++p) {
    PlaneState &plane = ctx.planes[p];
    PlaneLineView &view = ctx.lineView[p];
    LineRecord &line = plane.newLine;
    if (view.data == nullptr || view.leadingBlank == view.pixelCount) {
      line.blank = LineInk::kBlank;
      line.firstByte = 0;
      line.lastByte = 0;
    } else {
      if (plane.packFlag == 1) PackLine(view, plane.pixelShift);
      line.blank = LineByteRange(view, plane.pixelShift, line.firstByte, line.lastByte);
    }
    line.lineInBand = position.lineInBand;
    line.lineNumber = position.lineNumber;
    line.bandIndex = position.bandIndex;
  }
}

}  // namespace inkband
