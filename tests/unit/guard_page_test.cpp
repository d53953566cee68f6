// Host lines that end right against an unreadable page: any read past the
// bytes the host's rules ask for faults at once, without a sanitizer.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "job_fixture.h"

namespace inkband {
namespace {

// A buffer whose last byte is followed by a PROT_NONE page.
class GuardedLine {
 public:
  GuardedLine() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_ = 5 * page_;
    base_ = static_cast<uint8_t *>(mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(base_, MAP_FAILED);
    EXPECT_EQ(mprotect(base_ + 4 * page_, page_, PROT_NONE), 0);
  }
  ~GuardedLine() { munmap(base_, size_); }
  GuardedLine(const GuardedLine &) = delete;
  GuardedLine &operator=(const GuardedLine &) = delete;

  // n bytes (at most four pages) ending at the guard page.
  uint8_t *Place(const test::Bytes &bytes) {
    uint8_t *start = base_ + 4 * page_ - bytes.size();
    std::memcpy(start, bytes.data(), bytes.size());
    return start;
  }

 private:
  size_t page_ = 0, size_ = 0;
  uint8_t *base_ = nullptr;
};

TEST(GuardPage, LinesAreReadOnlyUpToTheSpansLastByte) {
  const test::ModeKeys modes[] = {test::kModeK, test::kModeCmyk, test::kModeCmy, test::kModeSix};
  const int planes[] = {1, 4, 3, 3};
  std::mt19937 rng(5);
  for (int m = 0; m < 4; ++m) {
    JobParams params = test::MakeParams(modes[m], 8000);
    OutputHandle handle = nullptr;
    ASSERT_EQ(OutputOpen(&handle), ResultOpened);
    ASSERT_EQ(OutputInitTwo(&handle, &params, 554), ResultOk);
    ASSERT_EQ(OutputInitPart(&handle, &params), ResultOk);
    GuardedLine guards[4];
    for (int n = 0; n < 200; ++n) {
      ProduceRequest request{};
      request.lineNumber = n * 3;
      for (int p = 0; p < planes[m]; ++p) {
        const int16_t count = static_cast<int16_t>(1 + rng() % 8000);
        const int16_t trailing = static_cast<int16_t>(rng() % 2 ? rng() % count : 0);
        const int16_t leading = static_cast<int16_t>(rng() % 2 ? rng() % (count - trailing + 1) : 0);
        // Exactly the bytes up to the one holding the span's last pixel.
        test::Bytes bytes(static_cast<size_t>(((count - trailing - 1) >> 1) + 1));
        for (auto &b : bytes) b = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : 0);
        bytes.back() = static_cast<uint8_t>(rng() % 2 ? 0x11 : 0);
        request.plane[p] = {guards[p].Place(bytes), count, leading, trailing, {}};
      }
      OutputChunkList *list = nullptr;
      ASSERT_EQ(OutputProduceThree(&handle, &request, &list), ResultOk);
      ASSERT_EQ(OutputCompleteThree(&handle), ResultOk);
    }
    OutputChunkList *list = nullptr;
    ASSERT_EQ(OutputFlushThree(&handle, &list), ResultOk);
    ASSERT_EQ(OutputCompleteThree(&handle), ResultOk);
    OutputClose(&handle);
  }
}

}  // namespace
}  // namespace inkband
