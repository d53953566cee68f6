// Whole pages through the exports, as a host drives them, next to a memcpy
// and a zero scan of lines of the very same kind, in the same run.
//
// Every kind of page keeps several distinct A4 pages at 600 dpi (4961 x 7016
// pixels, 4 bits each), together well beyond the processor's caches, and
// each iteration takes the next one: every line comes from memory, as it
// does in a host. Pictures and graphics are error-diffused as hosts do. The
// bytes counted are the bytes handed to the module: every line of every
// input plane, up to its last pixel (blank lines too).
//
// Each iteration prints one page, then copies one other page of the kind line
// by line into a buffer that stays in cache (the module, too, writes into
// buffers that stay in cache) and scans a third for non-zero bytes, 64 at a
// time. The three run back to back, so whatever else the machine does slows
// them alike, and their ratios are what the closing table shows, with the
// scaling of N contexts on N threads.
//
//   inkband_bench [--inkband_set=plain|sse2|ssse3|avx2|avx512] [benchmark flags]
//
// --inkband_set runs the module with a narrower instruction set than the
// machine's widest, to compare them. Five repetitions and their medians,
// unless --benchmark_repetitions says otherwise.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <inkband/output_api.h>

#include "context/context.h"
#include "mode_keys.h"

namespace {

using inkband::InstructionSet;

constexpr int16_t kWidth = 4961;
constexpr int kLines = 7016;
constexpr size_t kLineBytes = (kWidth + 1) / 2;

InstructionSet gSet = inkband::DetectInstructionSet();

// ---------------------------------------------------------------------------
// Pages

// Small, fast and good enough for halftone thresholds.
struct Random {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
};

// One page: line n of plane p at bytes + (n * planes + p) * kLineBytes.
struct Page {
  int planes = 0;
  std::vector<uint8_t> bytes;
  uint8_t *Line(int n, int p) { return bytes.data() + (static_cast<size_t>(n) * planes + p) * kLineBytes; }
};

void SetPixel(uint8_t *line, int x, int value) {
  uint8_t &b = line[x / 2];
  b = x % 2 == 0 ? static_cast<uint8_t>((b & 0x0F) | value << 4) : static_cast<uint8_t>((b & 0xF0) | value);
}

void FillRect(Page &page, int p, int x0, int y0, int x1, int y1, int value) {
  for (int y = std::max(y0, 0); y < std::min(y1, kLines); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, static_cast<int>(kWidth)); ++x) SetPixel(page.Line(y, p), x, value);
}

// Floyd-Steinberg error diffusion on serpentine rows, as hosts halftone: ink
// amounts 0..255 to levels 0..levels - 1, 0 and 255 exactly without error.
class Diffusion {
 public:
  explicit Diffusion(int levels) : levels_(levels), current_(kWidth + 2), next_(kWidth + 2) {}
  void Row(const std::vector<int> &ink, uint8_t *line) {
    std::fill(next_.begin(), next_.end(), 0);
    const int top = levels_ - 1, step = reverse_ ? -1 : 1;
    for (int i = 0; i < kWidth; ++i) {
      const int x = reverse_ ? kWidth - 1 - i : i;
      const int amount = ink[static_cast<size_t>(x)];
      int level = amount == 255 ? top : 0, error = 0;
      if (amount != 0 && amount != 255) {
        const int value = std::clamp(amount * 16 + (At(current_, x) + 8) / 16, -2040, 6120);
        level = value <= 0 ? 0 : std::min(top, (value * top + 2040) / 4080);
        error = value - (4080 * level + (top - 1) / 2) / top;
      }
      At(current_, x + step) += error * 7;
      At(next_, x - step) += error * 3;
      At(next_, x) += error * 5;
      At(next_, x + step) += error;
      SetPixel(line, x, level);
    }
    current_.swap(next_);
    reverse_ = !reverse_;
  }

 private:
  static int &At(std::vector<int> &row, int x) { return row[static_cast<size_t>(x + 1)]; }
  int levels_;
  bool reverse_ = false;
  std::vector<int> current_, next_;  // error sums, one guard cell each side
};

