// Taking a request's plane lines in: views, optional ternary packing, the
// inked byte range and the line's position. Every input plane's newLine
// record and lineView describe the same raster line afterwards.
#ifndef INKBAND_RASTER_PLANE_INTAKE_H
#define INKBAND_RASTER_PLANE_INTAKE_H

#include <array>
#include <cstdint>

#include "context/context.h"

namespace inkband {

// Ternary packing. No entry of the print-mode table selects it today (every
// packSelector is 1, so PackRule answers 0); it stays for entries that may.
constexpr std::array<uint8_t, 1024> BuildTernaryPackTable() {
  std::array<uint8_t, 1024> table{};
  for (int i = 0; i < 1024; ++i) {
    int value = 0;
    bool valid = true;
    for (int k = 4; k >= 0; --k) {
      const int pixel = (i >> (2 * k)) & 3;
      if (pixel == 3) valid = false;
      value = value * 3 + pixel;
    }
    table[static_cast<size_t>(i)] = valid ? static_cast<uint8_t>(value) : 0;
  }
  return table;
}

// Base-3 value of five 2-bit pixels (0 when one of them is 3), indexed by
// their ten bits, the first pixel most significant.
inline constexpr std::array<uint8_t, 1024> TernaryPackTable = BuildTernaryPackTable();

// Packs the first n bytes of buffer, read as 2-bit pixels, five pixels to a
// byte, in place; answers the bytes written, (4n + 4) / 5.
uint16_t PackTernary(uint8_t *buffer, uint16_t n);

// Sets the line-number fields of a record for a raster line.
void SetLinePosition(LineRecord &record, int32_t lineNumber, int16_t linesPerBand);

// Asks the processor to start reading each input plane's next line, where
// hosts usually put it: as far from this request's line as this one is from
// the last request's. Only for planes whose line just taken in is inked:
// their next line is searched from both ends and coded, while blank lines
// are only read forwards, which the processor fetches ahead by itself. Only
// a hint, which never faults; the work on an inked line then waits less for
// memory. Where the plane's last line had few equal neighbours (noise, grainy
// pictures), the next one is left to the coder (ctx.nextLineAt), which
// fetches it literal by literal as it copies this one: a whole line asked
// for at once stalls that coder, the fastest per byte, until most of it has
// arrived (measured: noise pages code a tenth faster so; other pages slower).
void PrefetchNextLines(OutputContext &ctx, const ProduceRequest &request);

// Points every input plane's view at the host's line and fills its newLine
// record (colour modes 1 to 3). Where packFlag is 1 the line is packed into
// the plane's work line, and the view points there; the host's line is left
// as it is.
void TakePlaneLines(OutputContext &ctx, const ProduceRequest &request);

// Writes the packed lines of TakePlaneLines into the host's lines, packed
// in place as the host expects: called once the produce is sure to succeed,
// so a refused one leaves the host's lines as they were.
void StorePackedLines(const OutputContext &ctx, const ProduceRequest &request);

}  // namespace inkband

#endif
