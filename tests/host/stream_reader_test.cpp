/*
 * Builds command streams byte by byte and checks what DecodeStream and StreamTally make of them.
 * Small helpers produce single commands, raster blocks and line records, and Cat joins them, so a
 * test can work out each offset and line number from the lengths of the parts. The tests go from
 * well-formed pages and run-length codes through colour sets, sections and page hand-over to
 * faults and damaged input. A fault does not discard earlier results: the decoded stream still
 * holds the commands and pages read before it.
 */
#include <inkband/host/stream_reader.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace inkband::host {
namespace {

using Bytes = std::vector<uint8_t>;

// Joins the parts without separators, so the offset of a part is the sum of the lengths before it.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Frames a parameter as ESC, '(', a letter and a two-byte length, low byte first. Command('L',
// {'K'}) gives 1B 28 4C 01 00 4B, so a command takes five bytes more than its parameter. The
// length field limits a parameter to 65535 bytes.
Bytes Command(uint8_t letter, const Bytes &param) {
  // Sized at once: GCC 12 at -O2 with _FORTIFY_SOURCE takes an insert into the
  // five head bytes for a copy past them (-Warray-bounds).
  Bytes bytes(5 + param.size());
  bytes[0] = 0x1B;
  bytes[1] = 0x28;
  bytes[2] = letter;
  bytes[3] = static_cast<uint8_t>(param.size() & 0xFF);
  bytes[4] = static_cast<uint8_t>(param.size() >> 8);
  std::ranges::copy(param, bytes.begin() + 5);
  return bytes;
}

// The constants here are initialised at start-up in the order they stand, so one built from
// others, as kHead is from kPageSetup and kSetK, has to stay below them.
const Bytes kPageSetup = Command('b', {0x01});
// Two commands of six bytes each, which the decoder reports as one RasterStart command of 12
// bytes. The second carries the number of lines per band.
Bytes RasterStart(uint8_t lines = 8) { return Cat({Command('I', {0x01}), Command('J', {lines})}); }
// The band count goes high byte first, the opposite of the length in the command head: Skip(300)
// carries 01 2C.
Bytes Skip(int bands) { return Command('e', {static_cast<uint8_t>(bands >> 8), static_cast<uint8_t>(bands)}); }
const Bytes kSetK = Command('L', {'K'});
// The letters give the order of the blocks within a band: with this set each band takes four
// blocks, C first and K last.
const Bytes kSetCmyk = Command('L', {'C', 'M', 'Y', 'K'});
// The last three letters are C, M and Y with the high bit set: 'C' is 0x43, and 0x43 | 0x80 is
// 0xC3.
const Bytes kSetSix = Command('L', {'C', 'M', 'Y', 0xC3, 0xCD, 0xD9});
// A record starts with 00 and ends with 80; with nothing between them the line is blank.
const Bytes kBlank = {0x00, 0x80};
// A block with no records at all still takes its plane's turn in the band, so the next block
// belongs to the next letter.
const Bytes kEmptyBlock = Command('F', {});

// A raster block of the given records, padded with blank records to `lines`.
Bytes Block(std::initializer_list<Bytes> records, int lines = 8) {
  Bytes body;
  int count = 0;
  for (const Bytes &record : records) {
    body.insert(body.end(), record.begin(), record.end());
    ++count;
  }
  // Pads only when records are missing. Tests that need a wrong count pass another `lines`, since
  // the raster start they use still announces 8.
  for (; count < lines; ++count) body.insert(body.end(), kBlank.begin(), kBlank.end());
  return Command('F', body);
}

// 00 00 00 41 42 43 as a record: a zero run of three, then a literal.
const Bytes kAbcRecord = {0x00, 0xFE, 0x00, 0x02, 0x41, 0x42, 0x43, 0x80};
// In the record above, FE repeats the next byte 257 - 254 = 3 times, and 02 announces a literal of
// 2 + 1 = 3 bytes.
const Bytes kAbcLine = {0x00, 0x00, 0x00, 0x41, 0x42, 0x43};

TEST(StreamReader, DecodesOrdinaryPage) {
  const Bytes stream = Cat({kPageSetup, RasterStart(), kSetK, Skip(2), Block({kBlank, kAbcRecord})});
  const DecodedStream decoded = DecodeStream(stream);
  ASSERT_FALSE(decoded.fault) << decoded.fault->message;
  ASSERT_EQ(decoded.pages.size(), 1u);
  const DecodedPage &page = decoded.pages[0];
  EXPECT_EQ(page.linesPerBand, 8);
  EXPECT_EQ(page.bandsSent, 1);
  EXPECT_EQ(page.bandsSkipped, 2);
  EXPECT_EQ(page.bandsEnd, 3);
  ASSERT_EQ(page.planes.size(), 1u);
  const auto &k = page.planes.at('K');
  ASSERT_EQ(k.size(), 1u);  // blank records are not stored
  EXPECT_EQ(k.at(17), kAbcLine);

  ASSERT_EQ(decoded.commands.size(), 5u);
  const CommandKind kinds[] = {CommandKind::PageSetup, CommandKind::RasterStart, CommandKind::ColourSet,
                               CommandKind::Skip, CommandKind::RasterBlock};
  const size_t offsets[] = {0, 6, 18, 24, 31};
  // The block's body is one blank record of 2 bytes, one of 8 and six blanks of padding: 2 + 8 +
  // 12 = 22, plus the five-byte head.
  const size_t lengths[] = {6, 12, 6, 7, 5 + 22};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(decoded.commands[i].kind, kinds[i]) << i;
    EXPECT_EQ(decoded.commands[i].offset, offsets[i]) << i;
    EXPECT_EQ(decoded.commands[i].length, lengths[i]) << i;
  }
  // The meaning of `value` depends on the kind: lines per band for a raster start, bands for a
  // skip, and body bytes for a raster block.
  EXPECT_EQ(decoded.commands[1].value, 8);
  EXPECT_EQ(decoded.commands[2].letters, Bytes{'K'});
  EXPECT_EQ(decoded.commands[3].value, 2);
  EXPECT_EQ(decoded.commands[4].value, 22);
  EXPECT_EQ(decoded.commands[4].slot, 0);
}

