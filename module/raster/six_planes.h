// Colour mode 4: three multi-level input planes separated into six. Output
// plane j takes input plane j % 3 and is written into its own work line; the
// host's line is only cleared outside its span.
#ifndef INKBAND_RASTER_SIX_PLANES_H
#define INKBAND_RASTER_SIX_PLANES_H

#include <cstdint>

#include "context/context.h"

namespace inkband {

// Output values of tone levels 0..7: table A for output planes 0..2, table
// B for planes 3..5.
inline constexpr uint8_t LevelTableA[8] = {0x00, 0x01, 0x03, 0x05, 0x07, 0x09, 0x0B, 0x0C};
inline constexpr uint8_t LevelTableB[8] = {0x00, 0x02, 0x04, 0x06, 0x08, 0x0A, 0x0B, 0x0D};

// Separates each input line, its span's pixels alone, into the work lines
// of its two output planes in one pass, and fills their newLine records.
// Leaves the host's lines as they are.
// REQUIRES: lineView[j].data points at lineWork[j]; input and output pixels
// are 4 bits wide (the page set-up refuses other depths in this mode).
void SeparateSixPlanes(OutputContext &ctx, const ProduceRequest &request);

// Clears, in the host's lines, every pixel outside the span within the bytes
// that were separated: called once the produce that separated them is sure
// to succeed, so a refused one leaves the host's lines as they were.
void CleanSixPlaneLines(const OutputContext &ctx, const ProduceRequest &request);

}  // namespace inkband

#endif
