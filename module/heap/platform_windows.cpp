// The shared library's platform layer on Windows: zero-filled fixed blocks
// from the process heap.
#include <windows.h>

#include "heap/heap.h"

namespace inkband {

void *PlatformAllocZeroed(uint32_t size) { return GlobalAlloc(GMEM_ZEROINIT, size); }
void PlatformRelease(void *block) { GlobalFree(static_cast<HGLOBAL>(block)); }

}  // namespace inkband
