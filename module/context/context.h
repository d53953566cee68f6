// The job context and its records. Every field of a job lives here; the
// module has no other writable state.
#ifndef INKBAND_CONTEXT_CONTEXT_H
#define INKBAND_CONTEXT_CONTEXT_H

#include <cstdint>

#include "interface/output_api.h"

namespace inkband {

constexpr int kMaxPlanes = 6;
constexpr int32_t kCommandNodeSize = 4096;
constexpr int32_t kBandNodeSize = OutputBandBufferSize;
constexpr int32_t kBlockHeadSize = 5;

// A chainable byte buffer. It holds the bytes from data up to cursor.
struct BufferNode {
  uint8_t *data;
  BufferNode *next;
  uint8_t *cursor;
  int32_t capacity;
  int32_t fill;  // saved byte count; used by the next-band nodes only
};

struct LineRecord {
  int32_t firstByte;
  int32_t lastByte;
  int16_t lineInBand;
  int32_t lineNumber;
  int32_t bandIndex;
  int16_t blank;  // 1 nothing to print; 0 inked; -1 a span the extent refused
};

struct PlaneState {
  BufferNode bandBuffer;
  LineRecord bandLine;  // the band being filled; lineInBand = last line placed
  LineRecord newLine;   // the line taken in by the current produce
  int16_t pixelShift;
  int16_t outShift;
  int16_t packFlag;
};

// The current line of a plane as the encoder reads it. pixelCount is wider
// than the host's 16 bits: a separated six-plane line of 32765 pixels or
// more counts 32768.
struct PlaneLineView {
  uint8_t *data;
  int32_t pixelCount;
  int16_t leadingBlank;
  int16_t trailingBlank;
};

struct ChunkHolder {
  OutputChunkList *list;
  OutputChunk *array;  // OutputMaxChunks entries
};

struct CallState {
  int16_t state;
  int16_t selector;  // 0 ordinary table, otherwise continuous
};

}  // namespace inkband

struct OutputContext {
  inkband::ChunkHolder *chunkHolder;
  int16_t bandRingSize;
  inkband::PlaneState planes[inkband::kMaxPlanes];
  inkband::BufferNode nextBand[inkband::kMaxPlanes];
  inkband::BufferNode commandBuffer;
  inkband::PlaneLineView lineView[inkband::kMaxPlanes];
  int16_t linesPerBand;
  int16_t lastStep;  // 1..3 placement case, 4 flush, 5 form feed
  int16_t headerState;
  int16_t lastColorSet;
  int16_t continuous;
  int32_t formFeedLines;
  int32_t pendingSkip;
  int16_t colorMode;
  int16_t outPlaneCount;
  int16_t inPlaneCount;
  inkband::CallState *callState;
  uint8_t *lineWork[inkband::kMaxPlanes];
  // Kept by the full page set-up so later calls can check what they get:
  int16_t pixelWidth;    // pixels per line of the page
  int16_t printModeId;   // distinct print-mode entry the buffers were sized for
};

namespace inkband {

// The initial line record of every plane at a page set-up.
constexpr LineRecord kInitialLine = {0, 0, -1, 0, 0, 1};

// The plane buffers of a full set-up are in place (a continuous job keeps
// them from section to section).
inline bool HoldsPlaneBuffers(const OutputContext &ctx) {
  return ctx.outPlaneCount > 0 && ctx.planes[0].bandBuffer.data != nullptr;
}

}  // namespace inkband

#endif
