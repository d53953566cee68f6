// Heap blocks from the process heap on Windows.
#include <windows.h>

#include "heap/heap.h"

namespace inkband {

void *PlatformAllocZeroed(uint32_t size) { return GlobalAlloc(GMEM_ZEROINIT, size); }
void PlatformRelease(void *block) { GlobalFree(static_cast<HGLOBAL>(block)); }

}  // namespace inkband