// Codes from 0x81 up repeat one byte 257 - code times, and codes up to 0x7F copy code + 1 bytes.
// The longest run is therefore 128, and 200 zeros need two: 0x81 gives 128 and 0xB9 gives 257 -
// 185 = 72.
TEST(StreamReader, DecodesRunLengthCodes) {
  // 7F is the longest literal, 128 bytes. The values run from 1 to 128, so the last data byte
  // equals the end code 80.
  const Bytes longLiteral = [] {
    Bytes record = {0x00, 0x7F};
    for (int i = 0; i < 128; ++i) record.push_back(static_cast<uint8_t>(i + 1));
    record.push_back(0x80);
    return record;
  }();
  const Bytes stream = Cat({RasterStart(), kSetK,
                            Block({{0x00, 0x81, 0x00, 0xB9, 0x00, 0x00, 0xFF, 0x80},  // 200 zeros, FF
                                   {0x00, 0x00, 0x07, 0x80},                          // one byte
                                   {0x00, 0x81, 0xAA, 0x01, 0xAA, 0x5B, 0x80},        // 129 AA, 5B
                                   {0x00, 0x03, 0x01, 0x02, 0x02, 0x03, 0x80}, longLiteral})});
  const DecodedStream decoded = DecodeStream(stream);
  ASSERT_FALSE(decoded.fault) << decoded.fault->message;
  const auto &k = decoded.pages.at(0).planes.at('K');
  Bytes line0(200, 0x00);
  line0.push_back(0xFF);
  EXPECT_EQ(k.at(0), line0);
  EXPECT_EQ(k.at(1), Bytes{0x07});
  Bytes line2(129, 0xAA);
  line2.push_back(0x5B);
  EXPECT_EQ(k.at(2), line2);
  EXPECT_EQ(k.at(3), (Bytes{0x01, 0x02, 0x02, 0x03}));
  ASSERT_EQ(k.at(4).size(), 128u);
  // The 80 inside the literal is data; only an 80 where a code is expected ends the record.
  EXPECT_EQ(k.at(4).back(), 128);
  EXPECT_EQ(k.size(), 5u);
}

