// Random whole jobs in every colour mode, decoded back from their stream:
// every inked span must come back as the host gave it (separated, in the
// six-plane mode), every other line must be absent, and the stream must
// keep its own rules.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include <inkband/host/stream_reader.h>
#include "job_fixture.h"

namespace inkband {
namespace {

using test::Bytes;
using host::DecodeStream;
using host::DecodedPage;

struct Mode {
  const char *name;
  test::ModeKeys keys;
  int inPlanes;
  std::vector<uint8_t> letters;  // output plane letters in plane order
};

const Mode kModes[] = {
    {"K", test::kModeK, 1, {'K'}},
    {"CMYK", test::kModeCmyk, 4, {'C', 'M', 'Y', 'K'}},
    {"CMY", test::kModeCmy, 3, {'C', 'M', 'Y'}},
    {"six", test::kModeSix, 3, {'C', 'M', 'Y', 0xC3, 0xCD, 0xD9}},
};

// What the six-plane mode prints for tone levels 0 to 7: the first table for
// output planes 0 to 2, the second for planes 3 to 5.
constexpr uint8_t kSixPlaneLevels[2][8] = {{0x00, 0x01, 0x03, 0x05, 0x07, 0x09, 0x0B, 0x0C},
                                           {0x00, 0x02, 0x04, 0x06, 0x08, 0x0A, 0x0B, 0x0D}};

int Pixel(const Bytes &line, int p) {
  const size_t byte = static_cast<size_t>(p / 2);
  if (byte >= line.size()) return 0;
  return p % 2 == 0 ? line[byte] >> 4 : line[byte] & 0x0F;
}

// One plane line as the host hands it over, with the bytes its rules ask
// for and nothing more.
struct PlaneLine {
  std::unique_ptr<uint8_t[]> data;  // null: a blank plane
  Bytes original;
  int16_t count = 0, leading = 0, trailing = 0;
};

PlaneLine RandomPlaneLine(std::mt19937 &rng, int16_t width, bool sixPlane) {
  PlaneLine line;
  const unsigned kind = rng() % 10;
  if (kind == 0) return line;  // null data
  line.count = static_cast<int16_t>(rng() % (static_cast<unsigned>(width) + 1));
  if (kind == 1) {
    line.leading = line.count;  // blank whatever the bytes
  } else if (line.count > 0) {
    line.leading = static_cast<int16_t>(rng() % 3 == 0 ? rng() % static_cast<unsigned>(line.count) : 0);
    const int room = line.count - line.leading;
    line.trailing = static_cast<int16_t>(rng() % 3 == 0 && room > 0 ? rng() % static_cast<unsigned>(room + 1) : 0);
  }
  const int bytes = line.count - line.trailing > 0 ? ((line.count - line.trailing - 1) >> 1) + 1 : 1;
  line.original.resize(static_cast<size_t>(bytes));
  const unsigned density = rng() % 4;  // 0 blank .. 3 dense
  for (auto &b : line.original) {
    uint8_t v = 0;
    for (int px = 0; px < 2; ++px) {
      const int level = rng() % 4 < density ? static_cast<int>(rng() % (sixPlane ? 10 : 3)) : 0;
      v = static_cast<uint8_t>(v << 4 | level);
    }
    if (rng() % 7 == 0) v = 0x22;  // runs
    b = v;
  }
  line.data = std::make_unique<uint8_t[]>(line.original.size());
  std::copy(line.original.begin(), line.original.end(), line.data.get());
  return line;
}

// What the decoder must find for one output plane of a produced line:
// nothing for a line without ink in its span, else pixels that match the
// span (and, separated, zero outside it).
void CheckPlane(const Mode &mode, int outPlane, const PlaneLine &in, const std::map<int64_t, Bytes> *decoded,
                int64_t lineNumber, const std::string &where) {
  const bool six = mode.letters.size() == 6;
  const uint8_t *table = kSixPlaneLevels[outPlane < 3 ? 0 : 1];
  auto expected = [&](int p) {
    const int v = Pixel(in.original, p);
    return six ? (v < 8 ? table[v] & 0x0F : 0) : v;
  };
  bool inked = false;
  if (in.data != nullptr && in.leading != in.count)
    for (int p = in.leading; p < in.count - in.trailing; ++p) inked |= expected(p) != 0;
  const Bytes *got = nullptr;
  if (decoded != nullptr) {
    auto it = decoded->find(lineNumber);
    if (it != decoded->end()) got = &it->second;
  }
  if (!inked) {
    EXPECT_EQ(got, nullptr) << where << ": a line without ink was printed";
    return;
  }
  ASSERT_NE(got, nullptr) << where << ": an inked line is missing";
  for (int p = in.leading; p < in.count - in.trailing; ++p)
    ASSERT_EQ(Pixel(*got, p), expected(p)) << where << " pixel " << p;
  if (six) {
    for (int p = 0; p < in.count; ++p) {
      if (p < in.leading || p >= in.count - in.trailing) {
        ASSERT_EQ(Pixel(*got, p), 0) << where << " pixel " << p;
      }
    }
  }
}

struct Produced {
  int64_t number;
  std::vector<PlaneLine> planes;
};

class StreamRoundTrip : public test::HeapTest, public ::testing::WithParamInterface<Mode> {};

// Produces random lines of one page or section; the chunks go into `bytes`.
std::vector<Produced> ProduceLines(std::mt19937 &rng, OutputHandle &handle, const Mode &mode, int16_t width,
                                   Bytes &bytes) {
  std::vector<Produced> lines;
  int64_t number = rng() % 30;
  const int count = static_cast<int>(rng() % 40);
  for (int i = 0; i < count; ++i) {
    Produced line;
    line.number = number;
    ProduceRequest request{};
    request.lineNumber = static_cast<int32_t>(number);
    for (int p = 0; p < mode.inPlanes; ++p) {
      line.planes.push_back(RandomPlaneLine(rng, width, mode.letters.size() == 6));
      const PlaneLine &pl = line.planes.back();
      request.plane[p] = {pl.data.get(), pl.count, pl.leading, pl.trailing, {}};
    }
    OutputChunkList *list = nullptr;
    EXPECT_EQ(OutputProduceThree(&handle, &request, &list), ResultOk);
    const Bytes chunks = test::ChunkBytes(list);
    bytes.insert(bytes.end(), chunks.begin(), chunks.end());
    EXPECT_EQ(OutputCompleteThree(&handle), ResultOk);
    lines.push_back(std::move(line));
    const unsigned step = rng() % 10;
    number += step < 6 ? 1 : step < 9 ? 1 + rng() % 20 : 1 + rng() % 400;
  }
  return lines;
}

void CheckLines(const Mode &mode, const DecodedPage *page, const std::vector<Produced> &lines, const std::string &where) {
  for (const Produced &line : lines)
    for (size_t j = 0; j < mode.letters.size(); ++j) {
      const int in = static_cast<int>(j % static_cast<size_t>(mode.inPlanes));
      const std::map<int64_t, Bytes> *decoded = nullptr;
      if (page != nullptr) {
        auto it = page->planes.find(mode.letters[j]);
        if (it != page->planes.end()) decoded = &it->second;
      }
      CheckPlane(mode, static_cast<int>(j), line.planes[static_cast<size_t>(in)], decoded, line.number,
                 where + " line " + std::to_string(line.number) + " plane " + std::to_string(j));
    }
}

TEST_P(StreamRoundTrip, OrdinaryJobs) {
  const Mode &mode = GetParam();
  std::mt19937 rng(1234);
  for (int job = 0; job < 60; ++job) {
    const int16_t width = static_cast<int16_t>(rng() % 3 == 0 ? rng() % 8 : rng() % 300);
    JobParams params = test::MakeParams(mode.keys, width);
    OutputHandle handle = nullptr;
    ASSERT_EQ(OutputOpen(&handle), ResultOpened);
    ASSERT_EQ(OutputInitTwo(&handle, &params, 554), ResultOk);
    Bytes stream;
    std::vector<std::vector<Produced>> pages;
    const int pageCount = 1 + static_cast<int>(rng() % 3);
    for (int page = 0; page < pageCount; ++page) {
      ASSERT_EQ(OutputInitPart(&handle, &params), ResultOk);
      pages.push_back(ProduceLines(rng, handle, mode, width, stream));
      OutputChunkList *list = nullptr;
      ASSERT_EQ(OutputFlushThree(&handle, &list), ResultOk);
      const Bytes chunks = test::ChunkBytes(list);
      stream.insert(stream.end(), chunks.begin(), chunks.end());
      ASSERT_EQ(OutputCompleteThree(&handle), ResultOk);
    }
    OutputClose(&handle);
    const auto decoded = DecodeStream(stream);
    ASSERT_FALSE(decoded.fault.has_value()) << "job " << job << ": " << decoded.fault->message << " at "
                                            << decoded.fault->offset;
    ASSERT_EQ(decoded.pages.size(), pages.size()) << "job " << job;
    for (size_t p = 0; p < pages.size(); ++p) {
      EXPECT_EQ(decoded.pages[p].linesPerBand, 8);
      CheckLines(mode, &decoded.pages[p], pages[p], "job " + std::to_string(job) + " page " + std::to_string(p));
    }
  }
}

TEST_P(StreamRoundTrip, ContinuousJobs) {
  const Mode &mode = GetParam();
  std::mt19937 rng(99);
  const Bytes rasterStart = test::Hex("1B 28 49 01 00 01 1B 28 4A 01 00 08");
  for (int job = 0; job < 40; ++job) {
    const int16_t width = static_cast<int16_t>(rng() % 200);
    JobParams params = test::MakeParams(mode.keys, width, 1);
    OutputHandle handle = nullptr;
    ASSERT_EQ(OutputOpen(&handle), ResultOpened);
    ASSERT_EQ(OutputInitTwo(&handle, &params, 554), ResultOk);
    Bytes colourSet;  // the colour set in force from the sections before
    const int sections = 1 + static_cast<int>(rng() % 4);
    for (int section = 0; section < sections; ++section) {
      ASSERT_EQ(OutputInitPart(&handle, &params), ResultOk);
      // A later section carries on with the raster start and colour set in
      // force: give its bytes the same start so they decode alone.
      Bytes bytes = section == 0 ? Bytes{} : test::Concat({rasterStart, colourSet});
      const std::vector<Produced> lines = ProduceLines(rng, handle, mode, width, bytes);
      const int64_t last = lines.empty() ? 0 : lines.back().number;
      OutputChunkList *list = nullptr;
      // The count reaches past the band of the section's last line, so that
      // band goes out with the form feed.
      const int64_t feed = (last / 8 + 1 + static_cast<int64_t>(rng() % 3)) * 8 + static_cast<int64_t>(rng() % 8);
      ASSERT_EQ(OutputFormFeedThree(&handle, &list, static_cast<int32_t>(feed)), ResultOk);
      const Bytes chunks = test::ChunkBytes(list);
      bytes.insert(bytes.end(), chunks.begin(), chunks.end());
      ASSERT_EQ(OutputCompleteThree(&handle), ResultOk);
      const auto decoded = DecodeStream(bytes, {.rasterStartBeginsPage = false});
      const std::string where = "job " + std::to_string(job) + " section " + std::to_string(section);
      ASSERT_FALSE(decoded.fault.has_value()) << where << ": " << decoded.fault->message;
      ASSERT_LE(decoded.pages.size(), 1u) << where;
      CheckLines(mode, decoded.pages.empty() ? nullptr : &decoded.pages[0], lines, where);
      for (const auto &command : decoded.commands)
        if (command.kind == host::CommandKind::ColourSet)
          colourSet.assign(bytes.begin() + static_cast<long>(command.offset),
                           bytes.begin() + static_cast<long>(command.offset + command.length));
    }
    OutputChunkList *list = nullptr;
    ASSERT_EQ(OutputFlushThree(&handle, &list), ResultOk);
    EXPECT_EQ(list->count, 0);
    ASSERT_EQ(OutputCompleteThree(&handle), ResultOk);
    OutputClose(&handle);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryColourMode, StreamRoundTrip, ::testing::ValuesIn(kModes),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace inkband
