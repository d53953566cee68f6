// Page set-up: planes, plane buffers and per-page counters. After a full
// set-up every output plane holds a work line, a band node and a next-band
// node, each band node starting with an empty raster block head.
#ifndef INKBAND_CONFIG_PAGE_SETUP_H
#define INKBAND_CONFIG_PAGE_SETUP_H

#include <cstdint>

#include "config/print_modes.h"
#include "context/context.h"

namespace inkband {

// OutputInitPart's work after the frame's order check: a full set-up, or in
// a continuous job holding its buffers, a section restart.
int16_t SetUpPage(OutputContext &ctx, const JobParams &params);

// The full set-up for an entry. Allocates every block first and commits
// only when all were had: on failure nothing has changed.
int16_t FullSetUp(OutputContext &ctx, const PrintModeEntry &entry, int printModeId,
                  int16_t pixelWidth, int16_t continuousFlag);

// Bytes of a work line for a width and pixel shift.
constexpr int32_t WorkLineSize(int32_t pixelWidth, int16_t shift) {
  return (pixelWidth * (8 >> shift) + 7) / 8 + 1;
}

}  // namespace inkband

#endif
