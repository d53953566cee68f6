// The static test build's platform layer: calloc and free with counters for
// fault injection and leak checks. The shared library links the plain
// platform layer instead, so the shipped module holds no counters.
#include "heap/heap_testing.h"

#include <atomic>
#include <cstdlib>

#include "heap/heap.h"

namespace inkband {
namespace {

// Relaxed atomics: contexts on different threads allocate concurrently.
std::atomic<int64_t> gAllocations{0};
std::atomic<int64_t> gFailAt{0};
std::atomic<int64_t> gLive{0};

}  // namespace

void *PlatformAllocZeroed(uint32_t size) {
  const int64_t n = gAllocations.fetch_add(1, std::memory_order_relaxed) + 1;
  const int64_t failAt = gFailAt.load(std::memory_order_relaxed);
  if (failAt != 0 && n == failAt) return nullptr;
  void *block = std::calloc(1, size);
  if (block != nullptr) gLive.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void PlatformRelease(void *block) {
  gLive.fetch_sub(1, std::memory_order_relaxed);
  std::free(block);
}

namespace testing {

void HeapFailAt(int64_t n) { gFailAt.store(n <= 0 ? 0 : gAllocations.load() + n); }
int64_t HeapAllocations() { return gAllocations.load(); }
int64_t HeapLiveBlocks() { return gLive.load(); }
void HeapResetCounts() {
  gFailAt.store(0);
  gAllocations.store(0);
}

}  // namespace testing
}  // namespace inkband
