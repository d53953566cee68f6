// Placing produced lines into bands. Between a produce and its completion
// the band node holds the band being filled (padded to a full band when the
// line starts a later one) and the next-band node the line that waits for
// the completion to move it; everything is checked before either is written.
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

// The band after the last one a call emits when the band being filled is
// followed by band `next`: the ring holds bandRingSize bands, and `next`
// itself is not finished.
int32_t EmitLimit(const OutputContext &ctx, int32_t next);

// Emits the bands from the one being filled up to limit - 1. The band
// indexes stay; the completion moves them past the emitted bands.
void EmitBandsBelow(OutputContext &ctx, int32_t limit);

// Writes blank records into node until record.lineInBand reaches upTo.
void PadBandLines(BufferNode &node, LineRecord &record, int32_t upTo);

// Bytes PadBandLines would write.
constexpr int32_t PadBytes(int32_t lineInBand, int32_t upTo) {
  return lineInBand < upTo ? 2 * (upTo - lineInBand) : 0;
}

}  // namespace inkband

#endif
