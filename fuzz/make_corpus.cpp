// Writes the seed corpora of both fuzz harnesses:
//   inkband_fuzz_corpus JOB_DIR STREAM_DIR
// Job seeds are scripts in the format of job_input.h: whole jobs in every
// colour mode, ordinary and continuous, with gaps, wide and rule-breaking
// lines, out-of-order calls and allocation failures. Stream seeds are the
// streams the module writes for such jobs, plus a few broken ones.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/job_params.h"
#include <inkband/output_api.h>
#include "job_input.h"

namespace inkband::fuzz {
namespace {

using Bytes = std::vector<uint8_t>;

// Index of the first supported record of a colour mode.
uint8_t RecordOf(int colorMode) {
  const std::vector<Keys> &keys = SupportedKeys();
  for (size_t i = 0; i < keys.size(); ++i)
    if (static_cast<int>(kDistinctModes[LookUpPrintModeId(test::MakeParams(keys[i], 0))].colorMode) == colorMode)
      return static_cast<uint8_t>(i);
  return 0;
}

int InPlanes(int colorMode) { return colorMode == 2 ? 4 : colorMode == 1 ? 1 : 3; }

// A plane line in the harness's terms.
struct PlaneSpec {
  bool present = true;
  uint8_t countSel = 0, countArg = 0;  // 0: the page's width
  uint16_t countWord = 0;              // for countSel 2
  uint8_t blankSel = 0, a = 0, b = 0;
  uint8_t pattern = 1;  // random bytes
  uint16_t seed = 1;
};

class Script {
 public:
  Script(int colorMode, uint8_t flags, uint16_t widthWord, uint8_t openFailure = 0xFF)
      : colorMode_(colorMode), flags_(flags) {
    bytes_.push_back(RecordOf(colorMode));
    bytes_.push_back(flags);
    Word(widthWord);
    nextFailure_ = openFailure;
    Fail();  // OutputOpen
  }
  Script &Mode(int colorMode) {  // the colour mode of the pages from here on
    colorMode_ = colorMode;
    return *this;
  }

  // The host's next call: acceptance, set-up, completion.
  Script &Next(uint8_t op = 0) {
    bytes_.push_back(op);
    Fail();
    return *this;
  }
  // A produced line (the natural op in a set-up page), `step` lines after
  // the last one (1 to 6), or at a line selector of its own. Its completion
  // is called explicitly, so the script stays in step if the line is refused.
  Script &Line(int step, const PlaneSpec &plane = {}, std::vector<uint8_t> selector = {}) {
    bytes_.push_back(static_cast<uint8_t>(step - 1));
    if (selector.empty()) selector = {kLineStep};
    bytes_.insert(bytes_.end(), selector.begin(), selector.end());
    for (int p = 0; p < InPlanes(colorMode_); ++p) Plane(plane, p);
    Fail();
    return Op(kOpExport + kComplete);
  }
  // The flush of a page, or the form feed of a section past its last band.
  Script &End(uint8_t arg = 0) {
    if (flags_ & kFlagContinuous)
      Op(kOpExport + kFormFeed, {arg});
    else
      Op(kOpExport + kFlush);
    return Op(kOpExport + kComplete);
  }
  Script &Op(uint8_t op, std::vector<uint8_t> args = {}) {
    bytes_.push_back(op);
    bytes_.insert(bytes_.end(), args.begin(), args.end());
    Fail();
    return *this;
  }
  // With failures on, the byte that fails the nth allocation of the next call.
  Script &FailNext(uint8_t n) {
    nextFailure_ = static_cast<uint8_t>(n - 1);
    return *this;
  }
  const Bytes &bytes() const { return bytes_; }

 private:
  void Word(uint16_t w) {
    bytes_.push_back(static_cast<uint8_t>(w));
    bytes_.push_back(static_cast<uint8_t>(w >> 8));
  }
  void Fail() {
    if ((flags_ & kFlagFailures) != kFlagFailures) return;
    bytes_.push_back(nextFailure_);
    nextFailure_ = 0xFF;
  }
  void Plane(const PlaneSpec &s, int p) {
    if (!s.present) {
      bytes_.insert(bytes_.end(), {0x00, 0x10});
      return;
    }
    bytes_.insert(bytes_.end(), {1, s.countSel, s.countArg});
    if (s.countSel % 8 == 2) Word(s.countWord);
    bytes_.insert(bytes_.end(), {s.blankSel, s.a, s.b, s.pattern});
    Word(static_cast<uint16_t>(s.seed + 977 * p));
  }

