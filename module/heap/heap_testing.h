// Test-only controls of the heap layer. They exist in the static test build
// alone (heap_testing.cpp); the shared library has neither them nor the
// counters behind them.
#ifndef INKBAND_HEAP_HEAP_TESTING_H
#define INKBAND_HEAP_HEAP_TESTING_H

#include <cstdint>

namespace inkband::testing {

// Makes the nth AllocZeroed call from now (1 = the next one) fail; 0 turns
// failure off. Calls with size <= 0 are not counted.
void HeapFailAt(int64_t n);

// Allocations counted since the last HeapResetCounts.
int64_t HeapAllocations();

// Blocks allocated and not yet released.
int64_t HeapLiveBlocks();

// Resets the allocation count and switches failure off (live blocks stay).
void HeapResetCounts();

}  // namespace inkband::testing

#endif
