// How inks on paper are taken to look: the model the built-in separation
// inverts (RgbToInk) and the preview applies (PagePreview), so that a
// preview shows what a separation means.
//
// Each colour ink takes its share of one primary away (cyan red, magenta
// green, yellow blue), black takes all three, and inks over one another
// multiply: the red that cyan c and black k leave is (1 - c)(1 - k).
#ifndef INKBAND_HOST_INK_MODEL_H
#define INKBAND_HOST_INK_MODEL_H

#include <algorithm>

namespace inkband::host {

// The share of a primary left by `ink` of its colour and `black`, both
// amounts from 0 (none) to 1 (full cover); more than full counts as full.
constexpr float Reflectance(float ink, float black) {
  return (1.0f - std::min(1.0f, ink)) * (1.0f - std::min(1.0f, black));
}

}  // namespace inkband::host

#endif