  int colorMode_;
  uint8_t flags_;
  uint8_t nextFailure_ = 0xFF;
  Bytes bytes_;
};

std::vector<std::pair<std::string, Bytes>> JobSeeds() {
  std::vector<std::pair<std::string, Bytes>> seeds;
  const char *modeNames[] = {"", "k", "cmyk", "cmy", "six"};
  for (int mode = 1; mode <= 4; ++mode) {
    const std::string m = modeNames[mode];
    {  // Two pages of lines with a gap, then a page without lines.
      Script s(mode, 0, 120);
      s.Next().Next();
      for (int i = 0; i < 12; ++i) s.Line(1 + i % 3, PlaneSpec{.pattern = static_cast<uint8_t>(1 + i % 3 * 2), .seed = static_cast<uint16_t>(i)});
      s.Line(1, {}, {kLineBands, 9}).Line(2).End();
      s.Next().Line(1, {.blankSel = 5, .a = 7, .b = 9}).Line(1, {.pattern = 6}).End();
      s.Next().End();
      seeds.push_back({"ordinary-" + m, s.bytes()});
    }
    {  // Sections of a continuous job, one ending before its last band.
      Script s(mode, kFlagContinuous, 90);
      s.Next().Next();
      for (int i = 0; i < 10; ++i) s.Line(1 + i % 4, PlaneSpec{.seed = static_cast<uint16_t>(i)});
      s.End(1);
      s.Next().Line(2, {}, {kLineBands, 3}).Line(1).End(0);
      s.Next().End(2);
      s.Next().Line(5).Op(kOpFormFeedAt, {0, 0, 0, 0}).Next();
      s.Next().Line(1);
      seeds.push_back({"continuous-" + m, s.bytes()});
    }
    {  // Wide dense lines: a band runs full, and a refused line.
      Script s(mode, 0, 0x8000 | 32767);
      s.Next().Next();
      for (int i = 0; i < 4; ++i) s.Line(1, PlaneSpec{.seed = static_cast<uint16_t>(40 + i)});
      s.Line(1, {.pattern = 3}, {kLineBands, 1}).Line(1).End();
      seeds.push_back({"wide-" + m, s.bytes()});
    }
    {  // Allocation failures in open, set-up, produce, flush and form feed.
      Script s(mode, kFlagFailures | (mode % 2 ? kFlagContinuous : 0), 64, 3);
      s.Next().FailNext(3).Next().Next();
      s.Line(1).FailNext(1).Line(1, {}, {kLineBands, 5}).Line(1, {}, {kLineBands, 5});
      s.FailNext(2).Line(1, {}, {kLineGap, 0xFF, 0xFF, 1}).Line(1, {}, {kLineGap, 0xFF, 0xFF, 1});
      s.FailNext(1).End(1).End(1);
      seeds.push_back({"failures-" + m, s.bytes()});
    }
  }
  {  // Out-of-order calls, null arguments, earlier generations, another record.
    Script s(2, 0, 50);
    s.Op(kOpExport + kProduce, {0, 0, 0}).Op(kOpExport + kFlush).Op(kOpNullArg + 0).Next();
    s.Op(kOpExport + kInitTwo).Op(kOpExport + kFormFeed, {0}).Op(kOpLegacy + 3);
    s.Op(kOpOtherRecord, {0xF0, 1, 0, 0, 0, 0, 0, 0});  // unsupported keys
    s.Next().Op(kOpNullArg + 2, {0, 0, 0, 0, 0, 0, 0, 0, 0}).Op(kOpExport + kComplete);
    s.Line(1).Op(kOpExport + kInitPart).Line(1, {}, {kLineBack, 3}).Line(1, {}, {kLineNegative, 9});
    s.End().Op(kOpOtherRecord, {static_cast<uint8_t>(RecordOf(3)), 1, 200, 0}).Mode(3).Line(2).End();
    s.Op(kOpClose);
    seeds.push_back({"out-of-order", s.bytes()});
  }
  {  // Lines outside the host's rules and pixel counts beyond the page.
    Script s(1, 0, 40);
    s.Next().Next();
    s.Line(1, {.countSel = 5, .countArg = 3});
    s.Line(1, {.countSel = 7, .countArg = 9});
    s.Line(1, {.blankSel = 7, .a = 2, .b = 1});
    s.Line(1, {.blankSel = 7, .a = 0, .b = 4});
    s.Line(1, {.blankSel = 6, .a = 0, .b = 30, .pattern = 5});
    s.Line(1, {.countSel = 2, .countWord = 17, .blankSel = 3, .a = 5, .b = 0, .pattern = 6});
    s.End();
    seeds.push_back({"rules", s.bytes()});
  }
  {  // Gaps of 32767, 32768, 65534 and 65535 bands, and one too many skips.
    Script s(4, 0, 20);
    s.Next().Next().Line(1);
    s.Line(1, {}, {kLineGap, 0x00, 0x80, 0});  // 32768 bands on: a gap of 32767
    s.Line(1, {}, {kLineGap, 0x01, 0x80, 0});
    s.Line(1, {}, {kLineGap, 0xFF, 0xFF, 0});
    s.Line(1, {}, {kLineGap, 0x02, 0x00, 2});
    s.Line(1, {}, {kLineFar, 7, 3});
    s.End();
    seeds.push_back({"gaps", s.bytes()});
  }
  {  // A continuous job flushed before any section, and a bad version.
    Script s(1, kFlagContinuous | kFlagBadVersion, 10);
    s.Next().Next().Op(kOpExport + kFlush).Next();
    seeds.push_back({"continuous-flush", s.bytes()});
    Script t(3, kFlagContinuous, 10);
    t.Next().Op(kOpExport + kFlush).Next().Next();
    seeds.push_back({"continuous-flush-only", t.bytes()});
  }
  return seeds;
}

// ----- streams ------------------------------------------------------------------

Bytes RunJob(int colorMode, bool continuous, int lines, uint32_t seed) {
  Bytes stream;
  auto take = [&](const OutputChunkList *list) {
    for (int i = 0; i < list->count; ++i)
      stream.insert(stream.end(), list->chunks[i].data, list->chunks[i].data + list->chunks[i].length);
  };
  const JobParams params = test::MakeParams(SupportedKeys()[RecordOf(colorMode)], 48, continuous ? 1 : 0);
  OutputHandle h = nullptr;
  OutputChunkList *list = nullptr;
  OutputOpen(&h);
  OutputInitTwo(&h, &params, OutputInterfaceVersion);
  uint32_t r = seed;
  auto next = [&] { return r = r * 1103515245u + 12345u, r >> 16; };
  for (int section = 0; section < (continuous ? 2 : 1); ++section) {
    OutputInitPart(&h, &params);
    std::vector<Bytes> planes(4);
    int32_t number = 0;
    for (int i = 0; i < lines; ++i) {
      ProduceRequest request{};
      request.lineNumber = number;
      number += 1 + static_cast<int32_t>(next() % (i % 5 == 4 ? 40 : 3));
      for (int p = 0; p < InPlanes(colorMode); ++p) {
        planes[p].assign(24, 0);
        for (auto &byte : planes[p]) byte = next() % 4 == 0 ? static_cast<uint8_t>(next() & 0x77) : 0;
        request.plane[p] = {planes[p].data(), 48, 0, 0, {}};
      }
      if (OutputProduceThree(&h, &request, &list) == ResultOk) take(list);
      OutputCompleteThree(&h);
    }
    if (continuous) {
      if (OutputFormFeedThree(&h, &list, number + 16) == ResultOk) take(list);
      OutputCompleteThree(&h);
    }
  }
  if (OutputFlushThree(&h, &list) == ResultOk) take(list);
  OutputCompleteThree(&h);
  OutputClose(&h);
  return stream;
}

std::vector<std::pair<std::string, Bytes>> StreamSeeds() {
  std::vector<std::pair<std::string, Bytes>> seeds;
  for (int mode = 1; mode <= 4; ++mode) {
    for (const bool continuous : {false, true}) {
      Bytes seed = {static_cast<uint8_t>(continuous ? 1 : 0)};
      const Bytes stream = RunJob(mode, continuous, 30, static_cast<uint32_t>(mode * 7 + continuous));
      seed.insert(seed.end(), stream.begin(), stream.end());
      seeds.push_back({std::string(continuous ? "continuous-" : "ordinary-") + std::to_string(mode), seed});
    }
  }
  // Broken ones: truncated inside a block, a record past its block, a skip of 0.
  Bytes truncated = seeds[1].second;
  truncated.resize(truncated.size() * 2 / 3);
  seeds.push_back({"truncated", truncated});
  seeds.push_back({"record-past-block", {0, 0x1B, 0x28, 0x49, 0x01, 0x00, 0x01, 0x1B, 0x28, 0x4A, 0x01, 0x00, 0x02,
                                         0x1B, 0x28, 0x4C, 0x01, 0x00, 'K', 0x1B, 0x28, 0x46, 0x04, 0x00, 0x00,
                                         0x05, 0x11, 0x80}});
  seeds.push_back({"zero-skip", {0, 0x1B, 0x28, 0x49, 0x01, 0x00, 0x01, 0x1B, 0x28, 0x4A, 0x01, 0x00, 0x08, 0x1B,
                                 0x28, 0x65, 0x02, 0x00, 0x00, 0x00, 0x0C}});
  return seeds;
}

bool Write(const std::filesystem::path &dir, const std::vector<std::pair<std::string, Bytes>> &seeds) {
  std::filesystem::create_directories(dir);
  for (const auto &[name, bytes] : seeds) {
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  std::printf("%zu seeds in %s\n", seeds.size(), dir.c_str());
  return true;
}

}  // namespace
}  // namespace inkband::fuzz

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s JOB_CORPUS_DIR STREAM_CORPUS_DIR\n", argv[0]);
    return 2;
  }
  using namespace inkband::fuzz;
  return Write(argv[1], JobSeeds()) && Write(argv[2], StreamSeeds()) ? 0 : 1;
}
