#include "heap/heap.h"

#include <atomic>
#include <cstring>

#include "heap/heap_testing.h"

namespace inkband {
namespace {

// Counters for the tests' fault injection and leak checks. Relaxed atomics:
// contexts on different threads allocate concurrently.
std::atomic<int64_t> gAllocations{0};
std::atomic<int64_t> gFailAt{0};
std::atomic<int64_t> gLive{0};

}  // namespace

void *AllocZeroed(int32_t size) {
  if (size <= 0) return nullptr;
  const int64_t n = gAllocations.fetch_add(1, std::memory_order_relaxed) + 1;
  const int64_t failAt = gFailAt.load(std::memory_order_relaxed);
  if (failAt != 0 && n == failAt) return nullptr;
  void *block = PlatformAllocZeroed(static_cast<uint32_t>(size));
  if (block != nullptr) gLive.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void Release(void *block) {
  if (block == nullptr) return;
  gLive.fetch_sub(1, std::memory_order_relaxed);
  PlatformRelease(block);
}

void FillBytes(void *block, uint8_t value, int32_t count) {
  if (block == nullptr || count <= 0) return;
  std::memset(block, value, static_cast<size_t>(count));
}

namespace testing {

void HeapFailAt(int64_t n) {
  gFailAt.store(n <= 0 ? 0 : gAllocations.load() + n);
}
int64_t HeapAllocations() { return gAllocations.load(); }
int64_t HeapLiveBlocks() { return gLive.load(); }
void HeapResetCounts() {
  gFailAt.store(0);
  gAllocations.store(0);
}

}  // namespace testing
}  // namespace inkband
