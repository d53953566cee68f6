// The job context and its records, and the named values of their state
// fields. Every field of a job lives here; the module has no other writable
// state, so contexts on different threads share nothing they write.
#ifndef INKBAND_CONTEXT_CONTEXT_H
#define INKBAND_CONTEXT_CONTEXT_H

#include <cstdint>

#include "context/instruction_set.h"
#include "interface/output_api.h"

namespace inkband {

constexpr int kMaxPlanes = 6;
constexpr int32_t kCommandNodeSize = 4096;
constexpr int32_t kBandNodeSize = OutputBandBufferSize;
constexpr int32_t kBlockHeadSize = 5;

// Call states of the two call-order tables (ordinary 1 to 7, continuous 9
// to 19). The numbers are the tables' own.
enum class CallPhase : int16_t {
  kOpened = 1,                // context opened, job not yet accepted
  kJobAccepted = 2,           // no page set up (also after a page's flush completed)
  kInPage = 3,                // page set up, no line awaiting completion
  kLineProduced = 4,          // a line awaits OutputCompleteThree
  kPageFlushed = 7,           // the page's flush awaits OutputCompleteThree
  kContinuousOpened = 9,      // switched to the continuous table, job not yet accepted
  kContinuousAccepted = 10,   // job accepted, no section set up (also after a form feed completed)
  kInSection = 11,            // section set up, no line awaiting completion
  kSectionLineProduced = 12,  // a line awaits OutputCompleteThree
  kSectionFormFed = 15,       // the section's form feed awaits OutputCompleteThree
  kJobFlushed = 16,           // the job's flush awaits OutputCompleteThree
  kJobFinished = 19,          // only OutputClose remains useful
};

// Which call-order table is in force.
enum class CallTable : int16_t { kOrdinary = 0, kContinuous = 1 };

// What the last produce, flush or form feed left for OutputCompleteThree.
// 1 to 3 are the placement cases of a produced line.
enum class LastStep : int16_t {
  kNone = 0,              // a full page set-up; nothing to complete
  kSameBand = 1,          // the line joined the band being filled
  kFirstInLaterBand = 2,  // the first line of a page or section, in a later band than band 0
  kLaterBand = 3,         // the line starts a later band; the filled band was emitted
  kFlush = 4,
  kFormFeed = 5,
};

// Whether the page's raster start has been handed out.
enum class HeaderState : int16_t { kPending = 0, kSent = 2 };

// Colour mode of a print-mode entry; it fixes the planes.
enum class ColorMode : int16_t {
  kUnsupported = 0,
  kBlack = 1,      // K
  kCmyk = 2,       // C M Y K
  kCmy = 3,        // C M Y
  kSixPlanes = 4,  // three input planes, each separated into two output planes
};

// Colour-set selector of a band: which planes it prints.
enum class ColorSet : int16_t {
  kNone = 0,   // no plane has ink (also: no colour set sent since the set-up)
  kBlack = 1,  // only the black plane has ink
  kColor = 4,  // some other plane has ink: every plane of the colour mode
};

// LineRecord.blank.
enum class LineInk : int16_t {
  kRefusedSpan = -1,  // the edge masking refused the span; coded like an inked line
  kInked = 0,
  kBlank = 1,  // nothing to print
};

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
  LineInk blank;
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
  CallPhase state;
  CallTable selector;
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
  inkband::LastStep lastStep;
  inkband::HeaderState headerState;
  inkband::ColorSet lastColorSet;  // selector of the last band sent
  int16_t continuous;
  int32_t formFeedLines;
  int32_t pendingSkip;
  inkband::ColorMode colorMode;
  int16_t outPlaneCount;
  int16_t inPlaneCount;
  inkband::CallState *callState;
  uint8_t *lineWork[inkband::kMaxPlanes];
  // Kept by the full page set-up so later calls can check what they get:
  int16_t pixelWidth;    // pixels per line of the page
  int16_t printModeId;   // distinct print-mode entry the buffers were sized for
  // The vector code for this context's lines, chosen when it is opened.
  inkband::InstructionSet instructionSet;
  // Each input plane's line of the last produce, to guess where the next one
  // lies (a hint only: it changes no output).
  uintptr_t lastLineAt[inkband::kMaxPlanes];
  // Each input plane's next line as guessed, for the coder to fetch while it
  // codes this one (null: fetched already, or no guess), and whether its
  // last inked line had few equal neighbours: then the coder fetches the
  // next line itself, and tries the new line 128 bytes at a time first.
  const uint8_t *nextLineAt[inkband::kMaxPlanes];
  bool sparseLine[inkband::kMaxPlanes];
};

namespace inkband {

// The initial line record of every plane at a page set-up.
constexpr LineRecord kInitialLine = {0, 0, -1, 0, 0, LineInk::kBlank};

// The plane buffers of a full set-up are in place (a continuous job keeps
// them from section to section).
inline bool HoldsPlaneBuffers(const OutputContext &ctx) {
  return ctx.outPlaneCount > 0 && ctx.planes[0].bandBuffer.data != nullptr;
}

}  // namespace inkband

#endif
