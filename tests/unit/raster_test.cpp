/*
 * Checks how one host plane line becomes the line to be coded: the search for inked spans and
 * bytes, ternary packing, the intake of each plane and the separation into six planes. The intake
 * tests describe a line in a ProduceRequest, take it, then read lineView, lineWork and each
 * plane's newLine record. Taking or separating must leave the host's bytes alone; a later step,
 * StorePackedLines or CleanSixPlaneLines, is the one that writes them.
 */
#include <gtest/gtest.h>

#include <random>

#include "config/page_setup.h"
#include "context/lifecycle.h"
#include "flow/placement.h"
#include "job_fixture.h"
#include "raster/line_extent.h"
#include "raster/plane_intake.h"
#include "raster/six_planes.h"
#include "reference_coder.h"

namespace inkband {
namespace {

using test::Bytes;
using test::Hex;

TEST(LineExtent, FindInkExtentAndMaskEdgeBytesExamples) {
  struct Case {
    int16_t b;
    Bytes line;
    int16_t start, count;
    int16_t inkStart, inkCount;
    int16_t byteStart, byteCount;
    uint8_t edge0, edge1;
  };
  // Trace 00 3C 00 80 at 1 bit: ink runs from pixel 10 to pixel 24, so 15 pixels; the edge bytes
  // are 1 and 3, and byteCount counts only the byte between them. A byteCount of 0 fits two
  // adjacent bytes as well as a single one, as the first two rows show; there the second edge byte
  // tells them apart.
  const Case cases[] = {
      {4, Hex("0F F0 00"), 0, 6, 1, 2, 0, 0, 0x0F, 0xF0},
      {4, Hex("F3"), 0, 1, 0, 1, 0, 0, 0xF0, 0x00},
      {2, Hex("1B"), 1, 2, 1, 2, 0, 0, 0x18, 0x00},
      {1, Hex("00 3C 00 80"), 0, 32, 10, 15, 1, 1, 0x3C, 0x80},
      {1, Hex("00 3C 00 C0"), 0, 26, 10, 16, 1, 1, 0x3C, 0xC0},
      {1, Hex("00 00"), 0, 16, 0, 0, 0, 0, 0x00, 0x00},
      {1, Hex("FF"), 5, 0, 5, 0, 0, 0, 0x00, 0x00},
  };
  for (const Case &c : cases) {
    int16_t start = c.start, count = c.count;
    EXPECT_EQ(FindInkExtent(c.line.data(), c.b, start, count), 0);
    EXPECT_EQ(start, c.inkStart);
    EXPECT_EQ(count, c.inkCount);
    // FindInkExtent has narrowed start and count in place, so MaskEdgeBytes gets the row's own
    // span again.
    start = c.start;
    count = c.count;
    uint8_t edge[2] = {0xAA, 0xAA};
    EXPECT_EQ(MaskEdgeBytes(c.line.data(), c.b, &start, &count, edge), 0);
    EXPECT_EQ(start, c.byteStart);
    EXPECT_EQ(count, c.byteCount);
    EXPECT_EQ(edge[0], c.edge0);
    EXPECT_EQ(edge[1], c.edge1);
  }
}

TEST(LineExtent, Refusals) {
  const Bytes line(8, 0xFF);
  struct Case {
    const uint8_t *line;
    int16_t b, start, count, answer;
  };
  // The span's end must fit an int16_t: 30000 + 2768 = 32768 is refused, while 30000 + 2767 is
  // accepted below. An empty span is accepted even past the eight bytes, since it covers no pixel.
  const Case cases[] = {
      {line.data(), 3, 0, 4, -1}, {line.data(), 0, 0, 4, -1},     {line.data(), 5, 0, 4, -1},
      {line.data(), 16, 0, 4, -1}, {nullptr, 1, 0, 4, -1},         {line.data(), 1, -1, 4, -1},
      {line.data(), 1, 0, -1, -1}, {line.data(), 1, 30000, 2768, -1}, {line.data(), 1, 30000, 0, 0},
      {line.data(), 1, 32767, 0, 0},
  };
  for (const Case &c : cases) {
    int16_t start = c.start, count = c.count;
    EXPECT_EQ(FindInkExtent(c.line, c.b, start, count), c.answer) << c.b << " " << c.start << " " << c.count;
    if (c.answer < 0) {
      EXPECT_EQ(start, c.start);
      EXPECT_EQ(count, c.count);
    }
  }
  // An accepted span near the top: its bytes are only read within the span.
  Bytes wide(32767 / 8 + 1, 0);
  // Byte 4095 starts at pixel 32760, and 0x02 sets its seventh bit, pixel 32766, the last one in
  // the span.
  wide.back() = 0x02;
  int16_t start = 30000, count = 2767;
  EXPECT_EQ(FindInkExtent(wide.data(), 1, start, count), 0);
  EXPECT_EQ(start, 32766);
  EXPECT_EQ(count, 1);
  uint8_t edge[2];
  int16_t s = 0, n = 4;
  EXPECT_EQ(MaskEdgeBytes(line.data(), 1, &s, &n, nullptr), -1);
  EXPECT_EQ(MaskEdgeBytes(line.data(), 3, &s, &n, edge), -1);
  // The array starts uninitialised, so this holds only if a refusal writes a 0 to it; the span
  // stays as passed.
  EXPECT_EQ(edge[0], 0);
  EXPECT_EQ(s, 0);
}

// An empty line is passed as null, because data() of an empty vector need not be null. The view
// borrows the bytes, so they must outlive it.
PlaneLineView View(Bytes &bytes, int32_t count, int16_t leading, int16_t trailing) {
  return PlaneLineView{bytes.empty() ? nullptr : bytes.data(), count, leading, trailing};
}

TEST(LineExtent, LineByteRangeExamples) {
  using enum LineInk;
  struct Case {
    Bytes bytes;
    int16_t shift;
    int32_t count;
    int16_t leading, trailing;
    LineInk answer;
    int32_t first, last;
  };
  // A byte holds 1 << shift pixels. In the third and fourth rows, two trailing blanks end the span
  // in byte (8 - 2 - 1) >> 1 = 2, so the ink in byte 3 drops out and last falls from 3 to 1. Where
  // the leading blanks reach past the span's end, an inked byte is refused and a zero byte is
  // blank.
  const Case cases[] = {
      {Hex("E0 00"), 3, 16, 3, 0, kBlank, 0, 0},
      {Hex("E1 00"), 3, 16, 3, 0, kInked, 0, 0},
      {Hex("00 0F 00 30"), 1, 8, 0, 0, kInked, 1, 3},
      {Hex("00 0F 00 30"), 1, 8, 0, 2, kInked, 1, 1},
      {Hex("10"), 3, 4, 3, 2, kRefusedSpan, 0, 0},
      {Hex("00"), 3, 4, 3, 2, kBlank, 0, 0},
      {Hex("00 00 38 00"), 3, 32, 0, 0, kInked, 2, 2},
      {Hex("00 0F F0 00"), 1, 8, 0, 0, kInked, 1, 2},
      {Hex("C0 00"), 2, 8, 1, 0, kBlank, 0, 0},
      // Ink only outside the span in the first byte, a whole inked byte last;
      // ink only outside the span in both edge bytes.
      {Hex("F0 00 30"), 1, 6, 1, 0, kInked, 0, 2},
      {Hex("F0 0F"), 1, 4, 1, 1, kBlank, 0, 0},
      {Hex("FF FF"), 1, 4, 4, 0, kBlank, 0, 0},         // leading == count: blank
      {Bytes{}, 1, 4, 0, 0, kBlank, 0, 0},              // no data
      {Hex("FF"), 1, 1, -1, 0, kRefusedSpan, 0, 0},    // negative counts are refused unread
      {Hex("FF"), 1, 1, 0, -2, kRefusedSpan, 0, 0},
      // A span ending at pixel 0: empty byte range.
      {Hex("FF"), 1, 1, 0, 1, kBlank, 0, 0},
  };
  for (Case c : cases) {
    // No row expects 99, so blank and refused lines must set both to 0.
    int32_t first = 99, last = 99;
    EXPECT_EQ(LineByteRange(View(c.bytes, c.count, c.leading, c.trailing), c.shift, first, last), c.answer)
        << test::ToHex(c.bytes) << " lb " << c.leading << " tb " << c.trailing;
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
  }
}

TEST(TernaryPacking, Table) {
  // The index holds five 2-bit pixels and the value reads them as base-3 digits: 0x01A is 0, 0, 1,
  // 2, 2, so 9 + 6 + 2 = 17. Five twos give the largest value, 242; a pixel of 3 is no base-3
  // digit, and its group gives 0.
  EXPECT_EQ(TernaryPackTable[0x01A], 17);
  EXPECT_EQ(TernaryPackTable[0x2AA], 242);
  EXPECT_EQ(TernaryPackTable[0x003], 0);
  int largest = 0;
  for (uint8_t v : TernaryPackTable) largest = v > largest ? v : largest;
  EXPECT_EQ(largest, 242);
}

TEST(TernaryPacking, PackInPlace) {
  struct Case {
    Bytes in;
    uint16_t answer;
    Bytes out;
  };
  // 06 90 holds pixels 0 0 1 2 2 1 0 0: the first five give 17 (0x11), and the rest, filled up
  // with zeros, give 81 (0x51). Twenty pixels fit four bytes, so the fifth byte keeps its old
  // value.
  const Case cases[] = {
      {Hex("06 90"), 2, Hex("11 51")},
      {Hex("AA AA AA AA AA"), 4, Hex("F2 F2 F2 F2 AA")},
      {Hex("FF 00"), 2, Hex("00 00")},
  };
  for (Case c : cases) {
    EXPECT_EQ(PackTernary(c.in.data(), static_cast<uint16_t>(c.in.size())), c.answer);
    EXPECT_EQ(test::ToHex(c.in), test::ToHex(c.out));
  }
}

// A made-up entry whose one 2-bit, three-level plane is packed.
PrintModeEntry PackedEntry() {
  PrintModeEntry entry{};
  entry.planeSpec[0] = {3, 2};
  entry.colorMode = ColorMode::kBlack;
  entry.linesPerBand = 8;
  entry.packSelector = 2;
  return entry;
}

// A context set up for a made-up print-mode entry, for paths the shipped
// table never selects.
class EntryContext : public test::HeapTest {
 protected:
  void SetUpEntry(const PrintModeEntry &entry, int16_t width) {
    ctx_ = CreateContext();
    ASSERT_NE(ctx_, nullptr);
    ASSERT_EQ(FullSetUp(*ctx_, entry, 0, width, 0), ResultOk);
  }
  void TearDown() override {
    if (ctx_ != nullptr) DestroyContext(ctx_);
    test::HeapTest::TearDown();
  }
  OutputContext *ctx_ = nullptr;
};

TEST_F(EntryContext, PackingThroughTheIntake) {
  SetUpEntry(PackedEntry(), 16);
  EXPECT_EQ(ctx_->planes[0].packFlag, 1);
  EXPECT_EQ(ctx_->planes[0].pixelShift, 2);
  // At four pixels per byte the blanks hide 55 and the last byte, which leaves 06 90. Packing
  // still starts at pixel 0, with the leading pixels as zeros: 0 0 0 0 0 gives 00, 0 1 2 2 1 gives
  // 27 + 18 + 6 + 1 = 52 (0x34), and the last 0 0 gives 00.
  Bytes line = Hex("55 06 90 00");
  ProduceRequest request{};
  request.lineNumber = 9;
  request.plane[0] = {line.data(), 16, 4, 4, {}};
  TakePlaneLines(*ctx_, request);
  EXPECT_EQ(test::ToHex(line), test::ToHex(Hex("55 06 90 00"))) << "packing wrote the host's line";
  StorePackedLines(*ctx_, request);
  EXPECT_EQ(test::ToHex(line), test::ToHex(Hex("00 34 00 00")));
  const PlaneLineView &view = ctx_->lineView[0];
  EXPECT_EQ(view.data, ctx_->lineWork[0]);
  EXPECT_EQ(test::ToHex(Bytes(view.data, view.data + 2)), test::ToHex(Hex("00 34")));
  // The trailing pixels leave the count, 16 - 4 = 12, but the leading ones stay in it, since they
  // were packed as zeros.
  EXPECT_EQ(view.pixelCount, 12);
  EXPECT_EQ(view.leadingBlank, 4);
  EXPECT_EQ(view.trailingBlank, 0);
  const LineRecord &record = ctx_->planes[0].newLine;
  EXPECT_EQ(record.blank, LineInk::kInked);
  EXPECT_EQ(record.firstByte, 1);
  EXPECT_EQ(record.lastByte, 1);
  EXPECT_EQ(record.lineInBand, 1);
  EXPECT_EQ(record.bandIndex, 1);
}

TEST_F(EntryContext, PackingNeverWritesPastTheHostsBytes) {
  SetUpEntry(PackedEntry(), 16);
  // A span that ends in front of its leading blank pixels: the host holds
  // ((16 - 8 - 1) >> 2) + 1 = 2 bytes, the leading blank names 3.
  Bytes line = Hex("AA AA EE");
  ProduceRequest request{};
  request.plane[0] = {line.data(), 16, 12, 8, {}};
  TakePlaneLines(*ctx_, request);
  StorePackedLines(*ctx_, request);
  EXPECT_EQ(line[2], 0xEE);
}

TEST_F(EntryContext, ARefusedPackedLineLeavesTheHostsLineAsItWas) {
  SetUpEntry(PackedEntry(), 16);
  Bytes line = Hex("55 06 90 00");
  ProduceRequest request{};
  request.lineNumber = (80 * 32767 + 1) * 8;  // more skips owed than one call carries
  request.plane[0] = {line.data(), 16, 4, 4, {}};
  EXPECT_EQ(ProduceLine(*ctx_, request), ResultInvalid);
  EXPECT_EQ(test::ToHex(line), test::ToHex(Hex("55 06 90 00")));
  // The same bytes go in again: they must still be unpacked, and the refusal must leave the
  // context able to take a line.
  request.lineNumber = 9;
  EXPECT_EQ(ProduceLine(*ctx_, request), ResultOk);
  EXPECT_EQ(test::ToHex(line), test::ToHex(Hex("00 34 00 00")));
}

TEST(PlaneIntake, RecordsOfEveryPlane) {
  OutputContext ctx{};
  ctx.inPlaneCount = 2;
  ctx.linesPerBand = 8;
  ctx.planes[0].pixelShift = 1;
  ctx.planes[1].pixelShift = 1;
  Bytes inked = Hex("00 0F F0 00"), ignored = Hex("FF FF");
  ProduceRequest request{};
  request.lineNumber = 23;
  request.plane[0] = {inked.data(), 8, 0, 0, {}};
  request.plane[1] = {ignored.data(), 4, 4, 0, {}};
  TakePlaneLines(ctx, request);
  const LineRecord &a = ctx.planes[0].newLine;
  EXPECT_EQ(a.blank, LineInk::kInked);
  EXPECT_EQ(a.firstByte, 1);
  EXPECT_EQ(a.lastByte, 2);
  EXPECT_EQ(a.lineInBand, 7);
  EXPECT_EQ(a.bandIndex, 2);
  EXPECT_EQ(a.lineNumber, 23);
  const LineRecord &b = ctx.planes[1].newLine;
  EXPECT_EQ(b.blank, LineInk::kBlank);
  EXPECT_EQ(b.lineInBand, 7);
  // Null data is a blank plane whatever its counts: the -3 that would refuse a line with bytes is
  // not held against it. The band position is still recorded, 17 = 2 * 8 + 1.
  request.plane[1] = {nullptr, 100, -3, 7, {}};
  request.lineNumber = 17;
  TakePlaneLines(ctx, request);
  EXPECT_EQ(ctx.planes[1].newLine.blank, LineInk::kBlank);
  EXPECT_EQ(ctx.planes[1].newLine.lineInBand, 1);
  EXPECT_EQ(ctx.planes[1].newLine.bandIndex, 2);
}

// Six-plane separation through a real page set-up of the six-plane mode.
class SixPlanes : public test::HeapTest {
 protected:
  void SetUp() override {
    test::HeapTest::SetUp();
    ctx_ = CreateContext();
    ASSERT_NE(ctx_, nullptr);
    // The widest page an int16_t allows, so that the work lines hold any count the tests pass.
    ASSERT_EQ(FullSetUp(*ctx_, kDistinctModes[7], 7, 32767, 0), ResultOk);
  }
  void TearDown() override {
    DestroyContext(ctx_);
    test::HeapTest::TearDown();
  }
  // Separates one line given for input plane 0 (planes 1, 2 blank), which
  // must leave it as it is, then cleans it as an accepted produce does.
  void Separate(Bytes &line, int16_t count, int16_t leading = 0, int16_t trailing = 0) {
    ProduceRequest request{};
    request.lineNumber = 3;
    request.plane[0] = {line.data(), count, leading, trailing, {}};
    for (int j = 0; j < 6; ++j) ctx_->lineView[j].data = ctx_->lineWork[j];
    const Bytes before = line;
    SeparateSixPlanes(*ctx_, request);
    EXPECT_EQ(line, before) << "separating wrote the host's line";
    CleanSixPlaneLines(*ctx_, request);
  }
  Bytes Out(int j, size_t n) const { return Bytes(ctx_->lineWork[j], ctx_->lineWork[j] + n); }
  OutputContext *ctx_ = nullptr;
};

TEST_F(SixPlanes, WorkedExamples) {
  using enum LineInk;
  struct Case {
    Bytes in;
    int16_t count, leading, trailing;
    Bytes hostAfter, a, b;
    LineInk blank;
    int32_t first, last, viewCount;
  };
  // Each pixel goes through both level tables: 71 gives C1 in output plane 0 and D2 in plane 3,
  // and levels from 8 up print nothing. An odd count adds a zero byte, so 5 pixels become 4 bytes
  // and a view of 8. In 57 12 93 the 9 separates to 0, so lastByte is 1, while cleaning zeroes
  // only the 5 and the 3 outside the span.
  const Case cases[] = {
      {Hex("71"), 2, 0, 0, Hex("71"), Hex("C1"), Hex("D2"), kInked, 0, 0, 2},
      {Hex("12 34 56 70"), 8, 0, 0, Hex("12 34 56 70"), Hex("13 57 9B C0"), Hex("24 68 AB D0"), kInked, 0, 3, 8},
      {Hex("00 89 F8"), 6, 0, 0, Hex("00 89 F8"), Hex("00 00 00"), Hex("00 00 00"), kBlank, 0, 0, 6},
      {Hex("12 34 50"), 5, 0, 0, Hex("12 34 50"), Hex("13 57 90 00"), Hex("24 68 A0 00"), kInked, 0, 2, 8},
      {Hex("57 12 93"), 6, 1, 1, Hex("07 12 90"), Hex("0C 13 00"), Hex("0D 24 00"), kInked, 0, 1, 6},
      // No pixel outside the span is separated, even with no ink inside it.
      {Hex("70 00 07"), 6, 2, 1, Hex("00 00 00"), Hex("00 00 00"), Hex("00 00 00"), kBlank, 0, 0, 6},
      {Hex("77 10 77"), 6, 1, 1, Hex("07 10 70"), Hex("0C 10 C0"), Hex("0D 20 D0"), kInked, 0, 2, 6},
  };
  for (Case c : cases) {
    SCOPED_TRACE(test::ToHex(c.in));
    Separate(c.in, c.count, c.leading, c.trailing);
    EXPECT_EQ(test::ToHex(c.in), test::ToHex(c.hostAfter));
    EXPECT_EQ(test::ToHex(Out(0, c.a.size())), test::ToHex(c.a));
    EXPECT_EQ(test::ToHex(Out(3, c.b.size())), test::ToHex(c.b));
    for (int j : {0, 3}) {
      EXPECT_EQ(ctx_->planes[j].newLine.blank, c.blank);
      EXPECT_EQ(ctx_->planes[j].newLine.firstByte, c.first);
      EXPECT_EQ(ctx_->planes[j].newLine.lastByte, c.last);
      EXPECT_EQ(ctx_->lineView[j].pixelCount, c.viewCount);
      EXPECT_EQ(ctx_->planes[j].newLine.lineInBand, 3);
    }
    for (int j : {1, 2, 4, 5}) EXPECT_EQ(ctx_->planes[j].newLine.blank, LineInk::kBlank);
  }
}

TEST_F(SixPlanes, EveryInstructionSetSeparatesAlike) {
  std::mt19937 rng(3);
  for (int round = 0; round < 3000; ++round) {
    const int16_t count = static_cast<int16_t>(1 + rng() % 700);
    // Each side has blanks in at most about a third of the rounds, and leading stays below count -
    // trailing, so a span holds at least one pixel.
    const int16_t trailing = static_cast<int16_t>(rng() % 3 ? 0 : rng() % count);
    const int16_t leading = static_cast<int16_t>(rng() % 3 ? 0 : rng() % (count - trailing));
    Bytes line((count + 1) / 2);
    for (auto &b : line) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
    // The separated lines pixel by pixel, the span's pixels alone: the bytes
    // up to the span's last pixel, and one more zero for an odd count.
    const int32_t n = ((count - trailing - 1) >> 1) + 1, m = n + count % 2;
    Bytes expected;
    for (const uint8_t *table : {LevelTableA, LevelTableB}) {
      for (int32_t t = 0; t < 2 * m; t += 2) {
        uint8_t out = 0;
        for (int32_t u = t; u < t + 2; ++u) {
          const bool inSpan = u >= leading && u < count - trailing;
          const int v = inSpan ? (line[static_cast<size_t>(u / 2)] >> (u % 2 ? 0 : 4)) & 0x0F : 0;
          out = static_cast<uint8_t>(out << 4 | (v < 8 ? table[v] & 0x0F : 0));
        }
        expected.push_back(out);
      }
    }
    std::vector<Bytes> outputs;
    std::vector<std::string> records;
    for (InstructionSet set : test::SupportedSets()) {
      ctx_->instructionSet = set;
      // Separate cleans the line it gets, so each set starts from a fresh copy.
      Bytes copy = line;
      Separate(copy, count, leading, trailing);
      Bytes out;
      std::string record;
      for (int j : {0, 3}) {
        const PlaneLineView &view = ctx_->lineView[j];
        out.insert(out.end(), view.data, view.data + view.pixelCount / 2);
        const LineRecord &r = ctx_->planes[j].newLine;
        record += std::to_string(static_cast<int>(r.blank)) + "," + std::to_string(r.firstByte) + "," +
                  std::to_string(r.lastByte) + ";";
      }
      out.insert(out.end(), copy.begin(), copy.end());
      outputs.push_back(out);
      records.push_back(record);
    }
    // The plain set comes first and is held to the pixel-by-pixel answer; the wider sets are then
    // held to the plain one.
    ASSERT_EQ(test::ToHex(Bytes(outputs[0].begin(), outputs[0].begin() + expected.size())), test::ToHex(expected));
    for (size_t k = 1; k < outputs.size(); ++k) {
      ASSERT_EQ(test::ToHex(outputs[k]), test::ToHex(outputs[0])) << InstructionSetName(test::SupportedSets()[k]);
      ASSERT_EQ(records[k], records[0]) << InstructionSetName(test::SupportedSets()[k]);
    }
  }
}

TEST_F(SixPlanes, WidestLinesKeepTheirInk) {
  // Odd counts are padded by a whole byte: 32767 pixels make 16384 + 1 bytes, a view of 32770
  // pixels, past the int16_t range.
  for (int16_t count : {32764, 32765, 32766, 32767}) {
    Bytes line((count + 1) / 2, 0);
    line.back() = count % 2 == 0 ? 0x11 : 0x10;
    Separate(line, count);
    const LineRecord &record = ctx_->planes[0].newLine;
    EXPECT_NE(record.blank, LineInk::kBlank) << count;
    EXPECT_EQ(record.firstByte, (count + 1) / 2 - 1) << count;
    EXPECT_EQ(record.lastByte, (count + 1) / 2 - 1) << count;
  }
}

TEST_F(SixPlanes, NegativeSpanClearsOnlyTheHostsBytes) {
  // 10 pixels, 8 leading and 4 trailing blank: the host holds 3 bytes.
  Bytes line = Hex("77 77 77 EE");
  Separate(line, 10, 8, 4);
  // Eight leading pixels would take four bytes; the clearing must stop at the third.
  EXPECT_EQ(test::ToHex(line), test::ToHex(Hex("00 00 00 EE")));
  EXPECT_EQ(ctx_->planes[0].newLine.blank, LineInk::kBlank);
}

TEST(WorkLines, SizeByWidthAndDepth) {
  EXPECT_EQ(WorkLineSize(1000, 1), 501);
  EXPECT_EQ(WorkLineSize(4961, 1), 2482);
  // At 4 bits a pixel the width is rounded up to whole bytes and one byte is added: 16384 + 1 =
  // 16385, just what the padded widest line takes. Width 0 still gets the added byte.
  EXPECT_EQ(WorkLineSize(32767, 1), (32767 * 4 + 7) / 8 + 1);
  EXPECT_EQ(WorkLineSize(0, 1), 1);
  EXPECT_EQ(WorkLineSize(9, 3), 3);
}

}  // namespace
}  // namespace inkband
