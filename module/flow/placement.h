// Placing produced lines into bands.
#ifndef INKBAND_FLOW_PLACEMENT_H
#define INKBAND_FLOW_PLACEMENT_H

#include <cstdint>

#include "context/context.h"

namespace inkband {

// Skip commands one call may owe in all: the chunk array's 88 entries less
// the raster start, a colour set and six blocks.
constexpr int32_t kMaxSkipCommands = OutputMaxChunks - 8;

// OutputProduceThree's work after the frame's order check. Every refusal
// (ResultInvalid, ResultNoMemory) comes before anything changes.
int16_t ProduceLine(OutputContext &ctx, const ProduceRequest &request);

// Writes blank records into node until record.lineInBand reaches upTo.
void PadBandLines(BufferNode &node, LineRecord &record, int32_t upTo);

// Bytes PadBandLines would write.
constexpr int32_t PadBytes(int32_t lineInBand, int32_t upTo) {
  return lineInBand < upTo ? 2 * (upTo - lineInBand) : 0;
}

}  // namespace inkband

#endif
