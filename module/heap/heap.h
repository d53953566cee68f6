// Zero-filled heap blocks: the only platform service the module uses. The
// platform layer below is the system allocator in the shared library and a
// counting one in the static test build.
#ifndef INKBAND_HEAP_HEAP_H
#define INKBAND_HEAP_HEAP_H

#include <cstdint>

namespace inkband {

// A zero-filled block of `size` bytes, or null when size <= 0 or the heap
// has none. Callers treat null as an allocation failure.
void *AllocZeroed(int32_t size);

// Returns a block to the heap; null is ignored. Owners clear their pointer
// right after, so release paths may run again safely.
void Release(void *block);

// Sets `count` bytes of `block` to `value`; nothing for null or count <= 0.
void FillBytes(void *block, uint8_t value, int32_t count);

// The platform layer behind the two calls above. REQUIRES: size > 0, block
// not null.
void *PlatformAllocZeroed(uint32_t size);
void PlatformRelease(void *block);

}  // namespace inkband

#endif