// Black text: lines of words set in a made-up face of stems and bars, solid
// black, with paragraph gaps and page margins; about 11 % of the pixels inked.
void TextPage(Page &page, int index) {
  Random rng{0x7E47ull + static_cast<uint64_t>(index)};
  struct Glyph {
    int width;
    std::vector<std::array<int, 4>> rects;  // x0, y0, x1, y1 inside a 48 x 72 box
  };
  std::vector<Glyph> face(64);
  for (Glyph &g : face) {
    g.width = 36 + static_cast<int>(rng.Next() % 20);
    const bool ascender = rng.Next() % 3 == 0;
    g.rects.push_back({0, ascender ? 0 : 24, 8, 72});
    if (rng.Next() % 2) g.rects.push_back({g.width - 8, 24, g.width, 72});
    for (int bar : {24, 45, 66})
      if (rng.Next() % 2) g.rects.push_back({0, bar, g.width, bar + 6});
  }
  const int margin = 300;
  int paragraph = 0;
  for (int top = margin; top + 100 < kLines - margin; top += 100) {
    if (++paragraph % 9 == 0) continue;  // a blank line between paragraphs
    int x = margin + (paragraph % 9 == 1 ? 150 : 0);
    const int right = kWidth - margin - static_cast<int>(rng.Next() % 400);
    while (x < right) {
      const int letters = 2 + static_cast<int>(rng.Next() % 8);
      for (int k = 0; k < letters && x < right; ++k) {
        const Glyph &g = face[rng.Next() % face.size()];
        for (const auto &r : g.rects) FillRect(page, 0, x + r[0], top + r[1], x + r[2], top + r[3], 2);
        x += g.width + 6;
      }
      x += 30;
    }
  }
}