// A band is complete once every letter of the current colour set has had its block, so nine blocks
// make three bands here: four, four and one.
TEST(StreamReader, ColourBandsFollowTheColourSetInForce) {
  const Bytes cyan = {0x00, 0x00, 0x11, 0x80};
  const Bytes black = {0x00, 0x00, 0x22, 0x80};
  // Band 0: cyan only (other blocks empty); band 1: black only in the colour set; band 2 after a
  // skip: colour set switched to K, one block per band.
  const Bytes stream = Cat({kPageSetup, RasterStart(), kSetCmyk, Block({cyan}), kEmptyBlock, kEmptyBlock,
                            kEmptyBlock, kEmptyBlock, kEmptyBlock, kEmptyBlock, Block({kBlank, black}),
                            Skip(1), kSetK, Block({black})});
  const DecodedStream decoded = DecodeStream(stream);
  ASSERT_FALSE(decoded.fault) << decoded.fault->message;
  const DecodedPage &page = decoded.pages.at(0);
  EXPECT_EQ(page.bandsSent, 3);
  EXPECT_EQ(page.bandsSkipped, 1);
  EXPECT_EQ(page.planes.at('C').size(), 1u);
  EXPECT_EQ(page.planes.at('C').at(0), Bytes{0x11});
  EXPECT_EQ(page.planes.at('K').at(9), Bytes{0x22});
  EXPECT_EQ(page.planes.at('K').at(24), Bytes{0x22});
  // A plane that received only empty blocks gets no entry in the map, so code reading `planes` has
  // to allow for a missing letter.
  EXPECT_EQ(page.planes.count('M'), 0u);
  std::vector<int> slots;
  for (const StreamCommand &command : decoded.commands) {
    if (command.kind == CommandKind::RasterBlock) slots.push_back(command.slot);
  }
  // The slot is the block's place in the colour set and returns to 0 with each new band.
  EXPECT_EQ(slots, (std::vector<int>{0, 1, 2, 3, 0, 1, 2, 3, 0}));
}

// The fourth and sixth blocks hold ink, so it must land in the fourth and sixth letters, 0xC3 and
// 0xD9. The empty blocks between them keep that count right.
TEST(StreamReader, SixPlaneLetters) {
  const Bytes record = {0x00, 0x00, 0xC1, 0x80};
  const Bytes stream = Cat({RasterStart(), kSetSix, kEmptyBlock, kEmptyBlock, kEmptyBlock, Block({record}),
                            kEmptyBlock, Block({kBlank, kBlank, record})});
  const DecodedStream decoded = DecodeStream(stream);
  ASSERT_FALSE(decoded.fault) << decoded.fault->message;
  const DecodedPage &page = decoded.pages.at(0);
  EXPECT_EQ(page.planes.at(0xC3).at(0), Bytes{0xC1});
  EXPECT_EQ(page.planes.at(0xD9).at(2), Bytes{0xC1});
  EXPECT_EQ(PlaneName(0xC3), "C'");
  EXPECT_EQ(PlaneName(0xD9), "Y'");
  EXPECT_EQ(PlaneName('K'), "K");
  EXPECT_EQ(PlaneName(0x01), "0x01");
}

