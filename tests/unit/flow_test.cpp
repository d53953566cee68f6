// Whole jobs through the exports: placement, emission, page end.
#include <gtest/gtest.h>

#include "context/buffers.h"
#include "context_snapshot.h"
#include "job_fixture.h"

namespace inkband {
namespace {

using test::Bytes;
using test::Concat;
using test::Hex;
using test::Job;
using test::KLine;
using test::Line;

const Bytes kEscB = Hex("1B 28 62 01 00 01");
const Bytes kStart = Hex("1B 28 49 01 00 01 1B 28 4A 01 00 08");
const Bytes kSetK = Hex("1B 28 4C 01 00 4B");
const Bytes kSetCmyk = Hex("1B 28 4C 04 00 43 4D 59 4B");
const Bytes kEmptyBlock = Hex("1B 28 46 00 00");

// n blank line records (00 80).
Bytes Blanks(int n) {
  Bytes out(2 * size_t(n), 0x00);
  for (size_t i = 1; i < out.size(); i += 2) out[i] = 0x80;
  return out;
}
Bytes Block(const Bytes &records) {
  return Concat({Hex("1B 28 46"), Bytes{static_cast<uint8_t>(records.size() & 0xFF),
                                        static_cast<uint8_t>(records.size() >> 8)},
                 records});
}
Bytes Skip(int bands) {
  return Bytes{0x1B, 0x28, 0x65, 0x02, 0x00, static_cast<uint8_t>((bands >> 8) & 0x7F),
               static_cast<uint8_t>(bands & 0xFF)};
}
std::string H(const Bytes &b) { return test::ToHex(b); }

// A CMYK line with ink only in the planes given (others null).
Line CmykLine(int32_t number, const Bytes &c, const Bytes &m, const Bytes &y, const Bytes &k) {
  Line line;
  line.number = number;
  line.planes = {c, m, y, k};
  return line;
}

class Flow : public test::HeapTest {};

TEST_F(Flow, FirstLineHandsOutSetUpAndRasterStartAsOneChunk) {
  Job job(test::MakeParams(test::kModeK));
  job.Start();
  EXPECT_EQ(H(Bytes(job.ctx()->commandBuffer.data, job.ctx()->commandBuffer.cursor)), H(kEscB));
  ASSERT_EQ(job.Produce(KLine(0, Hex("12"))), ResultOk);
  ASSERT_EQ(job.list()->count, 1);
  EXPECT_EQ(job.list()->chunks[0].data, job.ctx()->commandBuffer.data);
  EXPECT_EQ(H(job.last()), H(Concat({kEscB, kStart})));
  EXPECT_EQ(job.ctx()->lastStep, LastStep::kSameBand);
  ASSERT_EQ(job.Complete(), ResultOk);
  ASSERT_EQ(job.Produce(KLine(3, Hex("34"))), ResultOk);
  EXPECT_EQ(job.list()->count, 0);
  // Lines 1 and 2 became blank records in front of line 3.
  const BufferNode &node = job.ctx()->planes[0].bandBuffer;
  EXPECT_EQ(H(Bytes(node.data, node.cursor)),
            H(Block(Concat({Hex("00 00 12 80"), Blanks(2), Hex("00 00 34 80")}))));
  ASSERT_EQ(job.Complete(), ResultOk);
  job.FlushOk();
  EXPECT_EQ(H(job.stream()),
            H(Concat({kEscB, kStart, kSetK,
                      Block(Concat({Hex("00 00 12 80"), Blanks(2), Hex("00 00 34 80"), Blanks(4)}))})));
}

TEST_F(Flow, FirstLineInALaterBandOwesSkips) {
  Job job(test::MakeParams(test::kModeK));
  job.Start();
  ASSERT_EQ(job.Produce(KLine(20, Hex("0F"))), ResultOk);
  EXPECT_EQ(job.ctx()->lastStep, LastStep::kFirstInLaterBand);
  EXPECT_EQ(job.ctx()->pendingSkip, 2);
  const BufferNode &node = job.ctx()->planes[0].bandBuffer;
  EXPECT_EQ(H(Bytes(node.data, node.cursor)), H(Block(Concat({Blanks(4), Hex("00 00 0F 80")}))));
  ASSERT_EQ(job.Complete(), ResultOk);
  job.FlushOk();
  EXPECT_EQ(H(job.stream()),
            H(Concat({kEscB, kStart, Skip(2), kSetK, Block(Concat({Blanks(4), Hex("00 00 0F 80"), Blanks(3)}))})));
}

TEST_F(Flow, LineInALaterBandEmitsTheBandAndSkipsTheGap) {
  Job job(test::MakeParams(test::kModeK));
  job.Start();
  job.ProduceOk(KLine(0, Hex("00 12 34")));
  ASSERT_EQ(job.Produce(KLine(40, Hex("56"))), ResultOk);
  EXPECT_EQ(job.ctx()->lastStep, LastStep::kLaterBand);
  ASSERT_EQ(job.list()->count, 3);
  EXPECT_EQ(H(job.last()), H(Concat({kSetK, Block(Concat({Hex("00 00 00 01 12 34 80"), Blanks(7)})), Skip(4)})));
  // The block chunk points into the band node itself.
  EXPECT_EQ(job.list()->chunks[1].data, job.ctx()->planes[0].bandBuffer.data);
  const BufferNode &next = job.ctx()->nextBand[0];
  EXPECT_EQ(H(Bytes(next.data, next.cursor)), H(Block(Hex("00 00 56 80"))));
  ASSERT_EQ(job.Complete(), ResultOk);
  // The completion moved the waiting line into the band node.
  const BufferNode &band = job.ctx()->planes[0].bandBuffer;
  EXPECT_EQ(H(Bytes(band.data, band.cursor)), H(Block(Hex("00 00 56 80"))));
  EXPECT_EQ(H(Bytes(next.data, next.cursor)), H(kEmptyBlock));
  EXPECT_EQ(next.fill, 5);
  EXPECT_EQ(job.ctx()->planes[0].bandLine.bandIndex, 5);
  EXPECT_EQ(job.ctx()->commandBuffer.next, nullptr);
  EXPECT_EQ(job.ctx()->commandBuffer.cursor, job.ctx()->commandBuffer.data);
}

TEST_F(Flow, LargeGapsAreSplitInto15BitSkips) {
  struct Case {
    int32_t gap;
    std::vector<int> skips;
  };
  const Case cases[] = {
      {1, {1}},
      {32767, {32767}},
      {32768, {32767, 1}},
      {65534, {32767, 32767}},
      {65535, {32767, 32767, 1}},
  };
  for (const Case &c : cases) {
    Job job(test::MakeParams(test::kModeK));
    job.Start();
    job.ProduceOk(KLine(0, Hex("11")));
    ASSERT_EQ(job.Produce(KLine((c.gap + 1) * 8, Hex("22"))), ResultOk);
    Bytes expected = Concat({kSetK, Block(Concat({Hex("00 00 11 80"), Blanks(7)}))});
    for (int s : c.skips) expected = Concat({expected, Skip(s)});
    EXPECT_EQ(H(job.last()), H(expected)) << c.gap;
    ASSERT_EQ(job.Complete(), ResultOk);
  }
}

TEST_F(Flow, OwedSkipsOfBlankBandsGoInFrontOfTheNextInkedBand) {
  Job job(test::MakeParams(test::kModeK));
  job.Start();
  for (int n = 0; n < 16; ++n) job.ProduceOk(KLine(n, Hex("00 00")));  // two blank bands
  EXPECT_EQ(H(job.stream()), H(Concat({kEscB, kStart})));
  job.ProduceOk(KLine(16, Hex("30")));
  EXPECT_EQ(job.ctx()->pendingSkip, 2);
  job.FlushOk();
  EXPECT_EQ(H(job.stream()),
            H(Concat({kEscB, kStart, Skip(2), kSetK, Block(Concat({Hex("00 00 30 80"), Blanks(7)}))})));
}

// Lines blank in every plane, however they are blank (no data, zero bytes,
// a span of no pixels, ink outside the span only), between and after inked
// ones: every plane gets its blank records in place and keeps in step, and
// blank bands become skips in front of the next inked band.
TEST_F(Flow, BlankLinesKeepEveryPlaneInStep) {
  Job job(test::MakeParams(test::kModeCmyk));
  job.Start();
  const Bytes zero = Hex("00 00");
  job.ProduceOk(CmykLine(0, Hex("12"), {}, {}, {}));
  job.ProduceOk(CmykLine(1, {}, {}, {}, {}));
  job.ProduceOk(CmykLine(3, zero, zero, zero, zero));
  Line outside = CmykLine(4, Hex("F0"), Hex("0F"), zero, zero);
  outside.pixelCounts = {2, 2, 4, 4};
  outside.leading = {1, 2, 0, 0};  // ink in front of cyan's span; magenta's span holds no pixel
  job.ProduceOk(outside);
  for (int p = 0; p < 4; ++p) {
    const PlaneState &plane = job.ctx()->planes[p];
    EXPECT_EQ(plane.bandLine.lineInBand, 4) << p;
    EXPECT_EQ(plane.bandLine.blank, LineInk::kBlank) << p;
    EXPECT_EQ(BlockLength(plane.bandBuffer), p == 0 ? 4 + 2 * 4 : 2 * 5) << p;
  }
  job.ProduceOk(CmykLine(6, {}, {}, {}, Hex("03")));
  job.ProduceOk(CmykLine(7, zero, {}, {}, zero));
  for (int n = 8; n < 24; ++n) job.ProduceOk(CmykLine(n, zero, zero, zero, zero));  // bands 1 and 2
  EXPECT_EQ(job.ctx()->pendingSkip, 1);
  EXPECT_EQ(job.ctx()->planes[3].bandLine.lineInBand, 7);
  EXPECT_EQ(job.ctx()->planes[3].bandLine.bandIndex, 2);
  job.ProduceOk(CmykLine(26, {}, Hex("40"), {}, {}));
  EXPECT_EQ(job.ctx()->pendingSkip, 2);
  job.FlushOk();
  EXPECT_EQ(H(job.stream()),
            H(Concat({kEscB, kStart, kSetCmyk, Block(Concat({Hex("00 00 12 80"), Blanks(7)})), kEmptyBlock,
                      kEmptyBlock, Block(Concat({Blanks(6), Hex("00 00 03 80"), Blanks(1)})), Skip(2),
                      kEmptyBlock, Block(Concat({Blanks(2), Hex("00 00 40 80"), Blanks(5)})), kEmptyBlock,
                      kEmptyBlock})));
}

TEST_F(Flow, ColourSetsFollowTheInkedPlanes) {
  Job job(test::MakeParams(test::kModeCmyk));
  job.Start();
  // Band 2: black only; band 3: black only again; band 4: cyan only.
  job.ProduceOk(CmykLine(16, {}, {}, {}, Hex("FF")));
  job.ProduceOk(CmykLine(24, {}, {}, {}, Hex("EE")));
  job.ProduceOk(CmykLine(32, Hex("0C"), {}, {}, {}));
  job.FlushOk();
  const Bytes kBand2 = Block(Concat({Hex("00 00 FF 80"), Blanks(7)}));
  const Bytes kBand3 = Block(Concat({Hex("00 00 EE 80"), Blanks(7)}));
  const Bytes kCyan = Block(Concat({Hex("00 00 0C 80"), Blanks(7)}));
  EXPECT_EQ(H(job.stream()), H(Concat({kEscB, kStart, Skip(2), kSetK, kBand2, kBand3, kSetCmyk, kCyan,
                                       kEmptyBlock, kEmptyBlock, kEmptyBlock})));
}

TEST_F(Flow, ThreeAndSixPlaneModesSendOneColourSetPerPage) {
  struct Case {
    test::ModeKeys keys;
    int planes;
    Bytes set;
  };
  const Case cases[] = {
      {test::kModeCmy, 3, Hex("1B 28 4C 03 00 43 4D 59")},
      {test::kModeSix, 6, Hex("1B 28 4C 06 00 43 4D 59 C3 CD D9")},
  };
  for (const Case &c : cases) {
    Job job(test::MakeParams(c.keys));
    job.Start();
    Line line;
    line.planes = {Hex("10"), {}, {}};
    line.number = 0;
    job.ProduceOk(line);
    line.number = 8;
    job.ProduceOk(line);
    job.FlushOk();
    int sets = 0;
    const Bytes &s = job.stream();
    for (size_t i = 0; i + c.set.size() <= s.size(); ++i)
      if (std::equal(c.set.begin(), c.set.end(), s.begin() + static_cast<long>(i))) ++sets;
    EXPECT_EQ(sets, 1);
    // Two bands of one block per plane each.
    int blocks = 0;
    for (size_t i = 0; i + 3 <= s.size(); ++i)
      if (s[i] == 0x1B && s[i + 1] == 0x28 && s[i + 2] == 0x46) ++blocks;
    EXPECT_EQ(blocks, 2 * c.planes);
  }
}

TEST_F(Flow, FlushWithoutLinesSendsTheRasterStartAlone) {
  Job job(test::MakeParams(test::kModeK));
  job.Start();
  ASSERT_EQ(job.Flush(), ResultOk);
  EXPECT_EQ(H(job.last()), H(kStart));
  ASSERT_EQ(job.Complete(), ResultOk);
  EXPECT_EQ(job.ctx()->planes[0].bandBuffer.data, nullptr);
  EXPECT_EQ(job.ctx()->lineWork[0], nullptr);
  // The next page begins afresh with ESC ( b.
  ASSERT_EQ(job.InitPart(), ResultOk);
  EXPECT_EQ(H(Bytes(job.ctx()->commandBuffer.data, job.ctx()->commandBuffer.cursor)), H(kEscB));
  ASSERT_EQ(job.Produce(KLine(0, Hex("01"))), ResultOk);
  EXPECT_EQ(H(job.last()), H(Concat({kEscB, kStart})));
  ASSERT_EQ(job.Complete(), ResultOk);
}

TEST_F(Flow, FlushAfterOnlyBlankLinesSendsNothing) {
  Job job(test::MakeParams(test::kModeK));
  job.Start();
  job.ProduceOk(KLine(3, {}));
  ASSERT_EQ(job.Flush(), ResultOk);
  EXPECT_EQ(job.list()->count, 0);
  ASSERT_EQ(job.Complete(), ResultOk);
  EXPECT_EQ(H(job.stream()), H(Concat({kEscB, kStart})));
}

TEST_F(Flow, FormFeedEmitsOnlyWhenItsCountReachesPastTheBand) {
  struct Case {
    int32_t lines;
    bool emits;
    int32_t bandAfter;
  };
  const Case cases[] = {{100, false, 12}, {103, false, 12}, {104, true, 13}, {-8, false, 12}};
  for (const Case &c : cases) {
    Job job(test::MakeParams(test::kModeK, 64, 1));
    job.Start();
    job.ProduceOk(KLine(97, Hex("40")));  // band 12
    ASSERT_EQ(job.FormFeed(c.lines), ResultOk);
    const Bytes band = Concat({kSetK, Block(Concat({Blanks(1), Hex("00 00 40 80"), Blanks(6)}))});
    EXPECT_EQ(H(job.last()), H(c.emits ? Concat({kStart, Skip(12), band}) : kStart)) << c.lines;
    ASSERT_EQ(job.Complete(), ResultOk);
    EXPECT_EQ(job.ctx()->planes[0].bandLine.bandIndex, c.bandAfter);
    EXPECT_EQ(job.ctx()->callState->state, CallPhase::kContinuousAccepted);
    EXPECT_EQ(job.Produce(KLine(0, Hex("40"))), ResultOutOfSequence);
  }
}

TEST_F(Flow, ContinuousJobOverSeveralSections) {
  Job job(test::MakeParams(test::kModeK, 64, 1));
  job.Start();
  EXPECT_EQ(job.ctx()->callState->state, CallPhase::kInSection);
  job.ProduceOk(KLine(2, Hex("40")));
  job.ProduceOk(KLine(9, Hex("41")));  // band 0 goes out
  ASSERT_EQ(job.FormFeed(16), ResultOk);  // band 1 goes out
  ASSERT_EQ(job.Complete(), ResultOk);
  for (int section = 0; section < 2; ++section) {
    ASSERT_EQ(job.InitPart(), ResultOk);  // restart: no allocation, no command
    EXPECT_EQ(job.ctx()->pendingSkip, 0);
    EXPECT_EQ(job.ctx()->planes[0].bandLine.bandIndex, 0);
    job.ProduceOk(KLine(17, Hex("42")));  // band 2
    ASSERT_EQ(job.FormFeed(24), ResultOk);
    ASSERT_EQ(job.Complete(), ResultOk);
  }
  ASSERT_EQ(job.Flush(), ResultOk);
  EXPECT_EQ(job.list()->count, 0);
  ASSERT_EQ(job.Complete(), ResultOk);
  EXPECT_EQ(job.ctx()->callState->state, CallPhase::kJobFinished);
  EXPECT_EQ(job.ctx()->planes[0].bandBuffer.data, nullptr);
  const Bytes band2 = Block(Concat({Blanks(1), Hex("00 00 42 80"), Blanks(6)}));
  // The colour set in force carries over into later sections.
  EXPECT_EQ(H(job.stream()),
            H(Concat({kEscB, kStart, kSetK, Block(Concat({Blanks(2), Hex("00 00 40 80"), Blanks(5)})), kStart,
                      Block(Concat({Blanks(1), Hex("00 00 41 80"), Blanks(6)})), kStart, Skip(2), band2, kStart,
                      Skip(2), band2})));
  EXPECT_EQ(job.InitTwo(), ResultFailed);
  EXPECT_EQ(job.InitPart(), ResultOutOfSequence);
  EXPECT_EQ(job.Flush(), ResultOutOfSequence);
}

TEST_F(Flow, ContinuousFlushBeforeAnySection) {
  Job job(test::MakeParams(test::kModeK, 64, 1));
  ASSERT_EQ(job.InitTwo(), ResultOk);
  ASSERT_EQ(job.Flush(), ResultOk);
  EXPECT_EQ(H(job.last()), H(Hex("1B 28 49 01 00 01 1B 28 4A 01 00 00 0C")));
  EXPECT_EQ(job.list()->count, 2);
  ASSERT_EQ(job.Complete(), ResultOk);
}

TEST_F(Flow, FormFeedOnlyInContinuousJobs) {
  Job job(test::MakeParams(test::kModeK));
  EXPECT_EQ(job.FormFeed(8), ResultFailed);
  job.Start();
  EXPECT_EQ(job.FormFeed(8), ResultFailed);
  // A continuous table whose context thinks it is ordinary refuses it too.
  Job odd(test::MakeParams(test::kModeK, 64, 1));
  ASSERT_EQ(odd.InitTwo(), ResultOk);
  odd.params().continuousFlag = 0;
  ASSERT_EQ(odd.InitPart(), ResultOk);
  EXPECT_EQ(odd.FormFeed(8), ResultInvalid);
}

// Every refusal below leaves the whole context as it was, and a corrected
// call then succeeds.
class Refusals : public test::HeapTest {};

TEST_F(Refusals, BadLinesChangeNothing) {
  Job job(test::MakeParams(test::kModeCmyk, 16));
  job.Start();
  job.ProduceOk(CmykLine(10, Hex("11"), {}, {}, {}));
  struct Case {
    const char *what;
    Line line;
  };
  Line wide = CmykLine(12, Hex("11 11 11 11 11 11 11 11 11"), {}, {}, {});
  wide.pixelCounts = {17};
  Line negLeading = CmykLine(12, Hex("11"), {}, {}, {});
  negLeading.leading = {-1};
  Line negTrailing = CmykLine(12, Hex("00 11"), Hex("11"), {}, {});
  negTrailing.trailing = {0, -2};
  const Case cases[] = {
      {"negative line", CmykLine(-1, Hex("11"), {}, {}, {})},
      {"repeated line", CmykLine(10, Hex("11"), {}, {}, {})},
      {"earlier line", CmykLine(9, Hex("11"), {}, {}, {})},
      {"earlier band", CmykLine(2, Hex("11"), {}, {}, {})},
      {"wider than the page", wide},
      {"negative leading blank", negLeading},
      {"negative trailing blank", negTrailing},
  };
  const std::string before = test::Snapshot(*job.ctx());
  for (const Case &c : cases) {
    EXPECT_EQ(job.Produce(c.line), ResultInvalid) << c.what;
    EXPECT_EQ(test::Snapshot(*job.ctx()), before) << c.what;
  }
  // A null plane is blank whatever its counts.
  Line nullPlane = CmykLine(12, {}, Hex("22"), {}, {});
  nullPlane.pixelCounts = {-5, 2};
  nullPlane.leading = {-7, 0};
  job.ProduceOk(nullPlane);
}

TEST_F(Refusals, ALineThatWouldOverflowItsBandIsRefused) {
  Job job(test::MakeParams(test::kModeK, 32767));
  job.Start();
  // Incompressible 4-bit lines of 16384 bytes: two fit a band, a third not.
  Bytes dense(16384);
  for (size_t i = 0; i < dense.size(); ++i) dense[i] = static_cast<uint8_t>(i * 7 + 1 + (i & 1));
  Line line = KLine(0, dense);
  line.pixelCounts = {32767};
  job.ProduceOk(line);
  line.number = 1;
  job.ProduceOk(line);
  line.number = 2;
  const std::string before = test::Snapshot(*job.ctx());
  EXPECT_EQ(job.Produce(line), ResultInvalid);
  EXPECT_EQ(test::Snapshot(*job.ctx()), before);
  // The band still takes blank lines, and a dense line in the next band
  // waits in the next-band node.
  job.ProduceOk(KLine(2, Hex("00")));
  line.number = 8;
  job.ProduceOk(line);
  line.number = 9;
  job.ProduceOk(line);
  line.number = 10;
  EXPECT_EQ(job.Produce(line), ResultInvalid);
  job.FlushOk();
}

// n bytes without zeros or two equal neighbours: coded as literals of at
// most 128 bytes, so the line's record takes 2 + n + ceil(n / 128) bytes.
Bytes Incompressible(int32_t n) {
  Bytes out(static_cast<size_t>(n));
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(1 + i % 15);
  return out;
}
int32_t IncompressibleRecord(int32_t n) { return 2 + n + (n + 127) / 128; }

TEST_F(Refusals, ABandMayFillItsBufferToTheLastByte) {
  // Lines 0 and 1 of 16383 bytes, then a line 2 whose record leaves exactly
  // room for the blank records of lines 3 to 7.
  const int32_t wide = 16383;
  const int32_t room = OutputBandBufferSize - 5 - 2 * IncompressibleRecord(wide) - 5 * 2;
  int32_t third = 0;
  while (IncompressibleRecord(third + 1) <= room) ++third;
  ASSERT_EQ(IncompressibleRecord(third), room);
  ASSERT_EQ(IncompressibleRecord(third + 1), room + 1);

  enum class End { kFlush, kLaterBand, kOneByteMore };
  for (End end : {End::kFlush, End::kLaterBand, End::kOneByteMore}) {
    SCOPED_TRACE(static_cast<int>(end));
    Job job(test::MakeParams(test::kModeK, 32767));
    job.Start();
    job.ProduceOk(KLine(0, Incompressible(wide)));
    job.ProduceOk(KLine(1, Incompressible(wide)));
    if (end == End::kOneByteMore) {
      const std::string before = test::Snapshot(*job.ctx());
      EXPECT_EQ(job.Produce(KLine(2, Incompressible(third + 1))), ResultInvalid);
      EXPECT_EQ(test::Snapshot(*job.ctx()), before);
      continue;
    }
    job.ProduceOk(KLine(2, Incompressible(third)));
    // The band goes out padded to its eight records, filling the buffer.
    ASSERT_EQ(end == End::kFlush ? job.Flush() : job.Produce(KLine(8, Hex("11"))), ResultOk);
    ASSERT_EQ(job.list()->count, 2);  // colour set, block
    const OutputChunk &block = job.list()->chunks[1];
    EXPECT_EQ(block.length, uint32_t{OutputBandBufferSize});
    const int32_t length = OutputBandBufferSize - 5;
    EXPECT_EQ(H(Bytes(block.data, block.data + 5)),
              H(Bytes{0x1B, 0x28, 0x46, static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)}));
    EXPECT_EQ(H(Bytes(block.data + block.length - 10, block.data + block.length)), H(Blanks(5)));
    ASSERT_EQ(job.Complete(), ResultOk);
  }
}

// A continuous job's form feed that emits nothing leaves its band's records
// in the node, and the next section writes behind them: a blank line, too,
// must leave room for the blank records of the rest of its band.
TEST_F(Refusals, ABlankLineNeedsRoomForTheRestOfItsBand) {
  const int32_t wide = 16383;
  const int32_t held = 5 + 2 * (IncompressibleRecord(wide) + 2 * 7);  // two sections' bands
  for (int32_t spare : {16, 15}) {
    SCOPED_TRACE(spare);
    // A third section's line whose band leaves `spare` bytes free.
    const int32_t room = OutputBandBufferSize - held - 2 * 7 - spare;
    int32_t third = 0;
    while (IncompressibleRecord(third + 1) <= room) ++third;
    ASSERT_EQ(IncompressibleRecord(third), room);
    Job job(test::MakeParams(test::kModeK, 32767, 1));
    job.Start();
    for (int32_t n : {wide, wide, third}) {
      job.ProduceOk(KLine(0, Incompressible(n)));
      ASSERT_EQ(job.FormFeed(0), ResultOk);
      ASSERT_EQ(job.Complete(), ResultOk);
      ASSERT_EQ(job.InitPart(), ResultOk);
    }
    // Line 2 with its two blank records in front and five behind: 16 bytes.
    const std::string before = test::Snapshot(*job.ctx());
    if (spare == 16) {
      job.ProduceOk(KLine(2, {}));
      EXPECT_EQ(NodeBytes(job.ctx()->planes[0].bandBuffer), OutputBandBufferSize - 10);
    } else {
      EXPECT_EQ(job.Produce(KLine(2, {})), ResultInvalid);
      EXPECT_EQ(job.Produce(KLine(2, Hex("00"))), ResultInvalid);
      EXPECT_EQ(test::Snapshot(*job.ctx()), before);
    }
  }
}

TEST_F(Refusals, SkipsBeyondOneCallsChunksAreRefused) {
  const int32_t maxBands = 80 * 32767;
  struct Case {
    int32_t firstBand;  // band of a first line (case 2)
    int16_t answer;
  };
  const Case cases[] = {{maxBands, ResultOk}, {maxBands + 1, ResultInvalid}};
  for (const Case &c : cases) {
    Job job(test::MakeParams(test::kModeCmyk));
    job.Start();
    const std::string before = test::Snapshot(*job.ctx());
    EXPECT_EQ(job.Produce(CmykLine(c.firstBand * 8, Hex("11"), {}, {}, {})), c.answer);
    if (c.answer != ResultOk) {
      EXPECT_EQ(test::Snapshot(*job.ctx()), before);
      continue;
    }
    ASSERT_EQ(job.Complete(), ResultOk);
    ASSERT_EQ(job.Flush(), ResultOk);
    EXPECT_EQ(job.list()->count, 80 + 1 + 4);  // skips, colour set, blocks
    ASSERT_EQ(job.Complete(), ResultOk);
  }
  // A gap after a band: owed, sent and gap skips count together.
  Job job(test::MakeParams(test::kModeK));
  job.Start();
  job.ProduceOk(KLine(0, Hex("11")));
  EXPECT_EQ(job.Produce(KLine((maxBands + 2) * 8, Hex("11"))), ResultInvalid);
  ASSERT_EQ(job.Produce(KLine((maxBands + 1) * 8, Hex("11"))), ResultOk);
  EXPECT_EQ(job.list()->count, 2 + 80);
  ASSERT_EQ(job.Complete(), ResultOk);
}

// The six-plane mode clears pixels outside the span in the host's lines,
// but only for a line that is taken: a refused one, for any reason found
// after the lines were read, leaves them as they were.
TEST_F(Refusals, ARefusedLineLeavesTheHostsLinesAsTheyWere) {
  Job job(test::MakeParams(test::kModeSix, 16));
  job.Start();
  job.ProduceOk(Line{0, {Hex("11"), {}, {}}, {2}, {}, {}});
  // Ink outside the span in every plane: one pixel in front, one behind.
  Line line{0, {Hex("77 12 34 77"), Hex("71 00 00 17"), Hex("77 77 77 77")}, {8, 8, 8}, {1, 1, 1}, {1, 1, 1}};
  const Bytes cleaned[] = {Hex("07 12 34 70"), Hex("01 00 00 10"), Hex("07 77 77 70")};
  auto expectLines = [&](const char *what, bool clean) {
    for (size_t p = 0; p < 3; ++p)
      EXPECT_EQ(H(job.hostLine(p)), H(clean ? cleaned[p] : line.planes[p])) << what << ", plane " << p;
  };
  line.number = (80 * 32767 + 2) * 8;  // would leave more skips owed than one call carries
  ASSERT_EQ(job.Produce(line), ResultInvalid);
  expectLines("too many skips", false);
  line.number = 16;  // the band of line 0 is sent, with its colour set: a command node
  inkband::testing::HeapFailAt(1);
  ASSERT_EQ(job.Produce(line), ResultNoMemory);
  inkband::testing::HeapFailAt(0);
  expectLines("no memory", false);
  ASSERT_EQ(job.Produce(line), ResultOk);
  expectLines("taken", true);
  ASSERT_EQ(job.Complete(), ResultOk);
  // A line whose span separates into nothing (levels of 8 and more) prints
  // nothing in any plane, and is cleaned all the same.
  job.ProduceOk(Line{17, {Hex("F8"), {}, Hex("89 00")}, {2, 0, 4}, {1, 0, 0}, {}});
  EXPECT_EQ(H(job.hostLine(0)), H(Hex("08")));
  EXPECT_EQ(H(job.hostLine(2)), H(Hex("89 00")));
  for (int p = 0; p < 6; ++p) EXPECT_EQ(job.ctx()->planes[p].bandLine.blank, LineInk::kBlank) << p;
  job.FlushOk();
}

TEST_F(Refusals, PageSetUpRefusals) {
  Job job(test::MakeParams(test::kModeK, -1));
  ASSERT_EQ(job.InitTwo(), ResultOk);
  const int64_t blocks = inkband::testing::HeapLiveBlocks();
  EXPECT_EQ(job.InitPart(), ResultInvalid);
  EXPECT_EQ(inkband::testing::HeapLiveBlocks(), blocks);
  EXPECT_EQ(job.ctx()->callState->state, CallPhase::kJobAccepted);
  job.params().pixelWidth = 0;
  ASSERT_EQ(job.InitPart(), ResultOk);

  // A later section of a continuous job must keep the job's print mode.
  Job cont(test::MakeParams(test::kModeK, 64, 1));
  cont.Start();
  ASSERT_EQ(cont.FormFeed(8), ResultOk);
  ASSERT_EQ(cont.Complete(), ResultOk);
  cont.params().modeKeyB = 10;  // the same entry at another position
  ASSERT_EQ(cont.InitPart(), ResultOk);
  ASSERT_EQ(cont.FormFeed(8), ResultOk);
  ASSERT_EQ(cont.Complete(), ResultOk);
  const std::string before = test::Snapshot(*cont.ctx());
  cont.params() = test::MakeParams(test::kModeCmyk, 64, 1);
  EXPECT_EQ(cont.InitPart(), ResultInvalid);
  EXPECT_EQ(test::Snapshot(*cont.ctx()), before);
}

TEST_F(Refusals, FailedSetUpTakesEverythingBack) {
  Job job(test::MakeParams(test::kModeCmyk, 100));
  ASSERT_EQ(job.InitTwo(), ResultOk);
  const std::string before = test::Snapshot(*job.ctx());
  const int64_t blocks = inkband::testing::HeapLiveBlocks();
  // Four work lines, then band and next-band blocks per plane: 12 in all.
  for (int n = 1; n <= 12; ++n) {
    inkband::testing::HeapFailAt(n);
    EXPECT_EQ(job.InitPart(), ResultNoMemory) << n;
    EXPECT_EQ(test::Snapshot(*job.ctx()), before) << n;
    EXPECT_EQ(inkband::testing::HeapLiveBlocks(), blocks) << n;
  }
  inkband::testing::HeapFailAt(13);
  ASSERT_EQ(job.InitPart(), ResultOk);
  EXPECT_EQ(inkband::testing::HeapLiveBlocks(), blocks + 12);
}

TEST_F(Refusals, OutOfMemoryInProducingCallsChangesNothing) {
  // A colour set with a skip, then a skip after a blank band, then an owed
  // skip with a new colour set at the flush.
  const Line lines[] = {CmykLine(0, {}, {}, {}, Hex("11")), CmykLine(24, {}, {}, {}, Hex("00")),
                        CmykLine(40, Hex("22"), {}, {}, {})};
  Job reference(test::MakeParams(test::kModeCmyk));
  reference.Start();
  for (const Line &line : lines) reference.ProduceOk(line);
  reference.FlushOk();

  Job job(test::MakeParams(test::kModeCmyk));
  job.Start();
  job.ProduceOk(lines[0]);
  // Fail each allocation of the call in turn until it goes through.
  auto untilThrough = [&](auto call) {
    int failures = 0;
    for (int n = 1;; ++n) {
      const std::string before = test::Snapshot(*job.ctx());
      inkband::testing::HeapFailAt(n);
      const int16_t result = call();
      inkband::testing::HeapFailAt(0);
      if (result == ResultOk) return failures;
      EXPECT_EQ(result, ResultNoMemory) << n;
      EXPECT_EQ(test::Snapshot(*job.ctx()), before) << n;
      ++failures;
    }
  };
  EXPECT_EQ(untilThrough([&] { return job.Produce(lines[1]); }), 2);
  ASSERT_EQ(job.Complete(), ResultOk);
  EXPECT_EQ(untilThrough([&] { return job.Produce(lines[2]); }), 0);  // one skip: the first node
  ASSERT_EQ(job.Complete(), ResultOk);
  EXPECT_EQ(untilThrough([&] { return job.Flush(); }), 2);
  ASSERT_EQ(job.Complete(), ResultOk);
  EXPECT_EQ(H(job.stream()), H(reference.stream()));
}

TEST_F(Refusals, NullArgumentsChangeNothing) {
  Job job(test::MakeParams(test::kModeK));
  EXPECT_EQ(OutputInitTwo(job.slot(), nullptr, 554), ResultInvalid);
  EXPECT_EQ(job.ctx()->callState->state, CallPhase::kOpened);
  job.Start();
  OutputChunkList *list = nullptr;
  ProduceRequest request{};
  EXPECT_EQ(OutputInitPart(job.slot(), nullptr), ResultInvalid);
  EXPECT_EQ(OutputProduceThree(job.slot(), nullptr, &list), ResultInvalid);
  EXPECT_EQ(OutputProduceThree(job.slot(), &request, nullptr), ResultInvalid);
  EXPECT_EQ(OutputFlushThree(job.slot(), nullptr), ResultInvalid);
  EXPECT_EQ(OutputFormFeedThree(job.slot(), nullptr, 8), ResultInvalid);
  EXPECT_EQ(job.ctx()->callState->state, CallPhase::kInPage);
  OutputHandle empty = nullptr;
  EXPECT_EQ(OutputCompleteThree(&empty), ResultInvalid);
  EXPECT_EQ(OutputCompleteThree(nullptr), ResultInvalid);
}

}  // namespace
}  // namespace inkband