// A picture as a host prints it: a smooth colour field with some texture,
// its grey taken by black where there is a black plane (C M Y are the
// complements of R G B otherwise), each plane error-diffused to its levels.
void PhotoPage(Page &page, int index, const std::vector<int> &levels) {
  const double phase = 1.3 * index;
  std::vector<double> across[3], down[3], diagonal(kWidth + kLines);
  for (int c = 0; c < 3; ++c) {
    across[c].resize(kWidth);
    down[c].resize(kLines);
    for (int x = 0; x < kWidth; ++x)
      across[c][static_cast<size_t>(x)] = std::sin(x * (0.0009 + 0.0003 * c) + phase + c) * std::cos(x * 0.0037);
    for (int y = 0; y < kLines; ++y)
      down[c][static_cast<size_t>(y)] = std::cos(y * (0.0008 + 0.0002 * c) + 2 * phase - c);
  }
  for (int t = 0; t < kWidth + kLines; ++t) diagonal[static_cast<size_t>(t)] = std::sin(t * 0.013 + phase);
  std::vector<Diffusion> planes;
  for (int p = 0; p < page.planes; ++p) planes.emplace_back(levels[static_cast<size_t>(p)]);
  std::vector<std::vector<int>> ink(static_cast<size_t>(page.planes), std::vector<int>(kWidth));
  for (int y = 0; y < kLines; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      int cmy[3];
      for (int c = 0; c < 3; ++c) {
        const double v = 0.45 + 0.4 * across[c][static_cast<size_t>(x)] * down[c][static_cast<size_t>(y)] +
                         0.1 * diagonal[static_cast<size_t>(x + y)];
        cmy[c] = static_cast<int>(std::clamp(v, 0.0, 1.0) * 255 + 0.5);
      }
      const int k = page.planes == 4 ? std::min({cmy[0], cmy[1], cmy[2]}) : 0;
      for (int c = 0; c < 3; ++c) ink[static_cast<size_t>(c)][static_cast<size_t>(x)] = cmy[c] - k;
      if (page.planes == 4) ink[3][static_cast<size_t>(x)] = k;
    }
    for (int p = 0; p < page.planes; ++p)
      planes[static_cast<size_t>(p)].Row(ink[static_cast<size_t>(p)], page.Line(y, p));
  }
}
// Business graphics on white, error-diffused as a host does: bars of flat
// tints in two inks, solid axis, frames and rules, tinted boxes and a
// gradient band; about 10 % of the pixels inked.
void GraphicsPage(Page &page, int index) {
  Random rng{0x6A4Full + static_cast<uint64_t>(index)};
  struct Shape {
    int plane, x0, y0, x1, y1, amount;  // amount 0..255
  };
  std::vector<Shape> shapes;
  const int base = 3000 + static_cast<int>(rng.Next() % 400);
  for (int bar = 0; bar < 14; ++bar) {
    const int x0 = 500 + bar * 290, height = 600 + static_cast<int>(rng.Next() % 2000);
    const int p = bar % 3;
    shapes.push_back({p, x0, base - height, x0 + 200, base, 70 + 25 * (bar % 5)});
    shapes.push_back({(p + 1) % 3, x0, base - height, x0 + 200, base, 40});
  }
  for (int p = 0; p < 3; ++p) shapes.push_back({p, 400, base, kWidth - 400, base + 8, 255});  // the axis
  for (int k = 0; k < 6; ++k) {
    const int y = 3600 + k * 500;
    shapes.push_back({k % 3, 400, y, kWidth - 400, y + 5, 255});
    shapes.push_back({k % 3, 400, y, 405, y + 450, 255});
    shapes.push_back({k % 3, kWidth - 405, y, kWidth - 400, y + 450, 255});
    shapes.push_back({(k + 1) % 3, 600, y + 100, 600 + static_cast<int>(rng.Next() % 3000), y + 300, 128});
  }
  for (int p = 0; p < 3; ++p)
    for (int x0 = 400; x0 < kWidth - 400; x0 += 64)
      shapes.push_back({p, x0, 6500, x0 + 64, 6700, static_cast<int>((x0 - 400) / 4200.0 * (100 + 50 * p))});
  std::vector<Diffusion> planes(3, Diffusion(4));
  std::vector<int> ink(kWidth);
  for (int y = 0; y < kLines; ++y)
    for (int p = 0; p < 3; ++p) {
      std::fill(ink.begin(), ink.end(), 0);
      for (const Shape &sh : shapes)
        if (sh.plane == p && y >= sh.y0 && y < sh.y1)
          for (int x = std::max(sh.x0, 0); x < std::min(sh.x1, static_cast<int>(kWidth)); ++x)
            ink[static_cast<size_t>(x)] = std::max(ink[static_cast<size_t>(x)], sh.amount);
      planes[static_cast<size_t>(p)].Row(ink, page.Line(y, p));
    }
}

void NoisePage(Page &page, int index) {
  Random rng{0x401Eull + static_cast<uint64_t>(index)};
  for (size_t i = 0; i < page.bytes.size(); i += 8) {
    const uint64_t r = rng.Next();
    std::memcpy(page.bytes.data() + i, &r, std::min<size_t>(8, page.bytes.size() - i));
  }
}

struct Kind {
  const char *name;
  const char *what;
  inkband::test::ModeKeys keys;
  int planes;
  int pages;  // distinct pages, at least 3 and together well over the caches
  std::vector<int> levels;
  bool baselineIsZeroScan;
  double target;  // the highest ratio to the baseline we aim for
};

const Kind kKinds[] = {
    {"text", "black text (K)", inkband::test::kModeK, 1, 8, {3}, false, 4.0},
    {"photo", "CMYK photo", inkband::test::kModeCmyk, 4, 8, {3, 3, 2, 3}, false, 4.0},
    {"graphics", "CMY graphics", inkband::test::kModeCmy, 3, 3, {4, 4, 4}, false, 4.0},
    {"noise", "CMYK noise (random bytes)", inkband::test::kModeCmyk, 4, 3, {}, false, 1.5},
    {"six", "six-plane photo (3 planes of 8 levels)", inkband::test::kModeSix, 3, 3, {8, 8, 8}, false, 8.0},
    {"blank", "blank CMYK page", inkband::test::kModeCmyk, 4, 3, {}, true, 1.2},
};
constexpr int kPhoto = 1;