// Two pages of an ordinary job, or the sections of a continuous one: the
// same bytes read with a raster start beginning a page, or not.
TEST(StreamReader, RasterStartsBeginPagesOrMarkSections) {
  const Bytes line = {0x00, 0x00, 0x33, 0x80};
  // The last raster start has no bands after it, yet with page splitting on it still opens a page,
  // the third one, which holds no ink.
  const Bytes withFormFeed = Cat({kPageSetup, RasterStart(), kSetK, Skip(1), Block({line}), RasterStart(),
                                  Block({line}), Skip(2), Block({kBlank, line}), RasterStart(), {0x0C}});

  const DecodedStream pages = DecodeStream(withFormFeed);
  ASSERT_FALSE(pages.fault) << pages.fault->message;
  ASSERT_EQ(pages.pages.size(), 3u);
  EXPECT_EQ(pages.pages[0].planes.at('K').begin()->first, 8);
  EXPECT_EQ(pages.pages[1].planes.at('K').size(), 2u);  // colour set K stays in force
  EXPECT_EQ(pages.pages[1].planes.at('K').begin()->first, 0);
  EXPECT_EQ(pages.pages[1].planes.at('K').rbegin()->first, 25);
  EXPECT_EQ(pages.pages[1].bandsSkipped, 2);
  EXPECT_TRUE(pages.pages[2].planes.empty());
  EXPECT_EQ(pages.commands.back().kind, CommandKind::FormFeed);

  const DecodedStream strip = DecodeStream(withFormFeed, {.rasterStartBeginsPage = false});
  ASSERT_FALSE(strip.fault) << strip.fault->message;
  ASSERT_EQ(strip.pages.size(), 1u);
  const DecodedPage &page = strip.pages[0];
  std::vector<int64_t> lines;
  for (const auto &[number, bytes] : page.planes.at('K')) lines.push_back(number);
  // Read as one strip, bands keep counting across raster starts: ink lies in bands 1, 2 and 5, and
  // 5 * 8 + 1 = 41.
  EXPECT_EQ(lines, (std::vector<int64_t>{8, 16, 41}));
  // Each mark is the band reached when a later raster start came; the first raster start leaves
  // none.
  EXPECT_EQ(page.sectionMarks, (std::vector<int64_t>{2, 6}));
  EXPECT_EQ(page.bandsSent, 3);
  EXPECT_EQ(page.bandsSkipped, 3);
  EXPECT_EQ(page.bandsEnd, 6);
}

// A raster start that is not a page's first command but is followed by bands
// ends a section of a continuous job.
TEST(StreamReader, TellsContinuousJobsFromOrdinaryOnes) {
  const Bytes line = {0x00, 0x00, 0x33, 0x80};
  const Bytes head = Cat({kPageSetup, RasterStart(), kSetK, Block({line})});
  const Bytes page = Cat({head, RasterStart(), {0x0C}});
  // In the continuous cases a second raster start is directly followed by a block, a skip or a
  // colour set. In the ordinary pages a form feed follows it, and in the last case a page set-up
  // stands between it and the colour set, so neither counts as a section.
  const struct {
    const char *name;
    Bytes stream;
    bool continuous;
  } cases[] = {
      {"ordinary pages", Cat({page, page}), false},
      {"empty", {}, false},
      {"a section's last band after its form feed", Cat({head, RasterStart(), Block({line})}), true},
      {"a skip after the form feed", Cat({head, RasterStart(), Skip(2)}), true},
      {"a colour set after the form feed", Cat({kPageSetup, RasterStart(), kSetK, RasterStart(), kSetK}), true},
      {"a page set-up before the bands", Cat({kPageSetup, RasterStart(), RasterStart(), kPageSetup, kSetK}), false},
  };
  for (const auto &c : cases) {
    const DecodedStream decoded = DecodeStream(c.stream);
    EXPECT_EQ(LooksContinuous(decoded.commands), c.continuous) << c.name;
  }
}

// One broken stream and the fault it must give. `offset` is where the fault lies, which can be
// inside a command's parameters, while `command` names the command it belongs to.
struct FaultCase {
  const char *name;
  Bytes stream;
  size_t offset;
  const char *command;
  const char *message;  // a part of the message
  // Commands kept in the result. The one at fault is not among them, except where the fault shows
  // only at the end of the stream, as with a last page set-up or an unfinished band.
  size_t commandsBefore;
};

// A valid page prefix: ESC ( b, raster start, colour set K (3 commands, 24 bytes).
const Bytes kHead = Cat({kPageSetup, RasterStart(), kSetK});
// Also three commands, but three letters longer than kHead: 6 + 12 + 9 = 27 bytes.
const Bytes kHeadCmyk = Cat({kPageSetup, RasterStart(), kSetCmyk});

