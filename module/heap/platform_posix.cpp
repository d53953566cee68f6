// The shared library's platform layer outside Windows: calloc gives the
// same zero-filled, fixed blocks that GlobalAlloc(GMEM_ZEROINIT) gives there.
#include <cstdlib>

#include "heap/heap.h"

namespace inkband {

void *PlatformAllocZeroed(uint32_t size) { return std::calloc(1, size); }
void PlatformRelease(void *block) { std::free(block); }

}  // namespace inkband
