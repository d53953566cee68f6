// Helpers for driving a job through the exports of the static build.
#ifndef INKBAND_TESTS_UNIT_JOB_FIXTURE_H
#define INKBAND_TESTS_UNIT_JOB_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "context/context.h"
#include "heap/heap_testing.h"
#include <inkband/output_api.h>
#include "mode_keys.h"

namespace inkband::test {

using Bytes = std::vector<uint8_t>;

inline Bytes Hex(const std::string &text) {
  Bytes out;
  unsigned value = 0;
  int digits = 0;
  for (char c : text) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) continue;
    value = value * 16 + static_cast<unsigned>(v);
    if (++digits == 2) {
      out.push_back(static_cast<uint8_t>(value));
      value = 0;
      digits = 0;
    }
  }
  return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes ChunkBytes(const OutputChunkList *list) {
  Bytes out;
  for (int i = 0; i < list->count; ++i)
    out.insert(out.end(), list->chunks[i].data, list->chunks[i].data + list->chunks[i].length);
  return out;
}

// One line of every input plane, owning its bytes.
struct Line {
  int32_t number = 0;
  std::vector<Bytes> planes;  // empty Bytes: null data (blank plane)
  std::vector<int16_t> pixelCounts, leading, trailing;
};

// A job on one context, recording every call's chunks.
class Job {
 public:
  explicit Job(const JobParams &params) : params_(params) {
    EXPECT_EQ(OutputOpen(&handle_), ResultOpened);
  }
  ~Job() { OutputClose(&handle_); }
  Job(const Job &) = delete;
  Job &operator=(const Job &) = delete;

  OutputHandle *slot() { return &handle_; }
  OutputContext *ctx() { return handle_; }
  JobParams &params() { return params_; }

  int16_t InitTwo() { return OutputInitTwo(&handle_, &params_, 554); }
  int16_t InitPart() { return OutputInitPart(&handle_, &params_); }
  int16_t Complete() { return OutputCompleteThree(&handle_); }

  // Produces a line; on success appends its chunks to the stream.
  int16_t Produce(const Line &line) {
    ProduceRequest request{};
    request.lineNumber = line.number;
    buffers_ = line.planes;
    for (size_t p = 0; p < buffers_.size() && p < 4; ++p) {
      request.plane[p].data = buffers_[p].empty() ? nullptr : buffers_[p].data();
      request.plane[p].pixelCount = p < line.pixelCounts.size()
                                        ? line.pixelCounts[p]
                                        : static_cast<int16_t>(buffers_[p].size() * 2);
      request.plane[p].leadingBlank = p < line.leading.size() ? line.leading[p] : 0;
      request.plane[p].trailingBlank = p < line.trailing.size() ? line.trailing[p] : 0;
    }
    return Record(OutputProduceThree(&handle_, &request, &list_));
  }
  int16_t Flush() { return Record(OutputFlushThree(&handle_, &list_)); }
  int16_t FormFeed(int32_t lines) { return Record(OutputFormFeedThree(&handle_, &list_, lines)); }

  // Produce or flush followed by its completion, both expected to succeed.
  void ProduceOk(const Line &line) {
    ASSERT_EQ(Produce(line), ResultOk);
    ASSERT_EQ(Complete(), ResultOk);
  }
  void FlushOk() {
    ASSERT_EQ(Flush(), ResultOk);
    ASSERT_EQ(Complete(), ResultOk);
  }
  void Start() {
    ASSERT_EQ(InitTwo(), ResultOk);
    ASSERT_EQ(InitPart(), ResultOk);
  }

  const Bytes &last() const { return last_; }          // chunks of the last call
  const Bytes &stream() const { return stream_; }      // everything handed out
  const OutputChunkList *list() const { return list_; }
  const std::vector<uint8_t> &hostLine(size_t p) const { return buffers_[p]; }

 private:
  int16_t Record(int16_t result) {
    if (result == ResultOk) {
      last_ = ChunkBytes(list_);
      stream_.insert(stream_.end(), last_.begin(), last_.end());
    }
    return result;
  }

  JobParams params_;
  OutputHandle handle_ = nullptr;
  OutputChunkList *list_ = nullptr;
  std::vector<Bytes> buffers_;
  Bytes last_, stream_;
};

// A line of a single-plane (K) job with the given bytes (4-bit pixels).
inline Line KLine(int32_t number, const Bytes &bytes) {
  Line line;
  line.number = number;
  line.planes = {bytes};
  return line;
}

inline std::string ToHex(const Bytes &bytes) {
  static const char *digits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Counts live heap blocks across a test body.
class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inkband::testing::HeapResetCounts();
    live_ = inkband::testing::HeapLiveBlocks();
  }
  void TearDown() override {
    inkband::testing::HeapResetCounts();
    EXPECT_EQ(inkband::testing::HeapLiveBlocks(), live_) << "blocks leaked or released twice";
  }
  int64_t live_ = 0;
};

}  // namespace inkband::test

#endif
