// Finding the inked pixels and bytes of a span. Every read stays within the
// bytes the host holds for the span; refused spans change no output.
#include "raster/line_extent.h"

namespace inkband {

const uint8_t kLeadingMask[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
const uint8_t kTrailingMask[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};

namespace {

// Pixel p of a line of b-bit pixels, d per byte (d = 8 / b).
inline bool Inked(const uint8_t *line, int32_t p, int32_t b, int32_t d) {
  const uint8_t mask = static_cast<uint8_t>(kLeadingMask[b] >> (b * (p % d)));
  return (line[p / d] & mask) != 0;
}

}  // namespace

int16_t FindInkExtent(const uint8_t *line, int16_t b, int16_t &start, int16_t &count) {
  if (line == nullptr) return -1;
  if (b != 1 && b != 2 && b != 4 && b != 8) return -1;
  if (start < 0 || count < 0 || start + count > 32767) return -1;
  if (count == 0) return 0;
  const int32_t d = 8 / b;
  const int32_t end = start + count;  // one past the span's last pixel

  // Forward: pixels of a partial first byte, whole zero bytes, then pixels.
  int32_t p = start;
  while (p < end && p % d != 0) {
    if (Inked(line, p, b, d)) goto found_first;
    ++p;
  }
  while (p / d < end / d && line[p / d] == 0) p += d;
  while (p < end) {
    if (Inked(line, p, b, d)) goto found_first;
    ++p;
  }
  count = 0;
  return 0;

found_first: {
  // Backward from the end; the byte of the first inked pixel stops the
  // whole-byte scan because it is not zero.
  int32_t q = end - 1;
  while ((q + 1) % d != 0) {
    if (Inked(line, q, b, d)) goto found_last;
    --q;
  }
  while (line[q / d] == 0) q -= d;
  while (!Inked(line, q, b, d)) --q;
found_last:
  start = static_cast<int16_t>(p);
  count = static_cast<int16_t>(q - p + 1);
  return 0;
}
}

int16_t MaskEdgeBytes(const uint8_t *line, int16_t b, int16_t *start, int16_t *count,
                      uint8_t *edge) {
  if (line == nullptr || start == nullptr || count == nullptr || edge == nullptr) return -1;
  edge[0] = 0;
  edge[1] = 0;
  if (FindInkExtent(line, b, *start, *count) < 0) return -1;
  if (*count == 0) {
    *start = 0;
    return 0;
  }
  const int32_t d = 8 / b;
  const int32_t s = *start;
  const int32_t e = s + *count;
  int32_t wholeBytes = e / d - s / d - 1;
  uint8_t first = line[s / d];
  if (s % d != 0) first &= static_cast<uint8_t>(0xFF >> (b * (s % d)));
  uint8_t last = 0;
  if (e % d != 0) last = line[e / d] & static_cast<uint8_t>(0xFF << (8 - b * (e % d)));
  if (wholeBytes < 0) {
    wholeBytes = 0;
    first &= last;
    last = 0;
  }
  *start = static_cast<int16_t>(s / d);
  *count = static_cast<int16_t>(wholeBytes);
  edge[0] = first;
  edge[1] = last;
  return 0;
}

LineInk LineByteRange(const PlaneLineView &view, int16_t shift, int32_t &first, int32_t &last) {
  first = 0;
  last = 0;
  if (view.data == nullptr || view.leadingBlank == view.pixelCount) return LineInk::kBlank;
  if (view.leadingBlank < 0 || view.trailingBlank < 0) return LineInk::kRefusedSpan;
  const int32_t low = static_cast<int32_t>(view.leadingBlank) >> shift;
  const int32_t high = (view.pixelCount - view.trailingBlank - 1) >> shift;
  int32_t i = low;
  while (i <= high && view.data[i] == 0) ++i;
  if (i > high) return LineInk::kBlank;
  first = i;
  int32_t j = high;
  while (view.data[j] == 0) --j;
  last = j;

  int16_t start = view.leadingBlank;
  int16_t count = static_cast<int16_t>(view.pixelCount - view.trailingBlank - view.leadingBlank);
  uint8_t edge[2];
  if (MaskEdgeBytes(view.data, static_cast<int16_t>(8 >> shift), &start, &count, edge) < 0)
    return LineInk::kRefusedSpan;
  if (edge[0] != 0) return LineInk::kInked;
  first = 0;
  last = 0;
  return LineInk::kBlank;
}

}  // namespace inkband
