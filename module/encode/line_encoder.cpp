// Line records: the zero run in front, the line's codes (run_coder.cpp),
// the closing 80; a record's size is known before it is written, and 0x80
// is never a control byte, so it can end the record.
#include "encode/line_encoder.h"

#include <cstring>

#include "context/buffers.h"
#include "encode/commands.h"

namespace inkband {
namespace {

void AddToBlockLength(BufferNode &node, int32_t size) {
  SetBlockLength(node, static_cast<uint16_t>(BlockLength(node) + size));
}

}  // namespace

int32_t EncodeZeroRun(uint8_t *dest, int32_t n) {
  int32_t out = 0;
  while (n > 128) {
    dest[out++] = 0x81;
    dest[out++] = 0x00;
    n -= 128;
  }
  dest[out++] = static_cast<uint8_t>(1 - n);
  dest[out++] = 0x00;
  return out;
}

void WriteBlankRecord(BufferNode &node) {
  std::memcpy(node.cursor, kBlankRecord, sizeof kBlankRecord);
  node.cursor += sizeof kBlankRecord;
  AddToBlockLength(node, sizeof kBlankRecord);
}

void EncodeLine(const LineRecord &record, BufferNode &node, const uint8_t *lineData, InstructionSet set,
                LookAhead *ahead) {
  if (record.blank == LineInk::kBlank) {
    WriteBlankRecord(node);
    return;
  }
  uint8_t *const start = node.cursor;
  uint8_t *p = start;
  *p++ = 0x00;
  if (record.firstByte != 0) p += EncodeZeroRun(p, record.firstByte);
  // Room for the closing 80 behind the codes.
  uint8_t *const end = node.data + node.capacity - 1;
  p += EncodeRuns(p, end, lineData + record.firstByte, record.lastByte - record.firstByte + 1, set, ahead);
  *p++ = 0x80;
  node.cursor = p;
  AddToBlockLength(node, static_cast<int32_t>(p - start));
}

int32_t LineRecordSize(const LineRecord &record, const uint8_t *lineData, InstructionSet set) {
  if (record.blank == LineInk::kBlank) return 2;
  return 2 + ZeroRunSize(record.firstByte) +
         EncodedRunsSize(lineData + record.firstByte, record.lastByte - record.firstByte + 1, set);
}

}  // namespace inkband
