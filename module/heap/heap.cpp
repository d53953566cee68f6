// Zero-filled heap blocks over the platform layer. Every block the module
// holds comes from AllocZeroed and goes back through Release; this layer
// keeps no state of its own.
#include "heap/heap.h"

#include <cstring>

namespace inkband {

void *AllocZeroed(int32_t size) {
  if (size <= 0) return nullptr;
  return PlatformAllocZeroed(static_cast<uint32_t>(size));
}

void Release(void *block) {
  if (block == nullptr) return;
  PlatformRelease(block);
}

void FillBytes(void *block, uint8_t value, int32_t count) {
  if (block == nullptr || count <= 0) return;
  std::memset(block, value, static_cast<size_t>(count));
}

}  // namespace inkband