size_t PageBytes(const Kind &kind) { return static_cast<size_t>(kLines) * kind.planes * kLineBytes; }

// The pages of one kind at a time: made when a row of that kind first
// needs them, dropped when another kind comes.
std::mutex gPagesMutex;
int gPagesKind = -1;
std::vector<std::unique_ptr<Page>> gPages;
double gInk[std::size(kKinds)];  // share of inked pixels of each kind's pages

double InkedShare(const Page &page) {
  int64_t inked = 0;
  for (uint8_t b : page.bytes) inked += ((b & 0xF0) != 0) + ((b & 0x0F) != 0);
  return static_cast<double>(inked) / (2.0 * static_cast<double>(page.bytes.size()));
}

std::vector<std::unique_ptr<Page>> &PagesOf(int k) {
  std::lock_guard<std::mutex> lock(gPagesMutex);
  if (gPagesKind == k) return gPages;
  gPages.clear();
  const Kind &kind = kKinds[k];
  for (int i = 0; i < kind.pages; ++i) {
    auto page = std::make_unique<Page>();
    page->planes = kind.planes;
    page->bytes.assign(PageBytes(kind), 0);  // written, so every page is real memory
    if (std::strcmp(kind.name, "text") == 0) TextPage(*page, i);
    if (std::strcmp(kind.name, "photo") == 0 || std::strcmp(kind.name, "six") == 0) PhotoPage(*page, i, kind.levels);
    if (std::strcmp(kind.name, "graphics") == 0) GraphicsPage(*page, i);
    if (std::strcmp(kind.name, "noise") == 0) NoisePage(*page, i);
    gInk[k] += InkedShare(*page) / kind.pages;
    gPages.push_back(std::move(page));
  }
  gPagesKind = k;
  return gPages;
}

// ---------------------------------------------------------------------------
// The rows

void Check(int16_t result, const char *call) {
  if (result < 0) {
    std::fprintf(stderr, "%s answered %d\n", call, result);
    std::abort();
  }
}

int64_t ChunkBytes(const OutputChunkList *list) {
  int64_t n = 0;
  for (int i = 0; i < list->count; ++i) n += list->chunks[i].length;
  return n;
}

// Prints one page through an open context; answers the stream's bytes.
int64_t PrintPage(OutputHandle &handle, const JobParams &params, Page &page) {
  int64_t bytesOut = 0;
  OutputChunkList *list = nullptr;
  Check(OutputInitPart(&handle, &params), "OutputInitPart");
  for (int n = 0; n < kLines; ++n) {
    ProduceRequest request{};
    request.lineNumber = n;
    for (int p = 0; p < page.planes; ++p) request.plane[p] = {page.Line(n, p), kWidth, 0, 0, {}};
    Check(OutputProduceThree(&handle, &request, &list), "OutputProduceThree");
    bytesOut += ChunkBytes(list);
    Check(OutputCompleteThree(&handle), "OutputCompleteThree");
  }
  Check(OutputFlushThree(&handle, &list), "OutputFlushThree");
  bytesOut += ChunkBytes(list);
  Check(OutputCompleteThree(&handle), "OutputCompleteThree");
  return bytesOut;
}

void CopyPage(Page &page, uint8_t *dest) {
  for (int n = 0; n < kLines; ++n)
    for (int p = 0; p < page.planes; ++p) {
      std::memcpy(dest, page.Line(n, p), kLineBytes);
      benchmark::ClobberMemory();
    }
}

// As fast as a plain scan gets: 64 bytes ORed at a time, one test per block.
bool LineIsZero(const uint8_t *line, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 64 <= n; i += 64) {
    const __m128i *v = reinterpret_cast<const __m128i *>(line + i);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                     _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF) return false;
  }
#endif
  uint64_t any = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, line + i, sizeof w);
    any |= w;
  }
  for (; i < n; ++i) any |= line[i];
  return any == 0;
}

