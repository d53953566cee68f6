// Finding the inked pixels and bytes of a span. Every read stays within the
// bytes the host holds for the span; refused spans change no output.
#include "raster/line_extent.h"

#include <bit>

#include "raster/ink_scan.h"

namespace inkband {

const uint8_t kLeadingMask[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
const uint8_t kTrailingMask[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};

namespace {

// A line of b-bit pixels, d = 8 / b = 1 << s per byte: pixel p lies in byte
// p >> s at place p & (d - 1). (Shifts, not divisions: d is a power of two.)
struct PixelLayout {
  int32_t b, s, d;
  explicit PixelLayout(int32_t bits) : b(bits), s(3 - std::countr_zero(static_cast<uint32_t>(bits))), d(8 / bits) {}
  int32_t ByteOf(int32_t p) const { return p >> s; }
  int32_t PlaceOf(int32_t p) const { return p & (d - 1); }
};

// Pixel p of the line.
inline bool Inked(const uint8_t *line, int32_t p, const PixelLayout &px) {
  const uint8_t mask = static_cast<uint8_t>(kLeadingMask[px.b] >> (px.b * px.PlaceOf(p)));
  return (line[px.ByteOf(p)] & mask) != 0;
}

// The span rules FindInkExtent refuses by.
bool SpanIsValid(const uint8_t *line, int16_t b, int32_t start, int32_t count) {
  if (line == nullptr) return false;
  if (b != 1 && b != 2 && b != 4 && b != 8) return false;
  return start >= 0 && count >= 0 && start + count <= 32767;
}

}  // namespace

int16_t FindInkExtent(const uint8_t *line, int16_t b, int16_t &start, int16_t &count) {
  if (!SpanIsValid(line, b, start, count)) return -1;
  if (count == 0) return 0;
  const PixelLayout px(b);
  const int32_t d = px.d;
  const int32_t end = start + count;  // one past the span's last pixel

  // Forward: pixels of a partial first byte, whole zero bytes, then pixels
  // of the byte reached.
  int32_t p = start;
  while (p < end && px.PlaceOf(p) != 0) {
    if (Inked(line, p, px)) goto found_first;
    ++p;
  }
  if (px.ByteOf(p) < px.ByteOf(end)) p = FirstNonZeroByte(line, px.ByteOf(p), px.ByteOf(end)) * d;
  while (p < end) {
    if (Inked(line, p, px)) goto found_first;
    ++p;
  }
  count = 0;
  return 0;

found_first: {
  // Backward from the end; the byte of the first inked pixel stops the
  // whole-byte search because it is not zero.
  int32_t q = end - 1;
  while (px.PlaceOf(q + 1) != 0) {
    if (Inked(line, q, px)) goto found_last;
    --q;
  }
  q = LastNonZeroByte(line, px.ByteOf(p), px.ByteOf(q) + 1) * d + d - 1;
  while (!Inked(line, q, px)) --q;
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

LineInk LineByteRange(const PlaneLineView &view, int16_t shift, int32_t &first, int32_t &last, bool fetched) {
  first = 0;
  last = 0;
  if (view.data == nullptr || view.leadingBlank == view.pixelCount) return LineInk::kBlank;
  if (view.leadingBlank < 0 || view.trailingBlank < 0) return LineInk::kRefusedSpan;
  const int32_t low = static_cast<int32_t>(view.leadingBlank) >> shift;
  const int32_t high = (view.pixelCount - view.trailingBlank - 1) >> shift;
  if (high < low) return LineInk::kBlank;
  const int32_t i = FirstNonZeroByte(view.data, low, high + 1);
  if (i > high) return LineInk::kBlank;
  first = i;
  // The search backwards from the end, and then the coder, read the rest:
  // all of it on its way at once (the processor fetches ahead only going
  // forwards).
  if (!fetched) PrefetchBytes(view.data, i, high + 1);
  last = LastNonZeroByte(view.data, i, high + 1);
  return InkedSpanAnswer(view, shift, first, last);
}

LineInk InkedSpanAnswer(const PlaneLineView &view, int16_t shift, int32_t &first, int32_t &last) {
  // Whether the span's own pixels hold ink, as the edge masking decides it.
  const int16_t b = static_cast<int16_t>(8 >> shift);
  int16_t start = view.leadingBlank;
  int16_t count = static_cast<int16_t>(view.pixelCount - view.trailingBlank - view.leadingBlank);
  if (!SpanIsValid(view.data, b, start, count)) return LineInk::kRefusedSpan;
  // A span that holds all of byte first or byte last, which are not zero, is
  // inked (a span of whole bytes holds both). Otherwise all ink of the span
  // lies in bytes first..last: only the pixels there need looking at, and
  // whole bytes inside the span settle it at once.
  const int32_t d = 1 << shift;
  const int32_t end = start + count;
  const auto holds = [&](int32_t byte) { return byte * d >= start && (byte + 1) * d <= end; };
  if (holds(first) || holds(last)) return LineInk::kInked;
  const int32_t from = start > first * d ? start : first * d;
  const int32_t to = end < (last + 1) * d ? end : (last + 1) * d;
  if (to > from) {
    start = static_cast<int16_t>(from);
    count = static_cast<int16_t>(to - from);
    FindInkExtent(view.data, b, start, count);
    if (count != 0) return LineInk::kInked;
  }
  first = 0;
  last = 0;
  return LineInk::kBlank;
}

}  // namespace inkband
