// Run-length coding of raster lines into line records. A record is
// appended at the node's cursor and its size added to the node's block
// length in the same step, so the head always counts the records behind it.
#ifndef INKBAND_ENCODE_LINE_ENCODER_H
#define INKBAND_ENCODE_LINE_ENCODER_H

#include <cstdint>

#include "context/context.h"
#include "encode/run_coder.h"

namespace inkband {

// Codes n >= 1 zero bytes at dest; answers the bytes written.
int32_t EncodeZeroRun(uint8_t *dest, int32_t n);

constexpr int32_t ZeroRunSize(int32_t n) { return n <= 0 ? 0 : 2 * ((n + 127) / 128); }

// Appends the record of one plane line at node.cursor and adds its size to
// the node's block length, coding with the vector code of `set`. `ahead`
// goes to EncodeRuns, which codes from the line's firstByte on: its `next`
// is the next line's byte there. A blank line leaves it as it is.
// REQUIRES: the record fits behind the cursor.
void EncodeLine(const LineRecord &record, BufferNode &node, const uint8_t *lineData, InstructionSet set,
                LookAhead *ahead = nullptr);

// Bytes EncodeLine would append for the same line.
int32_t LineRecordSize(const LineRecord &record, const uint8_t *lineData, InstructionSet set);

// An upper bound of LineRecordSize that reads no line byte: the codes of n
// bytes never take more than n + n / 126 + 1 bytes.
constexpr int32_t LineRecordBound(const LineRecord &record) {
  if (record.blank == LineInk::kBlank) return 2;
  const int32_t n = record.lastByte - record.firstByte + 1;
  return 2 + ZeroRunSize(record.firstByte) + n + n / 126 + 1;
}

// Appends the blank record 00 80 and adds 2 to the block length.
void WriteBlankRecord(BufferNode &node);

}  // namespace inkband

#endif
