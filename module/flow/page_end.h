// Ending pages and sections, and completing every producing call. Every
// produce, flush and form feed is followed by exactly one completion, the
// only call that reuses or releases memory a handed-out chunk points into.
#ifndef INKBAND_FLOW_PAGE_END_H
#define INKBAND_FLOW_PAGE_END_H

#include <cstdint>

#include "context/context.h"

namespace inkband {

// OutputFlushThree's work after the frame's order check.
int16_t FlushPage(OutputContext &ctx);

// OutputFormFeedThree's work after the frame's checks.
int16_t FormFeedSection(OutputContext &ctx, int32_t lines);

// OutputCompleteThree's work: makes the last call's placement final and
// empties the command chain. Cannot fail.
void CompleteStep(OutputContext &ctx);

}  // namespace inkband

#endif
