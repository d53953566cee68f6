// The print modes the module accepts, as the host needs to know them: the
// six key words of a job record, and for each supported combination its
// colour mode, planes and tone levels (which the module does not report).
#ifndef INKBAND_HOST_PRINT_MODES_H
#define INKBAND_HOST_PRINT_MODES_H

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace inkband::host {

enum class ColourMode { K = 1, Cmyk = 2, Cmy = 3, Six = 4 };

// The job record's six print-mode keys.
struct ModeKeys {
  int16_t modeCode = 0, keyA = 0, keyB = 0, keyC = 0, keyD = 0, keyE = 0;
  friend bool operator==(const ModeKeys &, const ModeKeys &) = default;
};

struct PrintMode {
  ModeKeys keys;
  ColourMode colour;
  int inputPlanes;               // planes the host hands over per line: 1, 4, 3 or 3
  std::array<int, 4> levels;     // tone levels of each input plane (0 beyond inputPlanes)
  int linesPerBand = 8;
};

// The supported combinations, ordered by modeCode, then keys A to E.
std::span<const PrintMode> SupportedModes();

// The entry for exactly these keys, or none when the module refuses them.
const PrintMode *FindMode(const ModeKeys &keys);

// The preferred combination of a colour mode: the one with the most tone levels
// (what the tool's --colour picks).
const PrintMode &PreferredMode(ColourMode colour);

// Partial choice of a mode: every field given narrows the choice.
struct ModeChoice {
  std::optional<ColourMode> colour{};
  std::optional<int16_t> modeCode{}, keyA{}, keyB{}, keyC{}, keyD{}, keyE{};
  bool AnyKey() const { return modeCode || keyA || keyB || keyC || keyD || keyE; }
};

// The preferred mode of the colour mode when no key is given, otherwise the
// first supported combination that matches every given field; none if no
// combination matches.
const PrintMode *ChooseMode(const ModeChoice &choice);

std::string_view ColourModeName(ColourMode colour);  // "K", "CMYK", "CMY", "six"
std::optional<ColourMode> ParseColourMode(std::string_view name);  // case-insensitive

// Plane letters of the command stream for the output planes of a colour mode.
std::vector<uint8_t> OutputLetters(ColourMode colour);

std::string DescribeKeys(const ModeKeys &keys);  // "mode-code 0, key-a 0, key-b 5, ..."

// In the six-plane mode the module separates each of the three input planes
// (levels 0 to 7) into two output planes: output plane j (0 to 5) takes
// input plane j % 3 and gives a pixel of level v this 4-bit value.
uint8_t SixPlaneValue(int outputPlane, int level);

}  // namespace inkband::host

#endif
