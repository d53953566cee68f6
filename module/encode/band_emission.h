// Emitting a finished band: owed skips, colour set, one block per plane.
// Emission only appends chunks and resets the blocks of planes without ink;
// the band indexes are the caller's, and the completion clears the nodes.
#ifndef INKBAND_ENCODE_BAND_EMISSION_H
#define INKBAND_ENCODE_BAND_EMISSION_H

#include <cstdint>

#include "context/context.h"

namespace inkband {

// Colour-set selector of a band from its planes' block lengths.
ColorSet BandSelector(const OutputContext &ctx, const int32_t *blockLengths);

// Command nodes EmitBand will fill for a band with this selector.
int32_t EmissionCommands(const OutputContext &ctx, ColorSet selector);

// Emits band `band` from every plane's ring node for it. A band without ink
// is only counted in pendingSkip.
// REQUIRES: every plane's records of the band are complete; command nodes
// reserved for EmissionCommands, and room in the chunk array for them and
// one block per plane.
void EmitBand(OutputContext &ctx, int32_t band);

// Sends raster skips for `bands` >= 1 blank bands, 32767 at most a command.
void SendSkips(OutputContext &ctx, int32_t bands);

// ESC ( e for 1..32767 bands at node.cursor.
void WriteSkip(BufferNode &node, int32_t bands);

// ESC ( I and ESC ( J at node.cursor.
void WriteRasterStart(const OutputContext &ctx, BufferNode &node);

// Sends the raster start as a command node of its own.
void SendRasterStart(OutputContext &ctx);

}  // namespace inkband

#endif
