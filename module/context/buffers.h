// Buffer nodes, the chunk list, and the operations on them. Chunks point
// into nodes, so a node with handed-out bytes is neither moved nor written
// until the completion empties it.
#ifndef INKBAND_CONTEXT_BUFFERS_H
#define INKBAND_CONTEXT_BUFFERS_H

#include <cstdint>

#include "context/context.h"

namespace inkband {

// Allocates a node record and its zero-filled data block of `size` bytes and
// links it behind `previous`. Null when either allocation fails; then
// nothing stays linked or allocated.
BufferNode *NewNode(BufferNode &previous, int32_t size);

// The first empty node of the chain from `first`; a new 4096-byte node
// behind the last one when none is empty (null when that allocation fails).
BufferNode *TakeEmptyNode(BufferNode &first);

// The band ring. No print-mode entry asks for more than one band node per
// plane today, so every page set-up makes rings of one node; the ring stays
// for entries that may, and the flow is written for rings of any size.
// The node at position index modulo ringSize. REQUIRES: ringSize >= 1.
// A ring of one, every page set-up's, costs no call per line.
BufferNode *WalkRing(BufferNode &first, int32_t index, int16_t ringSize);
inline BufferNode *RingNode(BufferNode &first, int32_t index, int16_t ringSize) {
  return ringSize == 1 ? &first : WalkRing(first, index, ringSize);
}

// A plane's band node for the band being filled.
inline BufferNode &CurrentBandNode(const OutputContext &ctx, PlaneState &plane) {
  return *RingNode(plane.bandBuffer, plane.bandLine.bandIndex, ctx.bandRingSize);
}

// Appends node's bytes as the next chunk. REQUIRES: fewer than 88 chunks.
void AppendChunk(OutputContext &ctx, const BufferNode &node);

// Writes a command into an empty command node and appends it as a chunk.
// REQUIRES: ReserveCommandNodes made room for it, so it cannot fail.
void SendCommand(OutputContext &ctx, const uint8_t *bytes, int32_t length);

// Releases first's data block and every further node of the chain.
void ReleaseChain(BufferNode &first);

// Makes sure the command chain holds at least `count` empty nodes, so that
// `count` commands can be sent without allocating. False when memory runs
// out; the chain is then as it was.
bool ReserveCommandNodes(OutputContext &ctx, int count);

// Releases every command node after the first and empties the first.
void ResetCommandChain(OutputContext &ctx);

// Raster block length, bytes 3 and 4 of a band node's head (low byte first).
inline uint16_t BlockLength(const BufferNode &node) {
  return static_cast<uint16_t>(node.data[3] | (node.data[4] << 8));
}
inline void SetBlockLength(BufferNode &node, uint16_t length) {
  node.data[3] = static_cast<uint8_t>(length & 0xFF);
  node.data[4] = static_cast<uint8_t>(length >> 8);
}
inline int32_t NodeBytes(const BufferNode &node) {
  return static_cast<int32_t>(node.cursor - node.data);
}

// Empties a band or next-band node to the raster block head alone.
void ResetBlock(BufferNode &node);

}  // namespace inkband

#endif
