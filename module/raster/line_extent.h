// The inked extent of a packed line: pixels, then whole bytes. Nothing here
// reads outside a line's span bytes or writes the line.
#ifndef INKBAND_RASTER_LINE_EXTENT_H
#define INKBAND_RASTER_LINE_EXTENT_H

#include <cstdint>

#include "context/context.h"

namespace inkband {

// Narrows the pixel span (start, count) of a line of b-bit pixels to its
// inked part: start becomes the first inked pixel and count the extent up
// to the last one, or count 0 when the span holds no ink. -1 (outputs kept)
// for a null line, b not 1/2/4/8, a negative start or count, or a span
// ending past pixel 32767.
int16_t FindInkExtent(const uint8_t *line, int16_t b, int16_t &start, int16_t &count);

// Turns the inked part of a span into bytes: start becomes the byte of the
// first inked pixel, count the whole bytes after it, and edge[0], edge[1]
// the first and last byte with the pixels outside the extent cleared.
// -1 when FindInkExtent refuses or an argument is missing.
int16_t MaskEdgeBytes(const uint8_t *line, int16_t b, int16_t *start, int16_t *count,
                      uint8_t *edge);

// Whether a plane line is blank or inked, with the first and last non-zero
// byte of the span's bytes; kRefusedSpan for a span the edge masking refuses
// (first and last then hold the bytes found). Never reads outside the
// span's bytes; a negative blank count answers kRefusedSpan without reading.
// Unless `fetched` (the line is already on its way), the bytes behind the
// first inked one are fetched ahead at once.
LineInk LineByteRange(const PlaneLineView &view, int16_t shift, int32_t &first, int32_t &last, bool fetched = false);

// The answer of LineByteRange once first and last hold the first and last
// non-zero byte of the span's bytes: kInked when the span's pixels hold ink,
// kBlank (first and last set to 0) when they do not, kRefusedSpan for a span
// the edge masking refuses. Looks only at pixels of bytes first and last,
// and at whole bytes between them only when those pixels hold none.
// REQUIRES: view.data holds them; leadingBlank and trailingBlank >= 0.
LineInk InkedSpanAnswer(const PlaneLineView &view, int16_t shift, int32_t &first, int32_t &last);

// Top and low k bits of a byte, k = 0..8.
extern const uint8_t kLeadingMask[9];
extern const uint8_t kTrailingMask[9];

}  // namespace inkband

#endif
