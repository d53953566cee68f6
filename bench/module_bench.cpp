// Throughput of whole pages through the exports, as a host drives them.
// Each variant is one row: colour mode, ink coverage and line width.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include <inkband/output_api.h>

namespace {

struct Variant {
  const char *name;
  int16_t modeCode, keyE, keyD, keyC, keyA, keyB;
  int planes;
  int16_t width;     // pixels per line (4 bits each)
  int lines;         // lines per page
  double coverage;   // share of inked pixels
  int blankEvery;    // every n-th band left blank (0: none)
};

const Variant kVariants[] = {
    {"K_text_A4_600dpi", 0, 0, 0, 2, 2, 15, 1, 4961, 7016, 0.08, 3},
    {"CMYK_photo_A4_600dpi", 0, 0, 0, 4, 0, 15, 4, 4961, 7016, 0.45, 0},
    {"CMY_graphics_A4_600dpi", 27, 0, 0, 4, 0, 5, 3, 4961, 7016, 0.20, 4},
    {"six_photo_A4_600dpi", 51, 0, 0, 4, 0, 0, 3, 4961, 7016, 0.45, 0},
    {"CMYK_blank_A4_600dpi", 0, 0, 0, 4, 0, 15, 4, 4961, 7016, 0.0, 0},
};

// Halftone-like lines: runs of ink levels with the given coverage.
std::vector<std::vector<uint8_t>> MakeLines(const Variant &v, int levels, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  const size_t bytes = (static_cast<size_t>(v.width) + 1) / 2;
  std::vector<std::vector<uint8_t>> lines(64, std::vector<uint8_t>(bytes));
  for (auto &line : lines)
    for (size_t i = 0; i < bytes; ++i) {
      uint8_t b = 0;
      for (int px = 0; px < 2; ++px) {
        const int level = u(rng) < v.coverage ? 1 + static_cast<int>(rng() % (levels - 1)) : 0;
        b = static_cast<uint8_t>(b << 4 | level);
      }
      line[i] = b;
    }
  return lines;
}

void Check(int16_t result, const char *call) {
  if (result < 0) {
    std::fprintf(stderr, "%s answered %d\n", call, result);
    std::abort();
  }
}

void PrintPage(benchmark::State &state, const Variant &v) {
  JobParams params{};
  params.modeCode = v.modeCode;
  params.modeKeyE = v.keyE;
  params.modeKeyD = v.keyD;
  params.modeKeyC = v.keyC;
  params.modeKeyA = v.keyA;
  params.modeKeyB = v.keyB;
  params.pixelWidth = v.width;
  const int levels = v.modeCode == 51 ? 8 : 3;
  std::vector<std::vector<std::vector<uint8_t>>> source;
  for (int p = 0; p < v.planes; ++p) source.push_back(MakeLines(v, levels, 17u + static_cast<unsigned>(p)));
  std::vector<uint8_t> line(source[0][0].size());
  std::vector<std::vector<uint8_t>> work(static_cast<size_t>(v.planes), line);

  int64_t bytesIn = 0, bytesOut = 0;
  for (auto _ : state) {
    OutputHandle handle = nullptr;
    Check(OutputOpen(&handle), "OutputOpen");
    Check(OutputInitTwo(&handle, &params, OutputInterfaceVersion), "OutputInitTwo");
    Check(OutputInitPart(&handle, &params), "OutputInitPart");
    OutputChunkList *list = nullptr;
    for (int n = 0; n < v.lines; ++n) {
      const bool blank = v.blankEvery != 0 && (n / 8) % v.blankEvery == 0;
      ProduceRequest request{};
      request.lineNumber = n;
      for (int p = 0; p < v.planes; ++p) {
        PlaneInput &in = request.plane[p];
        // The six-plane mode rewrites the host's line: hand it a copy.
        work[static_cast<size_t>(p)] = source[static_cast<size_t>(p)][static_cast<size_t>(n % 64)];
        in.data = blank || v.coverage == 0 ? nullptr : work[static_cast<size_t>(p)].data();
        in.pixelCount = v.width;
      }
      Check(OutputProduceThree(&handle, &request, &list), "OutputProduceThree");
      for (int i = 0; i < list->count; ++i) bytesOut += list->chunks[i].length;
      Check(OutputCompleteThree(&handle), "OutputCompleteThree");
    }
    Check(OutputFlushThree(&handle, &list), "OutputFlushThree");
    for (int i = 0; i < list->count; ++i) bytesOut += list->chunks[i].length;
    Check(OutputCompleteThree(&handle), "OutputCompleteThree");
    OutputClose(&handle);
    bytesIn += static_cast<int64_t>(v.lines) * v.planes * static_cast<int64_t>(line.size());
  }
  state.SetBytesProcessed(bytesIn);
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["out/in"] = bytesIn == 0 ? 0 : static_cast<double>(bytesOut) / static_cast<double>(bytesIn);
}

}  // namespace

int main(int argc, char **argv) {
  for (const Variant &v : kVariants)
    benchmark::RegisterBenchmark(v.name, PrintPage, v)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
