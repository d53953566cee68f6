// The six-plane separation: each input line is cleaned in place outside its
// span, then mapped byte by byte through the two level tables into the work
// lines of its two output planes.
#include "raster/six_planes.h"

#include <array>

#include "heap/heap.h"
#include "raster/line_extent.h"
#include "raster/plane_intake.h"

namespace inkband {

namespace {

// A whole byte of two 4-bit pixels separated at once, for each table.
constexpr std::array<uint8_t, 256> BuildByteTable(const uint8_t (&levels)[8]) {
  std::array<uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    const int hi = v >> 4, lo = v & 0x0F;
    const int outHi = hi < 8 ? levels[hi] & 0x0F : 0;
    const int outLo = lo < 8 ? levels[lo] & 0x0F : 0;
    table[static_cast<size_t>(v)] = static_cast<uint8_t>(outHi << 4 | outLo);
  }
  return table;
}

constexpr std::array<uint8_t, 256> kByteA = BuildByteTable(LevelTableA);
constexpr std::array<uint8_t, 256> kByteB = BuildByteTable(LevelTableB);

// Clears, in the host's line, every pixel outside the span within the n
// bytes that will be separated.
void CleanLine(uint8_t *line, int16_t s, int16_t pixelCount, int16_t leading, int16_t trailing,
               int16_t n) {
  const int32_t b = 8 >> s;
  const int32_t d = 1 << s;
  // Edge masking as the extent finds it: clears around the inked extent.
  int16_t start = leading;
  int16_t count = static_cast<int16_t>(pixelCount - trailing - leading);
  uint8_t edge[2];
  if (MaskEdgeBytes(line, static_cast<int16_t>(b), &start, &count, edge) == 0) {
    if (edge[0] != 0) line[start] = edge[0];
    if (edge[1] != 0) line[start + count + 1] = edge[1];
  }
  if (n <= 0) return;
  const int32_t end = pixelCount - trailing;  // one past the span's last pixel
  if (end <= leading) {
    // The span is empty: none of the separated pixels may print.
    FillBytes(line, 0, n);
    return;
  }
  FillBytes(line, 0, leading >> s);
  if (leading % d != 0) line[leading / d] &= static_cast<uint8_t>(0xFF >> (b * (leading % d)));
  if (end % d != 0 && (end - 1) / d < n)
    line[(end - 1) / d] &= static_cast<uint8_t>(0xFF << (8 - b * (end % d)));
}

// Both planes hold 4-bit pixels, so input byte k becomes output byte k.
void Separate(const uint8_t *in, int32_t n, uint8_t *out, const std::array<uint8_t, 256> &byteTable) {
  for (int32_t k = 0; k < n; ++k)
    if (in[k] != 0) out[k] = byteTable[in[k]];
}

}  // namespace

void SeparateSixPlanes(OutputContext &ctx, const ProduceRequest &request) {
  for (int i = 0; i < 3; ++i) {
    const PlaneInput &in = request.plane[i];
    const int16_t s = ctx.planes[i].pixelShift;
    const int outPlanes[2] = {i, i + 3};
    for (int j : outPlanes) {
      ctx.lineView[j].pixelCount = in.pixelCount;
      ctx.lineView[j].leadingBlank = in.leadingBlank;
      ctx.lineView[j].trailingBlank = in.trailingBlank;
    }
    if (in.data == nullptr || in.leadingBlank == in.pixelCount) {
      for (int j : outPlanes) {
        LineRecord &line = ctx.planes[j].newLine;
        line.blank = LineInk::kBlank;
        line.firstByte = 0;
        line.lastByte = 0;
        SetLinePosition(line, request.lineNumber, ctx.linesPerBand);
      }
      continue;
    }
    const int16_t n = static_cast<int16_t>(((in.pixelCount - in.trailingBlank - 1) >> s) + 1);
    CleanLine(in.data, s, in.pixelCount, in.leadingBlank, in.trailingBlank, n);
    for (int j : outPlanes) {
      PlaneState &plane = ctx.planes[j];
      PlaneLineView &view = ctx.lineView[j];
      const int16_t o = plane.outShift;
      const int32_t q = 1 << o;
      view.leadingBlank = 0;
      int32_t m = n;
      if (in.pixelCount % q != 0) m += 1;
      FillBytes(view.data, 0, m);
      Separate(in.data, n, view.data, j < 3 ? kByteA : kByteB);
      view.pixelCount = m << o;  // kept wide: 32765..32767 pixels give 32768
      view.trailingBlank = 0;
      LineRecord &line = plane.newLine;
      line.blank = LineByteRange(view, o, line.firstByte, line.lastByte);
      SetLinePosition(line, request.lineNumber, ctx.linesPerBand);
    }
  }
}

}  // namespace inkband