// Decoding ends at the first fault, so each stream is valid up to the spot its case is about, and
// the offset is written as the sum of the parts before it.
TEST(StreamReader, StopsAtTheFirstFault) {
  const Bytes block = Block({kAbcRecord});
  // With kHead in front, a block's head starts at 24 and its body at 29. Too many records are
  // reported where the ninth begins, 29 + 22 = 51; too few at the end of the body, 29 + 20 = 49. A
  // literal or repeat that is too long is reported at its code, byte 30. A raster start cut short
  // or lacking its second half is reported at its first half, because the two count as one
  // command.
  const std::vector<FaultCase> cases = {
      {"byte outside commands", Cat({kHead, {0x41}}), 24, "byte 0x41", "outside any command", 3},
      {"ESC without paren", Cat({kHead, {0x1B, 0x29, 0x46}}), 24, "ESC", "instead of '('", 3},
      {"unknown letter", Cat({kHead, Command('Z', {1})}), 24, "ESC ( Z", "unknown command", 3},
      {"truncated head", Cat({kHead, {0x1B, 0x28, 0x46, 0x05}}), 24, "ESC ( F", "truncated", 3},
      {"truncated ESC", Cat({kHead, {0x1B}}), 24, "ESC", "truncated", 3},
      {"truncated parameters", Cat({kHead, Bytes(block.begin(), block.end() - 1)}), 24, "ESC ( F", "truncated", 3},
      {"ESC ( b length", Command('b', {1, 1}), 0, "ESC ( b", "parameter length 2, expected 1", 0},
      {"ESC ( I length", Cat({Command('I', {}), Command('J', {8})}), 0, "ESC ( I", "expected 1", 0},
      {"ESC ( J length", Cat({Command('I', {1}), Command('J', {8, 0})}), 6, "ESC ( J", "expected 1", 0},
      {"ESC ( e length", Cat({kHead, Command('e', {1})}), 24, "ESC ( e", "expected 2", 3},
      {"ESC ( L length", Cat({kHead, Command('L', {'C', 'M'})}), 24, "ESC ( L", "expected 1, 3, 4 or 6", 3},
      {"ESC ( L letters", Cat({kHead, Command('L', {'C', 'M', 'K'})}), 24, "ESC ( L", "C M K", 3},
      {"ESC ( L order", Cat({kHead, Command('L', {'K', 'C', 'M', 'Y'})}), 24, "ESC ( L", "colour set", 3},
      {"I without J", Cat({Command('I', {1}), kPageSetup}), 0, "ESC ( I", "not followed by ESC ( J", 0},
      {"I at the end", Command('I', {1}), 0, "ESC ( I", "truncated raster start: 6 of 12 bytes", 0},
      {"I and ESC", Cat({Command('I', {1}), {0x1B}}), 0, "ESC ( I", "truncated raster start: 7 of 12", 0},
      {"J truncated", Cat({Command('I', {1}), {0x1B, 0x28, 0x4A, 0x01}}), 0, "ESC ( I", "10 of 12", 0},
      {"J without its value", Cat({Command('I', {1}), {0x1B, 0x28, 0x4A, 0x01, 0x00}}), 0, "ESC ( I", "11 of 12", 0},
      {"page set-up at the end", Cat({kHead, Block({kAbcRecord}), kPageSetup}), 24 + 27, "ESC ( b",
       "ends after the page set-up", 5},
      {"J alone", Cat({kPageSetup, Command('J', {8})}), 6, "ESC ( J", "without ESC ( I", 1},
      {"skip of 0", Cat({kHead, Skip(0)}), 24, "ESC ( e", "0 bands", 3},
      {"skip bit 15", Cat({kHead, Skip(0x8001)}), 24, "ESC ( e", "bit 15", 3},
      {"skip before raster start", Cat({kPageSetup, Skip(1)}), 6, "ESC ( e", "before any raster start", 1},
      {"block before raster start", Cat({kSetK, block}), 6, "ESC ( F", "before any raster start", 1},
      {"block before colour set", Cat({RasterStart(), block}), 12, "ESC ( F", "before any colour set", 1},
      {"colour set inside band", Cat({kHeadCmyk, block, kSetK}), 27 + 27, "ESC ( L", "1 of 4 raster blocks", 4},
      {"skip inside band", Cat({kHeadCmyk, block, block, Skip(1)}), 27 + 54, "ESC ( e", "2 of 4", 5},
      {"raster start inside band", Cat({kHeadCmyk, block, RasterStart()}), 54, "ESC ( I", "inside a band", 4},
      {"form feed inside band", Cat({kHeadCmyk, block, {0x0C}}), 54, "form feed", "inside a band", 4},
      {"end inside band", Cat({kHeadCmyk, block, block, block}), 27 + 81, "ESC ( F", "ends inside a band: 3 of 4",
       6},
      {"too few records", Cat({kHead, Block({kAbcRecord}, 7)}), 24 + 5 + 20, "ESC ( F", "7 line records, expected 8",
       3},
      {"too many records", Cat({kHead, Block({kAbcRecord}, 9)}), 24 + 5 + 22, "ESC ( F", "runs past its 8 line", 3},
      {"record without 00", Cat({kHead, Block({{0x01, 0x80}})}), 29, "ESC ( F", "does not start with 00", 3},
      {"literal past block", Cat({kHead, Command('F', {0x00, 0x05, 0x41, 0x42})}), 30, "ESC ( F", "literal of 6", 3},
      {"repeat past block", Cat({kHead, Command('F', {0x00, 0xFE})}), 30, "ESC ( F", "repeat runs past", 3},
      {"record without end", Cat({kHead, Command('F', {0x00, 0x00, 0x41})}), 32, "ESC ( F", "runs past the end", 3},
      {"fault on a later page", Cat({kHead, block, RasterStart(), {0x00}}), 24 + 27 + 12, "byte 0x00", "outside", 5},
  };
  for (const FaultCase &c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedStream decoded = DecodeStream(c.stream);
    ASSERT_TRUE(decoded.fault);
    EXPECT_EQ(decoded.fault->offset, c.offset);
    EXPECT_EQ(decoded.fault->command, c.command);
    EXPECT_NE(decoded.fault->message.find(c.message), std::string::npos) << decoded.fault->message;
    // Shows that decoding got as far as the intended spot and did not stop earlier with a similar
    // message.
    EXPECT_EQ(decoded.commands.size(), c.commandsBefore);
  }
}

