// The run-length coder: one pass that writes or only counts, so a record's
// size is known before it is written; 0x80 is never a control byte, so it
// can end the record.
#include "encode/line_encoder.h"

#include <bit>
#include <cstring>

#include "context/buffers.h"
#include "encode/commands.h"

namespace inkband {
namespace {

// Length of the run of equal bytes that starts at in[i], eight bytes a step
// once it is longer than one.
inline int32_t RunLength(const uint8_t *in, int32_t i, int32_t n) {
  const uint8_t b = in[i];
  int32_t j = i + 1;
  if (j >= n || in[j] != b) return 1;
  const uint64_t pattern = 0x0101010101010101ull * b;
  for (; j + 8 <= n; j += 8) {
    uint64_t word;
    std::memcpy(&word, in + j, sizeof word);
    const uint64_t differ = word ^ pattern;
    if (differ != 0) {
      const int first = std::endian::native == std::endian::little ? std::countr_zero(differ)
                                                                   : std::countl_zero(differ);
      return j + first / 8 - i;
    }
  }
  while (j < n && in[j] == b) ++j;
  return j - i;
}

// One pass of the coder. With kWrite false it only counts, so the caller can
// check that a record fits before anything is written. The open literal's
// control byte is written once, when the literal closes.
template <bool kWrite>
int32_t CodeRuns(uint8_t *dest, const uint8_t *in, int32_t n) {
  int32_t out = 0;
  int32_t literal = -1;  // position of the open literal's control byte
  int32_t control = 0;   // its value: the literal's length less one
  auto put = [&](uint8_t byte) {
    if constexpr (kWrite) dest[out] = byte;
    ++out;
  };
  auto close = [&] {
    if constexpr (kWrite) dest[literal] = static_cast<uint8_t>(control);
    literal = -1;
  };
  int32_t i = 0;
  while (i < n) {
    const uint8_t b = in[i];
    int32_t r = RunLength(in, i, n);
    i += r;
    if (literal >= 0) {
      if (r == 1) {
        ++control;
        put(b);
        if (control == 127) close();
        continue;
      }
      if (r == 2) {
        if (control <= 124) {
          control += 2;
        } else {
          close();
          literal = out;
          control = 1;
          put(0);
        }
        put(b);
        put(b);
        continue;
      }
      close();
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
      control = 0;
      put(0);
      put(b);
    }
  }
  if (literal >= 0) close();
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
  if (record.blank == LineInk::kBlank) {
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
  if (record.blank == LineInk::kBlank) return 2;
  return 2 + ZeroRunSize(record.firstByte) +
         EncodedRunsSize(lineData + record.firstByte, record.lastByte - record.firstByte + 1);
}

}  // namespace inkband
