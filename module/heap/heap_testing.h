// Test-only controls of the heap layer. They live in the static build; the
// shared library does not export them.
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