int64_t ScanPage(Page &page) {
  int64_t zero = 0;
  for (int n = 0; n < kLines; ++n)
    for (int p = 0; p < page.planes; ++p) zero += LineIsZero(page.Line(n, p), kLineBytes);
  return zero;
}

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// A context with its job accepted, coding with the instruction set asked for.
OutputHandle OpenJob(const JobParams &params) {
  OutputHandle handle = nullptr;
  Check(OutputOpen(&handle), "OutputOpen");
  handle->instructionSet = gSet;
  Check(OutputInitTwo(&handle, &params, OutputInterfaceVersion), "OutputInitTwo");
  return handle;
}

// One context (one job); each iteration prints the next page of the kind,
// then copies and scans two others (touched longest ago, so they come from
// memory too). The three run back to back, so whatever else the machine
// does slows all of them alike; the iteration's time is the module's.
void Page(benchmark::State &state, int k) {
  const Kind &kind = kKinds[k];
  auto &pages = PagesOf(k);
  const JobParams params = inkband::test::MakeParams(kind.keys, kWidth);
  OutputHandle handle = OpenJob(params);
  std::vector<uint8_t> dest(kLineBytes);
  size_t next = 0;
  int64_t bytesOut = 0, zero = 0;
  double moduleSeconds = 0, copySeconds = 0, scanSeconds = 0;
  for (auto _ : state) {
    const size_t count = pages.size();
    auto start = std::chrono::steady_clock::now();
    bytesOut += PrintPage(handle, params, *pages[next]);
    const double seconds = Seconds(start);
    state.SetIterationTime(seconds);
    moduleSeconds += seconds;
    start = std::chrono::steady_clock::now();
    CopyPage(*pages[(next + 1) % count], dest.data());
    copySeconds += Seconds(start);
    start = std::chrono::steady_clock::now();
    zero += ScanPage(*pages[(next + 2) % count]);
    scanSeconds += Seconds(start);
    benchmark::DoNotOptimize(zero);
    next = (next + 1) % count;
  }
  OutputClose(&handle);
  const int64_t bytesIn = static_cast<int64_t>(state.iterations() * PageBytes(kind));
  state.SetBytesProcessed(bytesIn);
  state.counters["stream/input"] = static_cast<double>(bytesOut) / static_cast<double>(bytesIn);
  state.counters["memcpy_ms"] = copySeconds * 1e3 / static_cast<double>(state.iterations());
  state.counters["zero_scan_ms"] = scanSeconds * 1e3 / static_cast<double>(state.iterations());
  state.counters["x_memcpy"] = moduleSeconds / copySeconds;
  state.counters["x_zero_scan"] = moduleSeconds / scanSeconds;
}

// N contexts on N threads, each printing the kind's pages from its own
// starting page on.
void Threads(benchmark::State &state, int k) {
  const Kind &kind = kKinds[k];
  auto &pages = PagesOf(k);
  const JobParams params = inkband::test::MakeParams(kind.keys, kWidth);
  OutputHandle handle = OpenJob(params);
  size_t next = static_cast<size_t>(state.thread_index()) % pages.size();
  for (auto _ : state) {
    PrintPage(handle, params, *pages[next]);
    next = (next + 1) % pages.size();
  }
  OutputClose(&handle);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PageBytes(kind)));
}

