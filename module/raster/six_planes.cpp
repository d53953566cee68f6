// The six-plane separation: each input line's span is mapped, in one pass,
// through the two level tables into the work lines of its two output planes;
// the host's line is cleaned outside its span only once the produce is
// accepted.
#include "raster/six_planes.h"

#include "heap/heap.h"
#include "raster/ink_scan.h"
#include "raster/level_split.h"
#include "raster/line_extent.h"
#include "raster/plane_intake.h"

namespace inkband {
namespace {

// What of an input line is separated: bytes 0 .. n - 1, the pixels of the
// span alone (the others count as 0).
struct SeparatedBytes {
  int32_t n;          // bytes up to the one that holds the span's last pixel
  bool empty;         // no pixel of the span lies in them
  int32_t from;       // the span's first byte
  uint8_t firstMask;  // the span's pixels in byte `from`
  uint8_t lastMask;   // the span's pixels in byte n - 1
};

SeparatedBytes BytesOf(const PlaneInput &in, int16_t s) {
  SeparatedBytes r{};
  r.n = static_cast<int16_t>(((in.pixelCount - in.trailingBlank - 1) >> s) + 1);
  const int32_t b = 8 >> s, d = 1 << s;
  const int32_t end = in.pixelCount - in.trailingBlank;  // one past the span's last pixel
  r.empty = r.n <= 0 || end <= in.leadingBlank;
  if (r.empty) return r;
  r.from = in.leadingBlank >> s;
  r.firstMask = static_cast<uint8_t>(0xFF >> (b * (in.leadingBlank % d)));
  r.lastMask = end % d != 0 ? static_cast<uint8_t>(0xFF << (8 - b * (end % d))) : 0xFF;
  return r;
}

void SetBlank(LineRecord &line, const LineRecord &position) {
  line.blank = LineInk::kBlank;
  line.firstByte = 0;
  line.lastByte = 0;
  line.lineInBand = position.lineInBand;
  line.lineNumber = position.lineNumber;
  line.bandIndex = position.bandIndex;
}

}  // namespace

void SeparateSixPlanes(OutputContext &ctx, const ProduceRequest &request) {
  LineRecord position{};
  SetLinePosition(position, request.lineNumber, ctx.linesPerBand);
  for (int i = 0; i < 3; ++i) {
    const PlaneInput &in = request.plane[i];
    if (in.data != nullptr && in.leadingBlank != in.pixelCount && in.leadingBlank >= 0)
      PrefetchBytes(in.data, in.leadingBlank >> ctx.planes[i].pixelShift,
                    ((in.pixelCount - in.trailingBlank - 1) >> ctx.planes[i].pixelShift) + 1);
  }
  for (int i = 0; i < 3; ++i) {
    const PlaneInput &in = request.plane[i];
    const int j[2] = {i, i + 3};  // the output planes of table A and table B
    for (int k : j) {
      ctx.lineView[k].pixelCount = in.pixelCount;
      ctx.lineView[k].leadingBlank = in.leadingBlank;
      ctx.lineView[k].trailingBlank = in.trailingBlank;
    }
    if (in.data == nullptr || in.leadingBlank == in.pixelCount) {
      for (int k : j) SetBlank(ctx.planes[k].newLine, position);
      continue;
    }
    // Both output planes hold 4-bit pixels (the page set-up sees to it), so
    // input byte k becomes byte k of each, and m bytes hold the line.
    const SeparatedBytes bytes = BytesOf(in, ctx.planes[i].pixelShift);
    const int16_t o = ctx.planes[i].outShift;
    const int32_t m = bytes.n + (in.pixelCount % (1 << o) != 0 ? 1 : 0);
    uint8_t *a = ctx.lineView[j[0]].data;
    uint8_t *b = ctx.lineView[j[1]].data;
    WrittenInk ink[2];
    if (bytes.empty) {
      FillBytes(a, 0, m);
      FillBytes(b, 0, m);
    } else {
      FillBytes(a, 0, bytes.from);
      FillBytes(b, 0, bytes.from);
      SplitLevels(ctx.instructionSet, in.data, bytes.from, bytes.n, bytes.firstMask, bytes.lastMask,
                  LevelTableA, LevelTableB, a, b, ink[0], ink[1]);
      FillBytes(a + bytes.n, 0, m - bytes.n);
      FillBytes(b + bytes.n, 0, m - bytes.n);
    }
    for (int t = 0; t < 2; ++t) {
      PlaneLineView &view = ctx.lineView[j[t]];
      LineRecord &line = ctx.planes[j[t]].newLine;
      view.leadingBlank = 0;
      view.pixelCount = m << o;  // kept wide: 32765..32767 pixels give 32768
      view.trailingBlank = 0;
      if (ink[t].first < 0) {
        SetBlank(line, position);
        continue;
      }
      line.firstByte = ink[t].first;
      line.lastByte = ink[t].last;
      line.blank = InkedSpanAnswer(view, o, line.firstByte, line.lastByte);
      line.lineInBand = position.lineInBand;
      line.lineNumber = position.lineNumber;
      line.bandIndex = position.bandIndex;
    }
  }
}

void CleanSixPlaneLines(const OutputContext &ctx, const ProduceRequest &request) {
  for (int i = 0; i < 3; ++i) {
    const PlaneInput &in = request.plane[i];
    if (in.data == nullptr || in.leadingBlank == in.pixelCount) continue;
    const SeparatedBytes bytes = BytesOf(in, ctx.planes[i].pixelShift);
    if (bytes.empty) {
      FillBytes(in.data, 0, bytes.n);
      continue;
    }
    FillBytes(in.data, 0, bytes.from);
    in.data[bytes.from] &= bytes.firstMask;
    in.data[bytes.n - 1] &= bytes.lastMask;
  }
}

}  // namespace inkband
