// The byte format of the job fuzzer's input, shared by the harness that
// reads it and the corpus generator that writes seeds in it.
//
// Header: a record selector (below 0xF0: one of the supported print-mode
// records, by index modulo their count; otherwise six raw key bytes follow),
// a flag byte (kFlag*), and two bytes of pixel width. Then one step after
// another, each an op byte (ranges kOp*) and its arguments, until the input
// ends. A missing byte reads as 0.
#ifndef INKBAND_FUZZ_JOB_INPUT_H
#define INKBAND_FUZZ_JOB_INPUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "config/job_params.h"
#include <inkband/output_api.h>
#include "mode_keys.h"

namespace inkband::fuzz {

// Flag byte of the header.
constexpr uint8_t kFlagContinuous = 0x01;   // continuousFlag 1
constexpr uint8_t kFlagOrdinaryTwo = 0x02;  // continuousFlag 2 (an ordinary job) instead of 0
constexpr uint8_t kFlagBadVersion = 0x04;   // the first OutputInitTwo gives version 553
constexpr uint8_t kFlagFailures = 0x18;     // both bits: allocation failures are injected
constexpr uint8_t kFlagNegativeWidth = 0x20;

// Op byte ranges.
constexpr uint8_t kOpNatural = 0;       // 0..159: the call the host would make next
constexpr uint8_t kOpExport = 160;      // 160..219: export (op - 160) % 6, whatever the state
constexpr uint8_t kOpNullArg = 220;     // 220..231: a working export with a null argument
constexpr uint8_t kOpLegacy = 232;      // 232..239: an earlier-generation export
constexpr uint8_t kOpOtherRecord = 240;  // 240..247: OutputInitPart with another record
constexpr uint8_t kOpFormFeedAt = 248;  // 248..251: OutputFormFeedThree with a raw line count
constexpr uint8_t kOpClose = 252;       // 252..255: OutputClose, then a few calls on the empty slot

// Exports by their number in the kOpExport range.
enum ExportIndex : uint8_t { kInitTwo, kInitPart, kProduce, kComplete, kFlush, kFormFeed };

// Line-number selector of a produce (first argument byte).
constexpr uint8_t kLineStep = 0;      // 0..127: last + 1 + op % 8
constexpr uint8_t kLineBands = 128;   // 128..175: last + 1 + 8 * byte
constexpr uint8_t kLineGap = 176;     // 176..191: last + 1 + 8 * (u16 + 32767 * (byte % 4))
constexpr uint8_t kLineRaw = 192;     // 192..199: a raw 32-bit number
constexpr uint8_t kLineFar = 200;     // 200..207: beyond 26 x 32767 bands
constexpr uint8_t kLineBack = 208;    // 208..231: last - byte % 8
constexpr uint8_t kLineNegative = 232;  // 232..255: -1 - byte

// Reads the input; every byte past the end reads as 0.
class ByteReader {
 public:
  ByteReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  size_t left() const { return empty() ? 0 : size_ - pos_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : (++pos_, uint8_t{0}); }
  uint16_t U16() {
    const uint16_t low = Byte();
    return static_cast<uint16_t>(low | Byte() << 8);
  }
  uint32_t U32() {
    const uint32_t low = U16();
    return low | static_cast<uint32_t>(U16()) << 16;
  }
  const uint8_t *Take(size_t n) {  // n bytes in place, or null if fewer are left
    if (left() < n) return nullptr;
    const uint8_t *p = data_ + pos_;
    pos_ += n;
    return p;
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

// The key values of each axis of the print-mode table, in coordinate order.
inline constexpr int16_t kModeCodes[16] = {0, 28, 16, 27, 7, 8, 42, 50, 51, 54, 72, 70, 71, 63, 68, 160};
inline constexpr int16_t kKeyE[3] = {0, 1, 2};
inline constexpr int16_t kKeyD[2] = {0, 1};
inline constexpr int16_t kKeyC[2] = {2, 4};
inline constexpr int16_t kKeyA[3] = {2, 0, 1};
inline constexpr int16_t kKeyB[4] = {15, 10, 5, 0};

using Keys = test::ModeKeys;

// Every supported key combination, in table order.
inline const std::vector<Keys> &SupportedKeys() {
  static const std::vector<Keys> keys = [] {
    std::vector<Keys> out;
    for (int16_t a : kModeCodes)
      for (int16_t e : kKeyE)
        for (int16_t d : kKeyD)
          for (int16_t c : kKeyC)
            for (int16_t ka : kKeyA)
              for (int16_t b : kKeyB) {
                const Keys k{a, ka, b, c, d, e};
                if (LookUpPrintModeId(test::MakeParams(k, 0)) != 0) out.push_back(k);
              }
    return out;
  }();
  return keys;
}

// A raw key byte as a key value: mostly small numbers, 0x7F for 160.
inline int16_t RawKey(uint8_t byte) { return byte == 0x7F ? int16_t{160} : static_cast<int16_t>(static_cast<int8_t>(byte)); }

// Reads a record selector: a supported record, or six raw keys.
inline Keys ReadKeys(ByteReader &in) {
  const uint8_t selector = in.Byte();
  if (selector < 0xF0) return SupportedKeys()[selector % SupportedKeys().size()];
  Keys k{};
  k.modeCode = RawKey(in.Byte());
  k.keyE = RawKey(in.Byte());
  k.keyD = RawKey(in.Byte());
  k.keyC = RawKey(in.Byte());
  k.keyA = RawKey(in.Byte());
  k.keyB = RawKey(in.Byte());
  return k;
}

// Pixel width from the header, by the top two bits of the word: a narrow
// page (0..299), a medium one (0..4095), or a wide one (16384..32767); with
// kFlagNegativeWidth a negative one.
inline int16_t ReadWidth(ByteReader &in, uint8_t flags) {
  const uint16_t raw = in.U16();
  if (flags & kFlagNegativeWidth) return static_cast<int16_t>(-1 - raw % 1000);
  if ((raw & 0xC000) == 0xC000) return static_cast<int16_t>(raw & 0x7FFF);
  if (raw & 0x8000) return static_cast<int16_t>(raw % 4096);
  return static_cast<int16_t>(raw % 300);
}

}  // namespace inkband::fuzz

#endif