// ---------------------------------------------------------------------------
// The closing table

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps each row's median over the repetitions (or its one run).
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      if (run.run_type == Run::RT_Iteration && run.repetitions > 1) continue;
      auto counter = [&](const char *name) {
        const auto it = run.counters.find(name);
        return it != run.counters.end() ? it->second.value : 0.0;
      };
      if (run.run_name.function_name.rfind("threads/", 0) == 0) {
        threads_[run.threads] = counter("bytes_per_second");
        continue;
      }
      Row &row = rows_[run.run_name.function_name];
      row.ms = run.GetAdjustedRealTime();
      row.memcpyMs = counter("memcpy_ms");
      row.zeroMs = counter("zero_scan_ms");
      row.xMemcpy = counter("x_memcpy");
      row.xZero = counter("x_zero_scan");
      row.streamRatio = counter("stream/input");
    }
  }

  void PrintTable() {
    std::printf("\nOne core of %u, instruction set %s; times per page, ratios to the baselines of the same lines:\n\n",
                std::thread::hardware_concurrency(), inkband::InstructionSetName(gSet));
    std::printf("%-40s %6s %5s %7s %10s %10s %8s %9s %7s  %s\n", "page", "MB", "ink", "stream", "module ms",
                "memcpy ms", "zero ms", "x memcpy", "x zero", "target");
    for (size_t k = 0; k < std::size(kKinds); ++k) {
      const Kind &kind = kKinds[k];
      const Row row = rows_[std::string("page/") + kind.name];
      if (row.ms == 0) continue;
      const double ratio = kind.baselineIsZeroScan ? row.xZero : row.xMemcpy;
      std::printf("%-40s %6.1f %4.0f%% %7.2f %10.2f %10.2f %8.2f %9.2f %7.2f  %.1f x %s %s\n", kind.what,
                  static_cast<double>(PageBytes(kind)) / 1e6, 100 * gInk[k], row.streamRatio, row.ms, row.memcpyMs,
                  row.zeroMs,
                  row.xMemcpy, row.xZero, kind.target, kind.baselineIsZeroScan ? "zero" : "memcpy",
                  ratio <= kind.target ? "met" : "MISSED");
    }
    if (threads_.count(1) != 0) {
      const double one = threads_[1];
      std::printf("\nCMYK photo pages, N contexts on N threads (target: at least 0.8 N times one):\n\n");
      std::printf("%8s %12s %10s\n", "threads", "GB/s", "x one");
      for (const auto &[n, rate] : threads_)
        std::printf("%8lld %12.2f %10.2f %s\n", static_cast<long long>(n), rate / 1e9, rate / one,
                    rate / one >= 0.8 * static_cast<double>(n) ? "met" : "MISSED");
    }
  }

 private:
  struct Row {
    double ms = 0, memcpyMs = 0, zeroMs = 0, xMemcpy = 0, xZero = 0, streamRatio = 0;
  };
  std::map<std::string, Row> rows_;
  std::map<int64_t, double> threads_;
};

}  // namespace

int main(int argc, char **argv) {
  std::vector<char *> args;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--inkband_set=", 0) == 0) {
      const std::string name = arg.substr(14);
      bool known = false;
      for (int s = 0; s <= static_cast<int>(inkband::DetectInstructionSet()); ++s)
        if (name == inkband::InstructionSetName(static_cast<InstructionSet>(s))) {
          gSet = static_cast<InstructionSet>(s);
          known = true;
        }
      if (!known) {
        std::fprintf(stderr, "inkband_bench: %s is not an instruction set this machine has\n", name.c_str());
        return 2;
      }
      continue;
    }
    args.push_back(argv[i]);
  }
  // Five repetitions and their median, unless asked otherwise: other work
  // on the machine shows as outliers.
  bool repetitionsGiven = false;
  for (char *arg : args) repetitionsGiven |= std::string(arg).rfind("--benchmark_repetitions", 0) == 0;
  std::string repetitions = "--benchmark_repetitions=5", aggregatesOnly = "--benchmark_display_aggregates_only=true";
  if (!repetitionsGiven) {
    args.push_back(repetitions.data());
    args.push_back(aggregatesOnly.data());
  }
  int count = static_cast<int>(args.size());
  for (int k = 0; k < static_cast<int>(std::size(kKinds)); ++k) {
    benchmark::RegisterBenchmark((std::string("page/") + kKinds[k].name).c_str(), Page, k)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    if (k == kPhoto)
      benchmark::RegisterBenchmark("threads/photo", Threads, k)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Threads(1)
          ->Threads(2)
          ->Threads(4)
          ->Threads(8);
  }
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable();
  benchmark::Shutdown();
  return 0;
}