// The stray last byte comes after a complete block on the second page, so both pages keep their
// lines, including the page the fault is in.
TEST(StreamReader, KeepsWhatWasDecodedBeforeAFault) {
  const Bytes stream = Cat({kHead, Block({kAbcRecord}), RasterStart(), Block({kBlank, kAbcRecord}), {0x42}});
  const DecodedStream decoded = DecodeStream(stream);
  ASSERT_TRUE(decoded.fault);
  ASSERT_EQ(decoded.pages.size(), 2u);
  EXPECT_EQ(decoded.pages[0].planes.at('K').at(0), kAbcLine);
  EXPECT_EQ(decoded.pages[1].planes.at('K').at(1), kAbcLine);
  EXPECT_EQ(decoded.fault->commandOffset, stream.size() - 1);
}

// Lines can be counted without keeping them, or handed over a page at a
// time; the page a fault is in is never handed over.
TEST(StreamReader, CountsLinesAndHandsOverPages) {
  const Bytes first = Cat({kHeadCmyk, Block({kAbcRecord}), kEmptyBlock, kEmptyBlock, Block({kBlank, {0x00, 0x01, 0x12, 0x03, 0x80}}),
                           Skip(2), kSetK, Block({kBlank, kBlank, kAbcRecord})});
  const Bytes second = Cat({RasterStart(), kSetK, Block({kAbcRecord})});
  // Without `keepLines` the planes stay empty, but `ink` still sums up each plane.
  const DecodedStream counted = DecodeStream(Cat({first, second}), {.keepLines = false});
  ASSERT_FALSE(counted.fault);
  ASSERT_EQ(counted.pages.size(), 2u);
  EXPECT_TRUE(counted.pages[0].planes.empty());
  const PlaneInk &k = counted.pages[0].ink.at('K');
  EXPECT_EQ(k.lines, 2);
  EXPECT_EQ(k.first, 1);
  EXPECT_EQ(k.last, 3 * 8 + 2);
  // Counted in bytes: the wider of the two K lines is the six-byte one.
  EXPECT_EQ(k.widest, 6u);
  // The largest four-bit value, not the largest byte: 41 42 43 holds the values 4, 1, 4, 2, 4 and
  // 3.
  EXPECT_EQ(k.top, 4);
  EXPECT_EQ(counted.pages[0].ink.at('C').top, 4);
  // Each colour set the page used, in order of use.
  EXPECT_EQ(counted.pages[0].colourSets, (std::vector<Bytes>{{'C', 'M', 'Y', 'K'}, {'K'}}));

  std::vector<size_t> handed;
  const auto take = [&](const DecodedPage &page) { handed.push_back(page.planes.at('K').size()); };
  const DecodedStream whole = DecodeStream(Cat({first, second}), {.pageDone = take});
  EXPECT_EQ(handed, (std::vector<size_t>{2, 1}));
  // A page's lines are gone from the result once `pageDone` has had them, so the callback has to
  // copy what it wants to keep.
  EXPECT_TRUE(whole.pages[0].planes.empty() && whole.pages[1].planes.empty());
  handed.clear();
  EXPECT_TRUE(DecodeStream(Cat({first, second, {0x42}}), {.pageDone = take}).fault);
  // The stray byte comes after the second page's only band, yet that page is held back: a page is
  // handed over only when the next one begins or the stream ends without a fault.
  EXPECT_EQ(handed, (std::vector<size_t>{2}));
}