namespace inkband {
namespace {

class PageSetUp : public test::HeapTest {};

TEST_F(PageSetUp, LeavesEveryPlaneReadyAndTheSetUpCommandWaiting) {
  struct Case {
    test::ModeKeys keys;
    ColorMode colorMode;
    int16_t outPlanes, inPlanes, outShift;
  };
  const Case cases[] = {{test::kModeK, ColorMode::kBlack, 1, 1, 0},
                        {test::kModeCmyk, ColorMode::kCmyk, 4, 4, 0},
                        {test::kModeCmy, ColorMode::kCmy, 3, 3, 0},
                        {test::kModeSix, ColorMode::kSixPlanes, 6, 3, 1}};
  for (const Case &c : cases) {
    Job job(test::MakeParams(c.keys, 1000));
    const int64_t before = inkband::testing::HeapLiveBlocks();
    job.Start();
    const OutputContext &ctx = *job.ctx();
    EXPECT_EQ(inkband::testing::HeapLiveBlocks(), before + 3 * c.outPlanes);
    EXPECT_EQ(ctx.colorMode, c.colorMode);
    EXPECT_EQ(ctx.outPlaneCount, c.outPlanes);
    EXPECT_EQ(ctx.inPlaneCount, c.inPlanes);
    EXPECT_EQ(ctx.linesPerBand, 8);
    EXPECT_EQ(ctx.bandRingSize, 1);
    EXPECT_EQ(H(Bytes(ctx.commandBuffer.data, ctx.commandBuffer.cursor)), H(kEscB));
    EXPECT_EQ(ctx.chunkHolder->list->count, 0);
    for (int p = 0; p < c.inPlanes; ++p) {
      EXPECT_EQ(ctx.planes[p].pixelShift, 1);
      EXPECT_EQ(ctx.planes[p].packFlag, 0);
    }
    for (int p = 0; p < c.outPlanes; ++p) {
      const PlaneState &plane = ctx.planes[p];
      EXPECT_EQ(plane.outShift, c.outShift);
      EXPECT_NE(ctx.lineWork[p], nullptr);
      EXPECT_EQ(H(Bytes(plane.bandBuffer.data, plane.bandBuffer.cursor)), H(kEmptyBlock));
      EXPECT_EQ(plane.bandBuffer.capacity, 0xB000);
      EXPECT_EQ(plane.bandBuffer.fill, 0);
      EXPECT_EQ(H(Bytes(ctx.nextBand[p].data, ctx.nextBand[p].cursor)), H(kEmptyBlock));
      EXPECT_EQ(ctx.nextBand[p].fill, 5);
      for (const LineRecord *r : {&plane.bandLine, &plane.newLine}) {
        EXPECT_EQ(r->lineInBand, -1);
        EXPECT_EQ(r->blank, LineInk::kBlank);
        EXPECT_EQ(r->bandIndex, 0);
        EXPECT_EQ(r->lineNumber, 0);
      }
    }
  }
}

TEST_F(PageSetUp, ColourModeMayChangeFromPageToPage) {
  Job job(test::MakeParams(test::kModeCmyk));
  job.Start();
  job.ProduceOk(CmykLine(0, Hex("10"), {}, {}, Hex("01")));
  job.FlushOk();
  job.params() = test::MakeParams(test::kModeK);
  ASSERT_EQ(job.InitPart(), ResultOk);
  EXPECT_EQ(job.ctx()->outPlaneCount, 1);
  job.ProduceOk(KLine(0, Hex("02")));
  job.FlushOk();
  EXPECT_EQ(H(job.stream()), H(Concat({kEscB, kStart, kSetCmyk, Block(Concat({Hex("00 00 10 80"), Blanks(7)})),
                                       kEmptyBlock, kEmptyBlock, Block(Concat({Hex("00 00 01 80"), Blanks(7)})),
                                       kEscB, kStart, kSetK, Block(Concat({Hex("00 00 02 80"), Blanks(7)}))})));
}

}  // namespace
}  // namespace inkband
