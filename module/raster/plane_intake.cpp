// Plane line intake for colour modes 1 to 3. The views point at the host's
// lines, or, where a plane asks for packing, at the line packed into the
// plane's work line; the host's line is packed in place, within the bytes it
// holds by its span rules, only once the produce is accepted.
#include "raster/plane_intake.h"

#include <cstring>

#include "heap/heap.h"
#include "raster/ink_scan.h"
#include "raster/line_extent.h"

namespace inkband {
namespace {

// Lines further apart than this are not taken for neighbours.
constexpr uintptr_t kNearestLines = uintptr_t{1} << 20;

// The bytes the host holds by its rules, up to the span's last pixel, and
// how many of them lie in front of the span (no more than it holds, also for
// a span that ends in front of its leading blank pixels).
struct HostBytes {
  int16_t n;
  int32_t leading;
};

HostBytes HostBytesOf(int32_t pixelCount, int16_t leadingBlank, int16_t trailingBlank, int16_t s) {
  HostBytes h{};
  h.n = static_cast<int16_t>(((pixelCount - trailingBlank - 1) >> s) + 1);
  h.leading = leadingBlank >> s;
  if (h.leading > h.n) h.leading = h.n;
  return h;
}

// Packs the host's line into the plane's work line, its leading blank bytes
// as zeros, and points the view there; the host's line is written only when
// the produce succeeds (StorePackedLines).
void PackLine(PlaneLineView &view, int16_t s, uint8_t *work) {
  const HostBytes h = HostBytesOf(view.pixelCount, view.leadingBlank, view.trailingBlank, s);
  uint16_t k = 0;
  if (h.n > 0) {
    FillBytes(work, 0, h.leading);
    std::memcpy(work + h.leading, view.data + h.leading, static_cast<size_t>(h.n - h.leading));
    k = PackTernary(work, static_cast<uint16_t>(h.n));
  }
  uint16_t j = 0;
  while (j < k && work[j] == 0) ++j;
  view.data = work;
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

void PrefetchNextLines(OutputContext &ctx, const ProduceRequest &request) {
  const bool six = ctx.colorMode == ColorMode::kSixPlanes;
  for (int p = 0; p < ctx.inPlaneCount; ++p) {
    const PlaneInput &in = request.plane[p];
    const uintptr_t at = reinterpret_cast<uintptr_t>(in.data);
    const uintptr_t last = ctx.lastLineAt[p];
    ctx.lastLineAt[p] = at;
    ctx.nextLineAt[p] = nullptr;
    // A blank line was read forwards only, which the processor follows by
    // itself; fetches of ours would only be in its way.
    const bool inked = ctx.planes[p].newLine.blank != LineInk::kBlank ||
                       (six && ctx.planes[p + 3].newLine.blank != LineInk::kBlank);
    if (!inked || at == 0 || last == 0) continue;
    const uintptr_t stride = at - last;
    if (stride == 0 || stride + kNearestLines > 2 * kNearestLines) continue;  // the same line, or far off
    const int16_t s = ctx.planes[p].pixelShift;
    const uint8_t *next = reinterpret_cast<const uint8_t *>(at + stride);
    if (ctx.sparseLine[p]) {
      ctx.nextLineAt[p] = next;
      continue;
    }
    PrefetchBytes(next, in.leadingBlank >> s, ((in.pixelCount - in.trailingBlank - 1) >> s) + 1);
  }
}

void TakePlaneLines(OutputContext &ctx, const ProduceRequest &request) {
  for (int p = 0; p < ctx.inPlaneCount; ++p) {
    const PlaneInput &in = request.plane[p];
    ctx.lineView[p] = {in.data, in.pixelCount, in.leadingBlank, in.trailingBlank};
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
      if (plane.packFlag == 1) PackLine(view, plane.pixelShift, ctx.lineWork[p]);
      // Where the plane's last line had few equal neighbours, its coder
      // fetched this one as it went; fetching it again would only wait.
      const bool fetched = ctx.nextLineAt[p] == view.data;
      line.blank = LineByteRange(view, plane.pixelShift, line.firstByte, line.lastByte, fetched);
    }
    line.lineInBand = position.lineInBand;
    line.lineNumber = position.lineNumber;
    line.bandIndex = position.bandIndex;
  }
}

void StorePackedLines(const OutputContext &ctx, const ProduceRequest &request) {
  for (int p = 0; p < ctx.inPlaneCount; ++p) {
    const PlaneInput &in = request.plane[p];
    if (ctx.planes[p].packFlag != 1 || in.data == nullptr || in.leadingBlank == in.pixelCount) continue;
    const int16_t s = ctx.planes[p].pixelShift;
    const HostBytes h = HostBytesOf(in.pixelCount, in.leadingBlank, in.trailingBlank, s);
    const int32_t k = ctx.lineView[p].pixelCount >> s;  // the packed bytes
    std::memcpy(in.data, ctx.lineWork[p], static_cast<size_t>(k));
    FillBytes(in.data + k, 0, h.leading - k);
  }
}

}  // namespace inkband
