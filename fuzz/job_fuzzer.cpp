// Whole jobs driven through the exports, as a host would and as it must not.
//
// The input (format in job_input.h) chooses the print-mode record, the call
// sequence, in and out of order, and the lines: numbers, pixel counts, blank
// spans and contents. Every plane line that keeps the host's buffer rules
// lives in a heap block of exactly the bytes the rules require, so the
// sanitizer sees any read or write past it; a line that breaks them gets a
// generous block. Property checked on every run:
//
//   every result code is the one the call-order tables and the job's state
//   call for; a refused call changes nothing; every chunk lies inside the
//   module's own buffers; no block leaks; and the stream of every finished
//   page or section passes the stream reader and decodes back to the inked
//   spans the host gave.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/instruction_set.h"
#include "context_snapshot.h"
#include "heap/heap_testing.h"
#include <inkband/host/stream_reader.h>
#include <inkband/output_api.h>
#include "job_input.h"

namespace inkband::fuzz {
namespace {

using Bytes = std::vector<uint8_t>;
namespace heap = inkband::testing;

// The harness's own loops over pixels and bytes need no coverage feedback:
// it would only slow every run down.
#if defined(__clang__)
#define NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define NO_COVERAGE
#endif

[[noreturn]] void Fail(const char *condition, const std::string &detail) {
  std::fprintf(stderr, "job fuzzer: check failed: %s\n  %s\n", condition, detail.c_str());
  std::abort();
}
#define FUZZ_CHECK(condition, detail)             \
  do {                                            \
    if (!(condition)) Fail(#condition, (detail)); \
  } while (0)

std::string Str(int64_t v) { return std::to_string(v); }

// A state field of the module by its number, as the harness's model keeps it.
template <typename Enum>
int16_t Raw(Enum value) {
  return static_cast<int16_t>(value);
}

// ---------------------------------------------------------------------------
// The call-order tables, written out again from the rules the host follows.

struct TableAnswer {
  int16_t result;  // 0 allowed
  int16_t to;
};

TableAnswer AskTable(int16_t selector, int operation, int16_t state) {
  struct Row {
    int operation;
    int16_t from, to;
  };
  static constexpr Row kOrdinary[] = {{1, 1, 2}, {3, 2, 3}, {4, 3, 4}, {5, 4, 3}, {5, 7, 2}, {6, 3, 7}};
  static constexpr Row kContinuous[] = {{1, 9, 10},  {3, 10, 11}, {4, 11, 12}, {5, 12, 11},
                                        {5, 15, 10}, {5, 16, 19}, {6, 10, 16}, {8, 11, 15}};
  if (selector == 0) {
    for (const Row &row : kOrdinary)
      if (row.operation == operation && row.from == state) return {0, row.to};
    return {static_cast<int16_t>(operation == 8 ? ResultFailed : ResultOutOfSequence), state};
  }
  for (const Row &row : kContinuous)
    if (row.operation == operation && row.from == state) return {0, row.to};
  return {ResultOutOfSequence, state};
}

// ---------------------------------------------------------------------------
// Lines and what they must decode to.

constexpr uint8_t kLevelA[8] = {0x00, 0x01, 0x03, 0x05, 0x07, 0x09, 0x0B, 0x0C};
constexpr uint8_t kLevelB[8] = {0x00, 0x02, 0x04, 0x06, 0x08, 0x0A, 0x0B, 0x0D};

struct PlaneLine {
  std::unique_ptr<uint8_t[]> data;  // null: no line
  int32_t size = 0;                 // bytes of the block
  int16_t pixelCount = 0, leadingBlank = 0, trailingBlank = 0;
  Bytes original;  // the bytes as given, before the call
};

NO_COVERAGE int Pixel(const uint8_t *line, int32_t t, int shift) {
  const int b = 8 >> shift, d = 1 << shift;
  return (line[t / d] >> (8 - b * (t % d + 1))) & ((1 << b) - 1);
}

// Bytes the host's rules require: up to the byte of the span's last pixel.
int32_t RuleBytes(int16_t pixelCount, int16_t trailingBlank, int shift) {
  const int32_t n = ((pixelCount - trailingBlank - 1) >> shift) + 1;
  return n > 0 ? n : 0;
}

bool KeepsRules(const PlaneLine &l) {
  if (!l.data) return true;
  if (l.leadingBlank < 0 || l.trailingBlank < 0) return false;
  return l.leadingBlank + l.trailingBlank <= l.pixelCount || l.leadingBlank == l.pixelCount;
}

void StripTrailingZeros(Bytes &b) {
  while (!b.empty() && b.back() == 0) b.pop_back();
}

// Colour modes 1 to 3: the bytes of the span, whole, as the host gave them.
NO_COVERAGE Bytes ExpectedLine(const PlaneLine &l, int shift) {
  if (!l.data || l.leadingBlank == l.pixelCount) return {};
  const int32_t end = l.pixelCount - l.trailingBlank;
  bool inked = false;
  for (int32_t t = l.leadingBlank; t < end && !inked; ++t) inked = Pixel(l.original.data(), t, shift) != 0;
  if (!inked) return {};
  const int32_t lo = l.leadingBlank >> shift, hi = (end - 1) >> shift;
  Bytes out(static_cast<size_t>(lo), 0);
  out.insert(out.end(), l.original.begin() + lo, l.original.begin() + hi + 1);
  StripTrailingZeros(out);
  return out;
}

// Colour mode 4: the span's pixels through a level table, 4-bit in and out.
NO_COVERAGE Bytes ExpectedSeparated(const PlaneLine &l, const uint8_t (&levels)[8]) {
  if (!l.data || l.leadingBlank == l.pixelCount) return {};
  const int32_t n = RuleBytes(l.pixelCount, l.trailingBlank, 1);
  const int32_t end = l.pixelCount - l.trailingBlank;
  Bytes out(static_cast<size_t>(n), 0);
  for (int32_t t = 0; t < 2 * n; ++t) {
    const int v = t >= l.leadingBlank && t < end ? Pixel(l.original.data(), t, 1) : 0;
    const int level = levels[v < 8 ? v : 0] & 0x0F;
    out[static_cast<size_t>(t / 2)] |= static_cast<uint8_t>(t % 2 == 0 ? level << 4 : level);
  }
  StripTrailingZeros(out);
  return out;
}

// A tiny generator for line contents, seeded from the input.
struct Random {
  uint32_t state;
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

// ---------------------------------------------------------------------------
// What the harness knows of the job.

struct PageShape {
  int id = 0;
  int colorMode = 0, inPlanes = 0, outPlanes = 0;
  int shift[4] = {1, 1, 1, 1};
  int16_t width = 0;
};

// One page of an ordinary job, one section of a continuous job, or the
// bytes of a continuous job's flush without any set-up.
struct Segment {
  enum Kind { kPage, kSection, kTail };
  explicit Segment(Kind k) : kind(k) {}
  Kind kind;
  int colorMode = 0;
  Bytes bytes;
  std::map<int32_t, std::vector<Bytes>> lines;  // line number -> expected line of each output plane
  bool finished = false;
  bool checkLines = true;  // every line kept the host's rules and every band was sent
  bool valid = true;       // the stream must pass the reader
};

const uint8_t kLettersK[] = {'K'};
const uint8_t kLettersCmyk[] = {'C', 'M', 'Y', 'K'};
const uint8_t kLettersCmy[] = {'C', 'M', 'Y'};
const uint8_t kLettersSix[] = {'C', 'M', 'Y', 0xC3, 0xCD, 0xD9};

std::vector<uint8_t> Letters(int colorMode) {
  switch (colorMode) {
    case 1: return {std::begin(kLettersK), std::end(kLettersK)};
    case 2: return {std::begin(kLettersCmyk), std::end(kLettersCmyk)};
    case 3: return {std::begin(kLettersCmy), std::end(kLettersCmy)};
    default: return {std::begin(kLettersSix), std::end(kLettersSix)};
  }
}

PageShape ShapeOf(int id, int16_t width) {
  const PrintModeEntry &entry = kDistinctModes[id];
  PageShape shape;
  shape.id = id;
  shape.colorMode = Raw(entry.colorMode);
  shape.inPlanes = InPlanesOf(entry.colorMode);
  shape.outPlanes = OutPlanesOf(entry.colorMode);
  for (int p = 0; p < 4; ++p) {
    const int depth = entry.planeSpec[p].depthCode & 0x1F;
    shape.shift[p] = depth == 1 ? 3 : depth == 2 ? 2 : 1;
  }
  shape.width = width;
  return shape;
}

// A digest of everything a refused call must leave unchanged: the fields
// test::Snapshot shows, and the bytes of every node.
class Hasher {
 public:
  template <class T>
  void Value(T v) {
    Bytes(&v, sizeof v);
  }
  NO_COVERAGE void Bytes(const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    for (; n >= 8; n -= 8, b += 8) {
      uint64_t w;
      std::memcpy(&w, b, 8);
      Mix(w);
    }
    uint64_t tail = 0;
    if (n > 0) std::memcpy(&tail, b, n);
    Mix(tail ^ n << 56);
  }
  uint64_t value() const { return h_; }

 private:
  void Mix(uint64_t w) {
    h_ = (h_ ^ w) * 0x9E3779B97F4A7C15ull;
    h_ ^= h_ >> 29;
  }
  uint64_t h_ = 0x243F6A8885A308D3ull;
};

NO_COVERAGE void HashNode(Hasher &h, const BufferNode &n) {
  h.Value(n.data);
  h.Value(n.fill);
  if (n.data == nullptr) return;
  h.Value(n.cursor - n.data);
  h.Bytes(n.data, static_cast<size_t>(n.cursor - n.data));
}

void HashLine(Hasher &h, const LineRecord &r) {
  h.Value(r.firstByte);
  h.Value(r.lastByte);
  h.Value(r.lineInBand);
  h.Value(r.lineNumber);
  h.Value(r.bandIndex);
  h.Value(r.blank);
}

// `withoutCallState`: OutputInitTwo's table switch and `continuous` stay
// changed after a refusal; those two are checked against the model.
NO_COVERAGE uint64_t Digest(const OutputContext &ctx, bool withoutCallState) {
  Hasher h;
  if (!withoutCallState) {
    h.Value(ctx.callState->state);
    h.Value(ctx.callState->selector);
    h.Value(ctx.continuous);
  }
  for (int16_t v : {ctx.bandRingSize, ctx.linesPerBand, Raw(ctx.lastStep), Raw(ctx.headerState),
                    Raw(ctx.lastColorSet), Raw(ctx.colorMode), ctx.outPlaneCount, ctx.inPlaneCount})
    h.Value(v);
  h.Value(ctx.formFeedLines);
  h.Value(ctx.pendingSkip);
  const OutputChunkList &list = *ctx.chunkHolder->list;
  h.Value(list.count);
  h.Value(list.chunks);
  for (int i = 0; i < list.count && i < OutputMaxChunks; ++i) {
    h.Value(ctx.chunkHolder->array[i].data);
    h.Value(ctx.chunkHolder->array[i].length);
  }
  for (const BufferNode *n = &ctx.commandBuffer; n != nullptr; n = n->next) HashNode(h, *n);
  for (int p = 0; p < kMaxPlanes; ++p) {
    const PlaneState &plane = ctx.planes[p];
    h.Value(plane.pixelShift);
    h.Value(plane.outShift);
    h.Value(plane.packFlag);
    HashLine(h, plane.bandLine);
    HashLine(h, plane.newLine);
    for (const BufferNode *n = &plane.bandBuffer; n != nullptr; n = n->next) HashNode(h, *n);
    HashNode(h, ctx.nextBand[p]);
    const PlaneLineView &v = ctx.lineView[p];
    h.Value(v.data);
    h.Value(v.pixelCount);
    h.Value(v.leadingBlank);
    h.Value(v.trailingBlank);
    h.Value(ctx.lineWork[p]);
  }
  return h.value();
}

constexpr int kMaxCalls = 1200;
constexpr int64_t kMaxLineBytes = 6 << 20;  // line contents per input, so runs stay quick
constexpr int32_t kBandLimit = 0xB000;
// Skip commands one call can hold: the chunk array less the raster start, a
// colour set and six blocks.
constexpr int64_t kSkipChunks = OutputMaxChunks - 8;

class JobRun {
 public:
  JobRun(const uint8_t *data, size_t size) : in_(data, size), size_(size) {}

  void Run() {
    heap::HeapResetCounts();
    liveAtStart_ = heap::HeapLiveBlocks();
    const Keys keys = ReadKeys(in_);
    flags_ = in_.Byte();
    continuousFlag_ = flags_ & kFlagContinuous ? 1 : flags_ & kFlagOrdinaryTwo ? 2 : 0;
    width_ = ReadWidth(in_, flags_);
    record_ = test::MakeParams(keys, width_, continuousFlag_);
    failures_ = (flags_ & kFlagFailures) == kFlagFailures;

    Open();
    for (int calls = 0; handle_ != nullptr && !in_.empty() && calls < kMaxCalls; ++calls) Step();
    if (handle_ != nullptr) {
      failures_ = false;
      FinishJob();
      Close();
    }
    CheckStreams();
    if (std::getenv("INKBAND_FUZZ_TRACE") != nullptr) {
      std::fprintf(stderr, "calls %lld, refused %lld, segments %zu, lines checked %lld, streams checked %lld\n",
                   static_cast<long long>(calls_), static_cast<long long>(refused_), segments_.size(),
                   static_cast<long long>(linesChecked_), static_cast<long long>(streamsChecked_));
    }
  }

 private:
  // ----- calls with their checks --------------------------------------------

  // The allocation to fail in the next call (0 none), chosen by the input:
  // mostly one of the first few, sometimes one far into a call that sends
  // many commands.
  int64_t ChooseFailure() {
    if (!failures_) return 0;
    const uint8_t f = in_.Byte();
    if (f < 24) return 1 + f % 6;
    if (f < 48) return 1 + (f - 24) * 4;
    return 0;
  }

  // Runs one call. `expected` is what it must answer without an allocation
  // failure; `mayRefuse` allows ResultInvalid as well (a band or skip limit
  // the harness only bounds). A refused call must leave the context as it
  // was: compared by digest, and also by test::Snapshot when
  // INKBAND_FUZZ_SNAPSHOT is set (slower, but it shows what changed).
  template <class F>
  int16_t Call(const char *name, int16_t expected, bool mayRefuse, F call, bool stateMayChange = false) {
    const int64_t failAt = ChooseFailure();
    const bool contextThere = handle_ != nullptr;
    const bool refusalPossible = expected != ResultOk || mayRefuse || failAt > 0;
    const uint64_t before = contextThere && refusalPossible ? Digest(*handle_, stateMayChange) : 0;
    const std::string snapshot = contextThere && refusalPossible && fullSnapshots_ ? test::Snapshot(*handle_) : "";
    const int64_t liveBefore = heap::HeapLiveBlocks();
    const int64_t allocationsBefore = heap::HeapAllocations();
    if (failAt > 0) heap::HeapFailAt(failAt);
    const int16_t result = call();
    heap::HeapFailAt(0);
    const int64_t attempts = heap::HeapAllocations() - allocationsBefore;
    auto where = [&] {
      return std::string(name) + " answered " + Str(result) + ", expected " + Str(expected) + " in state " +
             Str(model_.state) + " (call " + Str(calls_) + ")";
    };
    ++calls_;
    if (result == ResultNoMemory) {
      FUZZ_CHECK(failAt > 0 && attempts >= failAt, where() + ": no allocation failed");
      FUZZ_CHECK(expected == ResultOk, where());
    } else {
      FUZZ_CHECK(failAt == 0 || attempts < failAt, where() + ": a failed allocation went unnoticed");
      FUZZ_CHECK(result == expected || (mayRefuse && result == ResultInvalid), where());
    }
    if (result < 0) ++refused_;
    if (result < 0 && contextThere) {
      if (fullSnapshots_ && !stateMayChange) {
        const std::string after = test::Snapshot(*handle_);
        FUZZ_CHECK(after == snapshot, where() + ": a refused call changed the context\nbefore:\n" + snapshot +
                                          "\nafter:\n" + after);
      }
      FUZZ_CHECK(Digest(*handle_, stateMayChange) == before, where() + ": a refused call changed the context");
      FUZZ_CHECK(heap::HeapLiveBlocks() == liveBefore, where() + ": a refused call kept or lost blocks");
    }
    return result;
  }

  void CheckState() {
    if (handle_ == nullptr) return;
    const int16_t state = Raw(handle_->callState->state), selector = Raw(handle_->callState->selector);
    FUZZ_CHECK(state == model_.state && selector == model_.selector,
               "call state " + Str(state) + "/" + Str(selector) +
                   ", expected " + Str(model_.state) + "/" + Str(model_.selector));
    FUZZ_CHECK(handle_->continuous == model_.continuous, "continuous " + Str(handle_->continuous));
  }

  // Every chunk must lie inside a node the context owns, within its bytes.
  NO_COVERAGE void CheckChunks(const OutputChunkList *list) {
    const OutputContext &ctx = *handle_;
    FUZZ_CHECK(list == ctx.chunkHolder->list, "the list handed out is not the context's");
    FUZZ_CHECK(list->chunks == ctx.chunkHolder->array, "chunks do not point at the chunk array");
    FUZZ_CHECK(list->count >= 0 && list->count <= OutputMaxChunks, "chunk count " + Str(list->count));
    for (uint8_t r : list->reserved) FUZZ_CHECK(r == 0, "reserved list bytes");
    std::vector<const BufferNode *> nodes;
    for (const BufferNode *n = &ctx.commandBuffer; n != nullptr; n = n->next) nodes.push_back(n);
    for (int p = 0; p < ctx.outPlaneCount && p < kMaxPlanes; ++p) {
      for (const BufferNode *n = &ctx.planes[p].bandBuffer; n != nullptr; n = n->next) nodes.push_back(n);
      nodes.push_back(&ctx.nextBand[p]);
    }
    for (int i = 0; i < list->count; ++i) {
      const OutputChunk &chunk = list->chunks[i];
      FUZZ_CHECK(chunk.reserved == 0 && chunk.length > 0 && chunk.data != nullptr, "chunk " + Str(i));
      bool inside = false;
      for (const BufferNode *n : nodes) {
        if (n->data == nullptr) continue;
        FUZZ_CHECK(n->cursor >= n->data && n->cursor <= n->data + n->capacity, "a node's cursor left its block");
        if (chunk.data >= n->data && chunk.data + chunk.length <= n->cursor) inside = true;
      }
      FUZZ_CHECK(inside, "chunk " + Str(i) + " of " + Str(chunk.length) + " bytes lies outside the module's buffers");
    }
  }

  void Take(const OutputChunkList *list, Bytes &into) {
    CheckChunks(list);
    for (int i = 0; i < list->count; ++i) {
      const OutputChunk &c = list->chunks[i];
      into.insert(into.end(), c.data, c.data + c.length);
      all_.insert(all_.end(), c.data, c.data + c.length);
    }
  }

  // ----- the exports -------------------------------------------------------

  void Open() {
    const int64_t failAt = ChooseFailure();
    if (failAt > 0) {
      heap::HeapFailAt(failAt);
      const int16_t result = OutputOpen(&handle_);
      heap::HeapFailAt(0);
      if (result == ResultOpenFailed) {
        FUZZ_CHECK(handle_ == nullptr && heap::HeapLiveBlocks() == liveAtStart_, "a failed OutputOpen left something");
      } else {
        FUZZ_CHECK(result == ResultOpened && failAt > 6, "OutputOpen answered " + Str(result));
      }
      if (handle_ != nullptr) {
        ChooseSet();
        return;
      }
    }
    FUZZ_CHECK(OutputOpen(&handle_) == ResultOpened, "OutputOpen");
    FUZZ_CHECK(OutputOpen(nullptr) == ResultOpenFailed, "OutputOpen without a slot");
    ChooseSet();
  }

  // The context takes the machine's widest instruction set; the input's
  // length picks it or any narrower one instead, so that every set's vector
  // code is fuzzed (each writes the same bytes).
  void ChooseSet() {
    const int sets = static_cast<int>(DetectInstructionSet()) + 1;
    handle_->instructionSet = static_cast<InstructionSet>(size_ % static_cast<size_t>(sets));
  }

  void Close() {
    OutputClose(&handle_);
    FUZZ_CHECK(handle_ == nullptr, "OutputClose left the slot set");
    FUZZ_CHECK(heap::HeapLiveBlocks() == liveAtStart_,
               "blocks leaked or released twice: " + Str(heap::HeapLiveBlocks() - liveAtStart_));
    OutputClose(&handle_);
    OutputClose(nullptr);
  }

  void InitTwo(const JobParams *params, int16_t version) {
    int16_t expected = ResultOk;
    if (handle_ == nullptr || params == nullptr) {
      expected = ResultInvalid;
    } else if (model_.state != 1) {
      expected = ResultFailed;
    } else {
      if (params->continuousFlag == 1) {
        model_.state = 9;
        model_.selector = 1;
      }
      if (version != OutputInterfaceVersion) {
        expected = ResultInvalid;
      } else {
        model_.continuous = params->continuousFlag == 1 ? 1 : 0;
        if (LookUpPrintModeId(*params) == 0) expected = ResultInvalid;
      }
    }
    const int16_t result = Call("OutputInitTwo", expected, false,
                                [&] { return OutputInitTwo(&handle_, params, version); }, true);
    if (result == ResultOk) model_.state = AskTable(model_.selector, 1, model_.state).to;
    CheckState();
  }

  void InitPart(const JobParams *params) {
    int16_t expected = ResultOk;
    bool restart = false;
    int id = 0;
    if (handle_ == nullptr || params == nullptr) {
      expected = ResultInvalid;
    } else if (const TableAnswer t = AskTable(model_.selector, 3, model_.state); t.result != 0) {
      expected = t.result;
    } else if ((id = LookUpPrintModeId(*params)) == 0) {
      expected = ResultInvalid;
    } else if (model_.continuous == 1 && model_.holdsBuffers) {
      restart = true;
      if (id != model_.page.id) expected = ResultInvalid;
    } else if (params->pixelWidth < 0) {
      expected = ResultInvalid;
    }
    const int16_t result =
        Call("OutputInitPart", expected, false, [&] { return OutputInitPart(&handle_, params); });
    if (result == ResultOk) {
      model_.state = AskTable(model_.selector, 3, model_.state).to;
      if (!restart) {
        model_.page = ShapeOf(id, params->pixelWidth);
        model_.holdsBuffers = true;
        model_.everSetUp = true;
        model_.continuous = params->continuousFlag == 1 ? 1 : 0;
      }
      model_.lastPlaced = -1;
      model_.bandBound = 0;
      Segment segment(model_.selector == 0 ? Segment::kPage : Segment::kSection);
      segment.colorMode = model_.page.colorMode;
      segment.valid = !model_.leftover;
      segment.checkLines = !model_.leftover && !model_.flagMismatch;
      segments_.push_back(std::move(segment));
      FUZZ_CHECK(handle_->outPlaneCount == model_.page.outPlanes, "plane count");
    }
    CheckState();
  }

  int16_t Complete() {
    const int16_t from = model_.state;
    const int16_t expected =
        handle_ == nullptr ? int16_t{ResultInvalid} : AskTable(model_.selector, 5, model_.state).result;
    const int16_t result = Call("OutputCompleteThree", expected, false, [&] { return OutputCompleteThree(&handle_); });
    if (result == ResultOk) {
      model_.state = AskTable(model_.selector, 5, from).to;
      if (from == 7 || from == 16) model_.holdsBuffers = false;
      if ((from == 7 || from == 15 || from == 16) && !segments_.empty()) segments_.back().finished = true;
    }
    CheckState();
    return result;
  }

  void Flush(bool nullOut = false) {
    int16_t expected = ResultOk;
    if (handle_ == nullptr || nullOut) {
      expected = ResultInvalid;
    } else if (const TableAnswer t = AskTable(model_.selector, 6, model_.state); t.result != 0) {
      expected = t.result;
    }
    OutputChunkList *list = nullptr;
    const int16_t result = Call("OutputFlushThree", expected, model_.leftover,
                                [&] { return OutputFlushThree(&handle_, nullOut ? nullptr : &list); });
    if (result == ResultOk) {
      model_.state = AskTable(model_.selector, 6, model_.state).to;
      if (model_.continuous != 1) {
        Take(list, segments_.back().bytes);
      } else if (model_.everSetUp) {  // every section went out with its form feed
        CheckChunks(list);
        FUZZ_CHECK(list->count == 0, "a continuous job's flush sent " + Str(list->count) + " chunks");
      } else {
        segments_.emplace_back(Segment::kTail);
        Take(list, segments_.back().bytes);
      }
    }
    CheckState();
  }

  void FormFeed(int32_t lines, bool nullOut = false) {
    int16_t expected = ResultOk;
    if (handle_ == nullptr || nullOut) {
      expected = ResultInvalid;
    } else if (const TableAnswer t = AskTable(model_.selector, 8, model_.state); t.result != 0) {
      expected = t.result;
    } else if (model_.continuous != 1) {
      expected = ResultInvalid;
    }
    OutputChunkList *list = nullptr;
    const int16_t result = Call("OutputFormFeedThree", expected, model_.leftover,
                                [&] { return OutputFormFeedThree(&handle_, nullOut ? nullptr : &list, lines); });
    if (result == ResultOk) {
      model_.state = AskTable(model_.selector, 8, model_.state).to;
      Segment &segment = segments_.back();
      Take(list, segment.bytes);
      // The band being filled goes out only when the count reaches past it;
      // otherwise its records stay for the next section (the host's fault).
      const int32_t band = model_.lastPlaced >= 0 ? static_cast<int32_t>(model_.lastPlaced / 8) : 0;
      if (lines / 8 <= band) {
        model_.leftover = true;
        if (model_.lastPlaced >= 0) segment.checkLines = false;
      }
    }
    CheckState();
  }

  // ----- lines --------------------------------------------------------------

  int32_t ReadLineNumber(uint8_t op) {
    const int64_t last = model_.lastPlaced;
    const uint8_t selector = in_.Byte();
    int64_t number;
    if (selector < kLineBands) {
      number = last + 1 + op % 8;
    } else if (selector < kLineGap) {
      number = last + 1 + 8 * static_cast<int64_t>(in_.Byte());
    } else if (selector < kLineRaw) {
      const int64_t low = in_.U16();
      const int64_t bands = low + 32767 * static_cast<int64_t>(in_.Byte() % 4);
      number = last + 1 + 8 * bands;
    } else if (selector < kLineFar) {
      number = static_cast<int32_t>(in_.U32());
    } else if (selector < kLineBack) {
      const int64_t bands = 32767 * static_cast<int64_t>(26 + in_.Byte() % 8);
      number = 8 * bands + in_.Byte();
    } else if (selector < kLineNegative) {
      number = last - in_.Byte() % 8;
    } else {
      number = -1 - static_cast<int64_t>(in_.Byte());
    }
    if (number > INT32_MAX) number = INT32_MAX;
    if (number < INT32_MIN) number = INT32_MIN;
    return static_cast<int32_t>(number);
  }

  PlaneLine ReadPlane(int shift) {
    PlaneLine l;
    const uint8_t kind = in_.Byte();
    const int32_t w = model_.page.width;
    if (kind % 16 == 0) {  // no line, whatever its counts
      l.pixelCount = static_cast<int16_t>(in_.Byte());
      return l;
    }
    // Pixel count: mostly within the page, sometimes beyond it or negative.
    const uint8_t countSel = in_.Byte();
    const int32_t arg = in_.Byte();
    int32_t pc;
    switch (countSel % 8) {
      case 0: pc = w; break;
      case 1: pc = arg < w ? arg : w; break;
      case 2: pc = w >= 0 ? static_cast<int32_t>(in_.U16() % (w + 1)) : 0; break;
      case 3: pc = arg % 16; break;
      case 4: pc = w - arg % 4; break;
      case 5: pc = w + 1 + arg; break;
      case 6: pc = arg * 16 < w ? arg * 16 : w; break;
      default: pc = -1 - arg; break;
    }
    if (lineBytes_ > kMaxLineBytes && pc > 64) pc = 64;
    pc = pc < -32768 ? -32768 : pc > 32767 ? 32767 : pc;
    // Blank spans: mostly within the rules.
    const uint8_t blankSel = in_.Byte();
    const int32_t a = in_.Byte(), b = in_.Byte();
    const int32_t room = pc > 0 ? pc + 1 : 1;
    int32_t lb = 0, tb = 0;
    switch (blankSel % 8) {
      case 3: lb = (a * 131 + b) % room; break;
      case 4: tb = (a * 131 + b) % room; break;
      case 5:
        lb = a % room;
        tb = b % (room - lb);
        break;
      case 6:
        lb = pc > 0 ? pc : 0;
        tb = b;
        break;
      case 7:
        switch (a % 4) {
          case 0: lb = -1 - b; break;
          case 1: tb = -1 - b; break;
          case 2:
            lb = pc / 2 + 1;
            tb = pc / 2 + 1 + b % 4;
            break;
          default:
            lb = b;
            tb = (a * 7) % 64;
            break;
        }
        break;
      default: break;
    }
    l.pixelCount = static_cast<int16_t>(pc);
    l.leadingBlank = static_cast<int16_t>(lb);
    l.trailingBlank = static_cast<int16_t>(tb);

    // The block: exactly what the rules require, or generous outside them.
    int32_t size = RuleBytes(l.pixelCount, l.trailingBlank, shift);
    if (!KeepsRules(l)) {
      int32_t widest = pc;
      if (lb > widest) widest = lb;
      if (tb > widest) widest = tb;
      if (widest < 0) widest = 0;
      size = (widest >> shift) + 8;
    }
    l.size = size;
    l.data.reset(new uint8_t[static_cast<size_t>(size)]);
    lineBytes_ += size;
    FillContents(l, shift);
    l.original.assign(l.data.get(), l.data.get() + size);
    return l;
  }

  void FillContents(PlaneLine &l, int shift) {
    uint8_t *d = l.data.get();
    const int32_t n = l.size;
    std::memset(d, 0, static_cast<size_t>(n));
    const uint8_t pattern = in_.Byte();
    Random rng{0x9E3779B9u ^ (static_cast<uint32_t>(in_.U16()) << 8) ^ pattern};
    rng.Next();
    const int b = 8 >> shift, per = 1 << shift;
    auto setPixel = [&](int32_t t, int v) {
      if (t < 0 || t / per >= n) return;
      const int at = 8 - b * (t % per + 1);
      d[t / per] = static_cast<uint8_t>((d[t / per] & ~(((1 << b) - 1) << at)) | ((v & ((1 << b) - 1)) << at));
    };
    switch (pattern % 8) {
      case 0: break;  // all zero
      case 1:
        for (int32_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(rng.Next() >> 24);
        break;
      case 2:  // a few single pixels
        for (int k = 0, count = 1 + pattern / 8 % 4; k < count; ++k) setPixel(static_cast<int32_t>(rng.Next() % (2u * n + 1)), 1 + rng.Next() % 7);
        break;
      case 3:  // runs of equal bytes, lengths around the coder's limits
        for (int32_t i = 0; i < n;) {
          const uint32_t r = rng.Next();
          const int32_t len = static_cast<int32_t>(r % 4 == 0 ? 120 + r / 4 % 20 : 1 + r / 4 % 5);
          const uint8_t v = static_cast<uint8_t>(r >> 24 & (r % 3 == 0 ? 0 : 0x77));
          for (int32_t k = 0; k < len && i < n; ++k) d[i++] = v;
        }
        break;
      case 4: {  // the input's own bytes
        const size_t take = in_.left() < static_cast<size_t>(n) ? in_.left() : static_cast<size_t>(n);
        const size_t capped = take > 64 ? 64 : take;
        if (const uint8_t *src = in_.Take(capped)) std::memcpy(d, src, capped);
        break;
      }
      case 5:
        std::memset(d, pattern & 0x80 ? 0xFF : 0x77, static_cast<size_t>(n));
        break;
      case 6: {  // ink only just outside the span, in the bytes it shares
        const int32_t end = l.pixelCount - l.trailingBlank;
        for (int32_t k = 1; k <= per; ++k) {
          setPixel(l.leadingBlank - k, 1 + k % 7);
          setPixel(end - 1 + k, 1 + k % 7);
        }
        if (pattern & 0x40) setPixel(l.leadingBlank + (end - l.leadingBlank) / 2, 5);
        break;
      }
      default:  // tone values of 8 and more: no level in the six-plane mode
        for (int32_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>((rng.Next() >> 24) | 0x88);
        break;
    }
  }

  void Produce(uint8_t op, int nullVariant = 0) {
    const PageShape &page = model_.page;
    const int planes = page.inPlanes > 0 ? page.inPlanes : 1;
    const int32_t number = ReadLineNumber(op);
    PlaneLine lines[4];
    for (int p = 0; p < planes; ++p) lines[p] = ReadPlane(page.shift[p]);
    ProduceRequest request{};
    request.lineNumber = number;
    for (int p = 0; p < planes; ++p) {
      request.plane[p].data = lines[p].data.get();
      request.plane[p].pixelCount = lines[p].pixelCount;
      request.plane[p].leadingBlank = lines[p].leadingBlank;
      request.plane[p].trailingBlank = lines[p].trailingBlank;
    }

    int16_t expected = ResultOk;
    bool mayRefuse = false;
    int64_t lineBound = 2;
    const bool sameBand = model_.lastPlaced >= 0 && number / 8 == model_.lastPlaced / 8;
    if (handle_ == nullptr || nullVariant != 0) {
      expected = ResultInvalid;
    } else if (const TableAnswer t = AskTable(model_.selector, 4, model_.state); t.result != 0) {
      expected = t.result;
    } else {
      bool bad = number < 0 || (model_.lastPlaced >= 0 && number <= model_.lastPlaced);
      for (int p = 0; p < planes; ++p) {
        const PlaneLine &l = lines[p];
        if (!l.data) continue;
        bad = bad || l.pixelCount > page.width || l.leadingBlank < 0 || l.trailingBlank < 0;
        // A record never takes more than two bytes per byte it codes.
        const int64_t bound = 4 + 2 * ((std::abs(static_cast<int32_t>(l.pixelCount)) >> page.shift[p]) + 2);
        if (bound > lineBound) lineBound = bound;
      }
      if (bad) {
        expected = ResultInvalid;
      } else {
        const int64_t used = sameBand ? model_.bandBound : 0;
        const int64_t band = number / 8;
        const bool bandMayOverflow = 5 + used + lineBound + 16 > kBandLimit;
        const bool skipsMayOverflow = 3 * ((band + 1 + 32766) / 32767) > kSkipChunks;
        mayRefuse = bandMayOverflow || skipsMayOverflow || model_.leftover;
      }
    }

    OutputChunkList *list = nullptr;
    const ProduceRequest *requestArg = nullVariant == 1 ? nullptr : &request;
    OutputChunkList **outArg = nullVariant == 2 ? nullptr : &list;
    const int16_t result = Call("OutputProduceThree", expected, mayRefuse,
                                [&] { return OutputProduceThree(&handle_, requestArg, outArg); });
    for (int p = 0; p < planes; ++p) CheckHostLine(lines[p], page, p, result == ResultOk);
    if (result == ResultOk) {
      model_.state = AskTable(model_.selector, 4, model_.state).to;
      Segment &segment = segments_.back();
      Take(list, segment.bytes);
      std::vector<Bytes> expectedLines(static_cast<size_t>(page.outPlanes));
      for (int j = 0; j < page.outPlanes; ++j) {
        const PlaneLine &l = lines[page.colorMode == 4 ? j % 3 : j];
        if (!KeepsRules(l)) segment.checkLines = false;
        expectedLines[static_cast<size_t>(j)] =
            page.colorMode == 4 ? ExpectedSeparated(l, j < 3 ? kLevelA : kLevelB) : ExpectedLine(l, page.shift[j]);
      }
      segment.lines[number] = std::move(expectedLines);
      model_.bandBound = (sameBand ? model_.bandBound : 0) + lineBound;
      model_.lastPlaced = number;
    }
    CheckState();
  }

  // Colour modes 1 to 3 never write the host's line. The six-plane mode may
  // clear pixels outside the span, within the bytes the rules name, of a
  // line it took; a refused line stays as it was.
  NO_COVERAGE void CheckHostLine(const PlaneLine &l, const PageShape &page, int p, bool taken) {
    if (!l.data || l.size == 0) return;
    const uint8_t *now = l.data.get();
    if (page.colorMode != 4 || !taken) {
      FUZZ_CHECK(std::memcmp(now, l.original.data(), static_cast<size_t>(l.size)) == 0,
                 "the host's line of plane " + Str(p) + " was written");
      return;
    }
    const int32_t ruled = RuleBytes(l.pixelCount, l.trailingBlank, 1);
    const int32_t end = l.pixelCount - l.trailingBlank;
    for (int32_t i = 0; i < l.size; ++i) {
      if (now[i] == l.original[static_cast<size_t>(i)]) continue;
      FUZZ_CHECK(i < ruled, "byte " + Str(i) + " of plane " + Str(p) + " written beyond the line's bytes");
      for (int32_t t = 2 * i; t < 2 * i + 2; ++t) {
        const int was = Pixel(l.original.data(), t, 1), is = Pixel(now, t, 1);
        const bool inSpan = t >= l.leadingBlank && t < end;
        FUZZ_CHECK(is == was || (!inSpan && is == 0),
                   "pixel " + Str(t) + " of plane " + Str(p) + " changed from " + Str(was) + " to " + Str(is));
      }
    }
  }

  // ----- the input's steps ------------------------------------------------------

  int32_t FeedBeyondBand(uint8_t arg) {
    const int64_t band = model_.lastPlaced >= 0 ? model_.lastPlaced / 8 : 0;
    const int64_t lines = (band + 1 + arg % 3) * 8 + arg / 3 % 8;
    return lines > INT32_MAX ? INT32_MAX : static_cast<int32_t>(lines);
  }

  void Step() {
    const uint8_t op = in_.Byte();
    if (op < kOpExport) {
      Natural(op);
    } else if (op < kOpNullArg) {
      Export(static_cast<uint8_t>((op - kOpExport) % 6), op);
    } else if (op < kOpLegacy) {
      NullArgument((op - kOpNullArg) % 6, op);
    } else if (op < kOpOtherRecord) {
      Legacy((op - kOpLegacy) % 6);
    } else if (op < kOpFormFeedAt) {
      OtherRecord();
    } else if (op < kOpClose) {
      FormFeed(static_cast<int32_t>(in_.U32()));
    } else {
      CloseAndCallAgain();
    }
  }

  // The call a host would make next.
  void Natural(uint8_t op) {
    switch (model_.state) {
      case 1:
      case 9: {
        const bool bad = (flags_ & kFlagBadVersion) && !triedVersion_;
        triedVersion_ = true;
        InitTwo(&record_, bad ? 553 : OutputInterfaceVersion);
        break;
      }
      case 2: InitPart(&record_); break;
      case 10:
        if (op % 16 == 15) Flush(); else InitPart(&record_);
        break;
      case 3:
      case 11:
        if (op % 8 < 6) Produce(op);
        else if (model_.selector == 0) Flush();
        else FormFeed(FeedBeyondBand(in_.Byte()));
        break;
      case 19: CloseAndCallAgain(); break;
      default: Complete(); break;
    }
  }

  // An export called whatever the state.
  void Export(uint8_t index, uint8_t op) {
    switch (index) {
      case kInitTwo: InitTwo(&record_, OutputInterfaceVersion); break;
      case kInitPart: InitPart(&record_); break;
      case kProduce: Produce(op); break;
      case kComplete: Complete(); break;
      case kFlush: Flush(); break;
      default: {
        const uint8_t arg = in_.Byte();
        FormFeed(arg < 200 ? FeedBeyondBand(arg) : static_cast<int32_t>(model_.lastPlaced >= 0 ? model_.lastPlaced : 0));
        break;
      }
    }
  }

  void NullArgument(int variant, uint8_t op) {
    switch (variant) {
      case 0: InitTwo(nullptr, OutputInterfaceVersion); break;
      case 1: InitPart(nullptr); break;
      case 2: Produce(op, 1); break;
      case 3: Produce(op, 2); break;
      case 4: Flush(true); break;
      default: FormFeed(8, true); break;
    }
  }

  void Legacy(int which) {
    using Fn = OutputResult (*)();
    static constexpr Fn kLegacy[] = {OutputInit, OutputProduce, OutputProduceTwo,
                                     OutputFlush, OutputFormFeed, OutputComplete};
    Call("an earlier-generation export", ResultInvalid, false, [&] { return kLegacy[which](); });
    CheckState();
  }

  // OutputInitPart with another record: another print mode or width.
  void OtherRecord() {
    const Keys keys = ReadKeys(in_);
    const uint8_t widthSel = in_.Byte();
    int16_t width = width_;
    switch (widthSel % 4) {
      case 1: width = static_cast<int16_t>(in_.U16() % 300); break;
      case 2: width = static_cast<int16_t>(in_.U16() & 0x7FFF); break;
      case 3: width = -1; break;
      default: break;
    }
    // Rarely the other continuous flag, which the host must not give: pages
    // then lose their last band, so their lines are not compared.
    int16_t flag = continuousFlag_;
    if (widthSel & 0x80) {
      flag = continuousFlag_ == 1 ? 0 : 1;
      model_.flagMismatch = true;
    }
    const JobParams other = test::MakeParams(keys, width, flag);
    InitPart(&other);
  }

  void CloseAndCallAgain() {
    Close();
    // The slot now holds null: every working export answers ResultInvalid.
    InitTwo(&record_, OutputInterfaceVersion);
    InitPart(&record_);
    Produce(0);
    Complete();
    Flush();
    FormFeed(8);
    FUZZ_CHECK(OutputCompleteThree(nullptr) == ResultInvalid, "a null slot");
  }

  // Ends the job as a host would, from wherever it stands.
  void FinishJob() {
    for (int i = 0; i < 8; ++i) {
      switch (model_.state) {
        case 3: Flush(); break;
        case 10: Flush(); break;
        case 11: FormFeed(FeedBeyondBand(0)); break;
        case 4:
        case 7:
        case 12:
        case 15:
        case 16: Complete(); break;
        default: return;
      }
    }
  }

  // ----- the streams ---------------------------------------------------------

  void CheckStreams() {
    using host::DecodeStream;
    bool wholeValid = true;
    for (const Segment &s : segments_) wholeValid = wholeValid && s.valid;
    if (wholeValid) {
      const host::DecodedStream whole = DecodeStream(all_, {.rasterStartBeginsPage = model_.selector == 0});
      FUZZ_CHECK(!whole.fault, "the job's stream: " + (whole.fault ? whole.fault->message : std::string()) + " at " +
                                   Str(whole.fault ? static_cast<int64_t>(whole.fault->offset) : 0));
    }
    static const Bytes kRasterStart = {0x1B, 0x28, 0x49, 0x01, 0x00, 0x01, 0x1B, 0x28, 0x4A, 0x01, 0x00, 0x08};
    Bytes colourSet;  // the colour set in force after the segments so far
    bool firstSection = true;
    for (size_t i = 0; i < segments_.size(); ++i) {
      const Segment &s = segments_[i];
      Bytes bytes;
      if (s.kind == Segment::kSection && !firstSection) {
        // A later section carries on with the raster start and the colour
        // set in force: give its bytes the same start.
        bytes = kRasterStart;
        bytes.insert(bytes.end(), colourSet.begin(), colourSet.end());
      }
      if (s.kind == Segment::kSection) firstSection = false;
      const size_t prefix = bytes.size();
      bytes.insert(bytes.end(), s.bytes.begin(), s.bytes.end());
      const host::DecodedStream decoded =
          DecodeStream(bytes, {.rasterStartBeginsPage = s.kind != Segment::kSection});
      for (const host::StreamCommand &c : decoded.commands)
        if (c.kind == host::CommandKind::ColourSet && c.offset >= prefix)
          colourSet.assign(bytes.begin() + static_cast<long>(c.offset),
                           bytes.begin() + static_cast<long>(c.offset + c.length));
      if (!s.valid || s.bytes.empty()) continue;
      const std::string where = "segment " + Str(static_cast<int64_t>(i));
      FUZZ_CHECK(!decoded.fault, where + ": " + (decoded.fault ? decoded.fault->message : std::string()));
      FUZZ_CHECK(decoded.pages.size() == 1, where + ": " + Str(static_cast<int64_t>(decoded.pages.size())) + " pages");
      // Without a set-up the band height is still 0.
      FUZZ_CHECK(decoded.pages[0].linesPerBand == (s.kind == Segment::kTail ? 0 : 8), where + ": lines per band");
      ++streamsChecked_;
      if (s.finished && s.checkLines && s.kind != Segment::kTail) CheckLines(s, decoded.pages[0], where);
    }
  }

  NO_COVERAGE void CheckLines(const Segment &s, const host::DecodedPage &page, const std::string &where) {
    const std::vector<uint8_t> letters = Letters(s.colorMode);
    for (const auto &[letter, lines] : page.planes) {
      bool known = false;
      for (uint8_t l : letters) known = known || l == letter;
      FUZZ_CHECK(known, where + ": lines of plane " + host::PlaneName(letter) + " in this colour mode");
    }
    for (size_t j = 0; j < letters.size(); ++j) {
      const auto found = page.planes.find(letters[j]);
      size_t inked = 0;
      for (const auto &[number, planes] : s.lines) {
        const Bytes &want = planes[j];
        const std::string line = where + " plane " + host::PlaneName(letters[j]) + " line " + Str(number);
        if (want.empty()) {
          FUZZ_CHECK(found == page.planes.end() || !found->second.contains(number), line + " should be blank");
          continue;
        }
        ++inked;
        ++linesChecked_;
        FUZZ_CHECK(found != page.planes.end() && found->second.contains(number), line + " is missing");
        FUZZ_CHECK(found->second.at(number) == want, line + " decodes to other bytes");
      }
      const size_t decodedLines = found == page.planes.end() ? 0 : found->second.size();
      FUZZ_CHECK(decodedLines == inked, where + ": " + Str(static_cast<int64_t>(decodedLines)) +
                                            " lines decoded, " + Str(static_cast<int64_t>(inked)) + " given");
    }
  }

  struct Model {
    int16_t state = 1, selector = 0, continuous = 0;
    bool holdsBuffers = false;
    bool everSetUp = false;
    PageShape page;
    int64_t lastPlaced = -1;  // last line placed on the page or section
    int64_t bandBound = 0;    // bound of the record bytes of the band being filled
    bool leftover = false;    // a form feed left a band's records for the next section
    bool flagMismatch = false;  // a set-up was given another continuous flag than the job
  };

  ByteReader in_;
  size_t size_;
  uint8_t flags_ = 0;
  int16_t continuousFlag_ = 0, width_ = 0;
  JobParams record_{};
  bool failures_ = false, triedVersion_ = false;
  const bool fullSnapshots_ = std::getenv("INKBAND_FUZZ_SNAPSHOT") != nullptr;
  OutputHandle handle_ = nullptr;
  int64_t liveAtStart_ = 0, lineBytes_ = 0, calls_ = 0, refused_ = 0, linesChecked_ = 0, streamsChecked_ = 0;
  Model model_;
  std::vector<Segment> segments_;
  Bytes all_;
};

}  // namespace
}  // namespace inkband::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  inkband::fuzz::JobRun(data, size).Run();
  return 0;
}
