// Creating and destroying a job context. A context either exists whole
// (chunk list, first command node, call state) or not at all, and every
// release clears its pointer, so destruction works at any point of a job.
#ifndef INKBAND_CONTEXT_LIFECYCLE_H
#define INKBAND_CONTEXT_LIFECYCLE_H

#include "context/context.h"

namespace inkband {

// Allocates a context with its chunk list, first command node and call
// state; null (with nothing left allocated) when memory runs out.
OutputContext *CreateContext();

// Releases every block the context holds, then the context.
void DestroyContext(OutputContext *ctx);

// Releases the plane buffers of a page: band rings, next-band blocks and
// work lines of every plane. Pointers are cleared.
void ReleasePlaneBuffers(OutputContext &ctx);

}  // namespace inkband

#endif
