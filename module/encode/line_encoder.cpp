#include "encode/line_encoder.h"

#include <cstring>

#include "context/buffers.h"
#include "encode/commands.h"

namespace inkband {
namespace {

// One pass of the coder. With kWrite false it only counts, so the caller can
// check that a record fits before anything is written.
template <bool kWrite>
int32_t CodeRuns(uint8_t *dest, const uint8_t *in, int32_t n) {
  int32_t out = 0;
  int32_t literal = -1;  // position of the open literal's control byte
  int32_t literalControl = 0;
  auto put = [&](uint8_t byte) {
    if constexpr (kWrite) dest[out] = byte;
    ++out;
  };
  auto setControl = [&](int32_t value) {
    literalControl = value;
    if constexpr (kWrite) dest[literal] = static_cast<uint8_t>(value);
  };
  int32_t i = 0;
  while (i < n) {
    const uint8_t b = in[i];
    int32_t r = 1;
    while (i + r < n && in[i + r] == b) ++r;
    i += r;
    if (literal >= 0) {
      if (r == 1) {
        setControl(literalControl + 1);
        put(b);
        if (literalControl == 127) literal = -1;
        continue;
      }
      if (r == 2) {
        if (literalControl <= 124) {
          setControl(literalControl + 2);
          put(b);
          put(b);
        } else {
          literal = out;
          put(0x01);
          literalControl = 1;
          put(b);
          put(b);
        }
        continue;
      }
      literal = -1;
    }
    while (r > 128) {
      put(0x81);
      put(b);
      r -= 128;
    }
    if (r >= 2) {
      put(static_cast<uint8_t>(1 - r));
      put(b);
    } else {
      literal = out;
      literalControl = 0;
      put(0x00);
      put(b);
    }
  }
  return out;
}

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

uint16_t EncodeRuns(uint8_t *dest, const uint8_t *in, int32_t n) {
  return static_cast<uint16_t>(CodeRuns<true>(dest, in, n));
}

int32_t EncodedRunsSize(const uint8_t *in, int32_t n) { return CodeRuns<false>(nullptr, in, n); }

void WriteBlankRecord(BufferNode &node) {
  std::memcpy(node.cursor, kBlankRecord, sizeof kBlankRecord);
  node.cursor += sizeof kBlankRecord;
  AddToBlockLength(node, sizeof kBlankRecord);
}

void EncodeLine(const LineRecord &record, BufferNode &node, const uint8_t *lineData) {
  if (record.blank == 1) {
    WriteBlankRecord(node);
    return;
  }
  uint8_t *const start = node.cursor;
  uint8_t *p = start;
  *p++ = 0x00;
  if (record.firstByte != 0) p += EncodeZeroRun(p, record.firstByte);
  p += EncodeRuns(p, lineData + record.firstByte, record.lastByte - record.firstByte + 1);
  *p++ = 0x80;
  node.cursor = p;
  AddToBlockLength(node, static_cast<int32_t>(p - start));
}

int32_t LineRecordSize(const LineRecord &record, const uint8_t *lineData) {
  if (record.blank == 1) return 2;
  return 2 + ZeroRunSize(record.firstByte) +
         EncodedRunsSize(lineData + record.firstByte, record.lastByte - record.firstByte + 1);
}

}  // namespace inkband
