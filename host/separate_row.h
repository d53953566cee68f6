// The built-in separation on raw rows, shared by RgbToInk and Separation.
#ifndef INKBAND_HOST_SEPARATE_ROW_H
#define INKBAND_HOST_SEPARATE_ROW_H

#include <cstddef>
#include <cstdint>

#include <inkband/host/print_modes.h>

namespace inkband::host::detail {

// REQUIRES: planes[p] holds `pixels` bytes for each input plane p of the colour mode.
void SeparateRow(ColourMode colour, const uint8_t *rgb, size_t pixels, uint8_t *const *planes);

}  // namespace inkband::host::detail

#endif
