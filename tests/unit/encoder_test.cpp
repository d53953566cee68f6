/*
 * Tests the encoder from the inside out: run codes first, then line records built from them, then
 * the skip and raster start commands. Expected bytes are written out by hand, and random lines are
 * also decoded back and compared with a reference coder. Where a size function exists, its answer
 * must equal the number of bytes the matching writer produced.
 */
#include "encode/line_encoder.h"

#include <gtest/gtest.h>

#include <random>

#include "context/buffers.h"
#include "encode/commands.h"
#include "job_fixture.h"
#include "reference_coder.h"

namespace inkband {
namespace {

using test::Bytes;
using test::Concat;
using test::Hex;

Bytes Repeat(uint8_t b, size_t n) { return Bytes(n, b); }
// Counts up from 00 and down from FF in turn (00 FF 01 FE ...), so neighbours differ for up to 256
// bytes; bytes 255 and 256 would both be 0x80.
Bytes Distinct(size_t n) {
  Bytes out;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(i % 2 == 0 ? i / 2 : 0xFF - i / 2));
  return out;
}

// The codes of every instruction set, which must agree, and their sizes.
Bytes Runs(const Bytes &in) {
  Bytes first;
  for (InstructionSet set : test::SupportedSets()) {
    Bytes out(in.size() * 2 + 8);
    const uint16_t n = EncodeRuns(out.data(), out.data() + out.size(), in.data(), static_cast<int32_t>(in.size()), set);
    out.resize(n);
    EXPECT_EQ(EncodedRunsSize(in.data(), static_cast<int32_t>(in.size()), set), n);
    // Plain has to come first in SupportedSets, because the sets after it are compared with its
    // codes.
    if (set == InstructionSet::Plain) first = out;
    EXPECT_EQ(out, first) << InstructionSetName(set);
  }
  return first;
}

TEST(RunLengthEncoder, WorkedExamples) {
  const Bytes d125 = Distinct(125), d126 = Distinct(126);
  struct Case {
    Bytes in, out;
  };
  // A control byte k of 0 or more announces k + 1 literal bytes; a negative one repeats the next
  // byte 1 - k times, so FF means 2 and 81 means 128. A pair stays inside a literal it follows,
  // but three equal bytes break it. The pair fits behind 125 bytes (127 in all, 7E), while behind
  // 126 it opens a new literal.
  const Case cases[] = {
      {Hex("41 42 43"), Hex("02 41 42 43")},
      {Hex("07 07"), Hex("FF 07")},
      {Hex("11 11 22"), Hex("FF 11 00 22")},
      {Hex("11 22 22"), Hex("02 11 22 22")},
      {Hex("00 00 00 00 05"), Hex("FD 00 00 05")},
      {Hex("01 02 02 03"), Hex("03 01 02 02 03")},
      {Hex("01 02 02 02 03"), Hex("00 01 FE 02 00 03")},
      {Repeat(0xAA, 128), Hex("81 AA")},
      {Concat({Repeat(0xAA, 129), Hex("5B")}), Hex("81 AA 01 AA 5B")},
      {Repeat(0xAA, 257), Hex("81 AA 81 AA 00 AA")},
      {Repeat(0xAA, 300), Hex("81 AA 81 AA D5 AA")},
      {Concat({d125, Hex("EE EE")}), Concat({Hex("7E"), d125, Hex("EE EE")})},
      {Concat({d126, Hex("EE EE")}), Concat({Hex("7D"), d126, Hex("01 EE EE")})},
      // A literal of 128 bytes is closed; the 129th byte opens a new one.
      {Distinct(129), Concat({Hex("7F"), Distinct(128), Hex("00"), Bytes{Distinct(129)[128]}})},
      // A pair after a literal of 127 bytes starts a fresh literal.
      {Concat({Distinct(127), Hex("EE EE")}), Concat({Hex("7E"), Distinct(127), Hex("01 EE EE")})},
      {Bytes{}, Bytes{}},
  };
  for (const Case &c : cases) EXPECT_EQ(test::ToHex(Runs(c.in)), test::ToHex(c.out)) << c.in.size();
}

TEST(RunLengthEncoder, ZeroRuns) {
  struct Case {
    int32_t n;
    const char *out;
  };
  // Runs are cut at 128 zeros, and a single zero left over becomes a literal: 129 gives 81 00,
  // then 00 00. 300 is 128 + 128 + 44, and D5 is -43.
  const Case cases[] = {{1, "00 00"},       {2, "FF 00"},       {3, "FE 00"},
                        {127, "82 00"},     {128, "81 00"},     {129, "81 00 00 00"},
                        {130, "81 00 FF 00"}, {300, "81 00 81 00 D5 00"}};
  for (const Case &c : cases) {
    Bytes out(16);
    out.resize(static_cast<size_t>(EncodeZeroRun(out.data(), c.n)));
    EXPECT_EQ(test::ToHex(out), test::ToHex(Hex(c.out))) << c.n;
    EXPECT_EQ(ZeroRunSize(c.n), static_cast<int32_t>(out.size()));
  }
}

// Decodes codes back to bytes, stopping at a control byte 0x80.
Bytes Decode(const uint8_t *p, const uint8_t *end, const uint8_t **stop) {
  Bytes out;
  while (p < end && *p != 0x80) {
    // Read as signed: 7F is 127 and takes 128 literal bytes, 81 is -127 and repeats 128 times.
    const int k = static_cast<int8_t>(*p++);
    if (k >= 0) {
      out.insert(out.end(), p, p + k + 1);
      p += k + 1;
    } else {
      out.insert(out.end(), static_cast<size_t>(1 - k), *p++);
    }
  }
  *stop = p;
  return out;
}

TEST(RunLengthEncoder, RandomLinesDecodeBackAndStayWithinBound) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    const size_t n = rng() % 700 + 1;
    Bytes in(n);
    const int alphabet = 1 + static_cast<int>(rng() % 4);
    // About a third or more of the bytes are 0x80, so the stop value often occurs as data, and the
    // small alphabet makes runs frequent.
    for (auto &b : in) b = static_cast<uint8_t>(rng() % 3 == 0 ? 0x80 : rng() % alphabet);
    const Bytes out = Runs(in);
    ASSERT_EQ(out, test::ReferenceRuns(in));
    EXPECT_LE(out.size(), n + n / 126 + 1);
    const uint8_t *stop = nullptr;
    EXPECT_EQ(Decode(out.data(), out.data() + out.size(), &stop), in);
    EXPECT_EQ(stop, out.data() + out.size()) << "0x80 appeared as a control byte";
  }
}

class LineRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    block_.assign(256, 0);
    // The cursor starts behind the five-byte head, where the first record goes. The node points
    // into block_, so block_ must have its size before this line.
    node_ = BufferNode{block_.data(), nullptr, block_.data() + 5, 256, 0};
    std::copy(kRasterBlockHead, kRasterBlockHead + 5, block_.begin());
  }
  Bytes Written() const { return Bytes(block_.begin() + 5, block_.begin() + NodeBytes(node_)); }
  Bytes block_;
  BufferNode node_{};
};

TEST_F(LineRecordTest, WorkedExamples) {
  using enum LineInk;
  struct Case {
    Bytes line;
    int32_t first, last;
    LineInk blank;
    Bytes record;
  };
  const Bytes zeros200 = Concat({Bytes(200, 0), Hex("FF")});
  // A record is 00, the zeros in front of first as a zero run, the bytes first to last, then 80.
  // Zeros behind last are dropped, and a blank line is 00 80 whatever its span. For 200 zeros the
  // run is 128 + 72, 81 00 B9 00.
  const Case cases[] = {
      {Hex("00 00 00 41 42 43 00 00"), 3, 5, kInked, Hex("00 FE 00 02 41 42 43 80")},
      {Hex("41 42 43"), 0, 2, kInked, Hex("00 02 41 42 43 80")},
      {zeros200, 200, 200, kInked, Hex("00 81 00 B9 00 00 FF 80")},
      {Hex("41 00 00"), 0, 0, kInked, Hex("00 00 41 80")},
      {Hex("41 42 43"), 0, 2, kBlank, Hex("00 80")},
      // A refused span is coded like an inked line.
      {Hex("00 07"), 1, 1, kRefusedSpan, Hex("00 00 00 00 07 80")},
  };
  for (const Case &c : cases) {
    // Each case needs an empty block again, since EncodeLine appends at the cursor.
    SetUp();
    LineRecord record{c.first, c.last, 0, 0, 0, c.blank};
    EXPECT_EQ(LineRecordSize(record, c.line.data(), InstructionSet::Plain), static_cast<int32_t>(c.record.size()));
    EncodeLine(record, node_, c.line.data(), InstructionSet::Plain);
    EXPECT_EQ(test::ToHex(Written()), test::ToHex(c.record));
    EXPECT_EQ(BlockLength(node_), c.record.size());
  }
}

TEST_F(LineRecordTest, BlockLengthAccumulatesOverRecords) {
  const Bytes line = Hex("00 00 00 41 42 43 00 00");
  LineRecord inked{3, 5, 0, 0, 0, LineInk::kInked};
  LineRecord blank{0, 0, 0, 0, 0, LineInk::kBlank};
  EncodeLine(inked, node_, line.data(), InstructionSet::Plain);
  for (int i = 0; i < 7; ++i) EncodeLine(blank, node_, line.data(), InstructionSet::Plain);
  // The head's length counts the records without the head, low byte first: 8 + 7 * 2 = 22, hence
  // 16 00.
  EXPECT_EQ(test::ToHex(Bytes(block_.begin(), block_.begin() + NodeBytes(node_))),
            test::ToHex(Hex("1B 28 46 16 00 00 FE 00 02 41 42 43 80 00 80 00 80 00 80 00 80 "
                            "00 80 00 80 00 80")));
}

TEST(Commands, SkipAndRasterStartBytes) {
  struct Case {
    int32_t bands;
    const char *bytes;
  };
  // The band count goes out high byte first, unlike a block's length: 300 is 01 2C. 32767 is the
  // largest count tried in one command.
  const Case cases[] = {{300, "1B 28 65 02 00 01 2C"}, {32767, "1B 28 65 02 00 7F FF"}, {1, "1B 28 65 02 00 00 01"}};
  for (const Case &c : cases) {
    Bytes out(7);
    EXPECT_EQ(WriteSkipBytes(out.data(), c.bands), 7);
    EXPECT_EQ(test::ToHex(out), test::ToHex(Hex(c.bytes)));
  }
  Bytes start(12);
  EXPECT_EQ(WriteRasterStartBytes(start.data(), 8), 12);
  EXPECT_EQ(test::ToHex(start), test::ToHex(Hex("1B 28 49 01 00 01 1B 28 4A 01 00 08")));
  EXPECT_EQ(kRasterSkip[5], 0) << "templates are never written";
  // The count is rounded up over commands of 32767 bands: 65535 is 2 * 32767 + 1 and takes three.
  EXPECT_EQ(SkipCommandCount(0), 0);
  EXPECT_EQ(SkipCommandCount(32767), 1);
  EXPECT_EQ(SkipCommandCount(32768), 2);
  EXPECT_EQ(SkipCommandCount(65535), 3);
}

}  // namespace
}  // namespace inkband