// Every truncation and every single-byte change of a valid stream is either
// decoded or refused with a fault inside the stream; the sanitizers check
// that no byte outside it is read.
TEST(StreamReader, SurvivesDamagedStreams) {
  // Mixes both colour sets, a repeat, literals, empty blocks, a skip with two non-zero count
  // bytes, a second raster start and a form feed, so that damage reaches each kind of parsing.
  const Bytes stream = Cat({kHeadCmyk, Block({kAbcRecord, {0x00, 0x81, 0xAA, 0x01, 0xAA, 0x5B, 0x80}}), kEmptyBlock,
                            kEmptyBlock, Block({kBlank, kAbcRecord}), Skip(300), kSetK, Block({kAbcRecord}),
                            RasterStart(), Block({kAbcRecord}), {0x0C}});
  ASSERT_FALSE(DecodeStream(stream).fault);
  for (size_t size = 0; size <= stream.size(); ++size) {
    const DecodedStream decoded = DecodeStream(std::span(stream).first(size));
    if (decoded.fault) {
      // The offset may equal the size: a stream that ends too early can have its fault at the very
      // end.
      EXPECT_LE(decoded.fault->offset, size);
    }
  }
  for (bool pages : {true, false}) {
    for (size_t at = 0; at < stream.size(); ++at) {
      // A fresh copy for each position keeps the damage to one byte; the inner loop then
      // overwrites that same byte with all 256 values.
      Bytes damaged = stream;
      for (int value = 0; value < 256; ++value) {
        damaged[at] = static_cast<uint8_t>(value);
        const DecodedStream decoded = DecodeStream(damaged, {.rasterStartBeginsPage = pages});
        if (decoded.fault) {
          // ASSERT ends the test at the first bad offset instead of reporting it again for
          // thousands of further variants.
          ASSERT_LE(decoded.fault->offset, damaged.size());
        }
      }
    }
  }
}

// The tally has to carry its state from one Feed to the next: with pieces of one byte every
// command head, length and parameter is split, and pieces of 3 and 7 cut the commands at shifting
// places. The totals must not depend on the split.
TEST(StreamTally, CountsAStreamHoweverItIsSplit) {
  const Bytes stream = Cat({kHeadCmyk, Block({kAbcRecord}), kEmptyBlock, kEmptyBlock, kEmptyBlock, Skip(300),
                            kSetK, Block({kAbcRecord}), Skip(2), Block({kAbcRecord}), RasterStart(), {0x0C}});
  for (size_t piece : {stream.size(), size_t{1}, size_t{3}, size_t{7}}) {
    SCOPED_TRACE(piece);
    StreamTally tally;
    for (size_t at = 0; at < stream.size(); at += piece) {
      tally.Feed(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
    }
    EXPECT_EQ(tally.rasterStarts(), 2);
    // The four blocks under the four-letter set make one band, and the two single blocks under K
    // make one each.
    EXPECT_EQ(tally.bandsSent(), 3);
    EXPECT_EQ(tally.bandsSkipped(), 302);
    EXPECT_EQ(tally.bytes(), static_cast<int64_t>(stream.size()));
  }
}

}  // namespace
}  // namespace inkband::host
