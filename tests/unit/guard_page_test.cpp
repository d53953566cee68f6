// Host lines that end right against an unreadable page: any read past the
// bytes the host's rules ask for faults at once, without a sanitizer.
#include <gtest/gtest.h>

#include <random>

#include "guarded_line.h"
#include "job_fixture.h"

namespace inkband {
namespace {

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
    test::GuardedLine guards[4];
    for (const test::GuardedLine &guard : guards) ASSERT_TRUE(guard.ok());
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
        request.plane[p] = {guards[p].PlaceAtEnd(bytes), count, leading, trailing, {}};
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
