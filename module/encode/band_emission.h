// Emitting a finished band: owed skips, colour set, one block per plane.
#ifndef INKBAND_ENCODE_BAND_EMISSION_H
#define INKBAND_ENCODE_BAND_EMISSION_H

#include <cstdint>

#include "context/context.h"

namespace inkband {

// Colour-set selector of a band from its planes' block lengths: 0 no ink,
// 1 only the black plane inked, 4 any other plane inked.
int16_t BandSelector(const OutputContext &ctx, const int32_t *blockLengths);

// Command nodes EmitBand will fill for a band with this selector.
int32_t EmissionCommands(const OutputContext &ctx, int16_t selector);

// Chunks EmitBand will append for a band with this selector.
int32_t EmissionChunks(const OutputContext &ctx, int16_t selector);

// Emits the band at which the planes' bandLine.bandIndex stand. A band
// without ink is only counted in pendingSkip.
// REQUIRES: every plane's records are complete; command nodes and chunk
// entries reserved for EmissionCommands / EmissionChunks.
void EmitBand(OutputContext &ctx);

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
