/*
 * Builds the table of print modes once, sorted by keys, and looks modes up in it. FindMode wants
 * all six keys; ChooseMode takes the first mode that agrees with the keys and colour given, or
 * goes to PreferredMode when there is no key. The pointers, references and span handed out refer
 * to one static table that does not change once built, so they stay valid. The other functions
 * turn colour modes into names and plane letters, and six-plane levels into plane values.
 */
#include <inkband/host/print_modes.h>

#include <algorithm>
#include <cctype>
#include <tuple>

namespace inkband::host {
namespace {

// The levels follow the input planes in order, with 0 in unused entries, so a K layout has its
// black in the first entry, not the fourth.
struct Layout {
  ColourMode colour;
  int inputPlanes;
  std::array<int, 4> levels;
};

// The seven plane layouts of the module's print-mode table.
constexpr Layout kE1{ColourMode::K, 1, {3, 0, 0, 0}};
constexpr Layout kE2{ColourMode::Cmy, 3, {3, 3, 2, 0}};
constexpr Layout kE3{ColourMode::Cmyk, 4, {3, 3, 2, 3}};
constexpr Layout kE4{ColourMode::K, 1, {4, 0, 0, 0}};
constexpr Layout kE5{ColourMode::Cmyk, 4, {4, 4, 3, 4}};
constexpr Layout kE6{ColourMode::Cmy, 3, {4, 4, 4, 0}};
constexpr Layout kE7{ColourMode::Six, 3, {8, 8, 8, 0}};

std::vector<PrintMode> BuildModes() {
  std::vector<PrintMode> modes;
  // The arguments run code, E, D, C, A, B, but the keys are stored as code, A, B, C, D, E. All are
  // int, so a mix-up would still compile.
  auto add = [&](int code, int e, int d, int c, int a, int b, const Layout &layout) {
    PrintMode mode{};
    mode.keys = {static_cast<int16_t>(code), static_cast<int16_t>(a), static_cast<int16_t>(b),
                 static_cast<int16_t>(c), static_cast<int16_t>(d), static_cast<int16_t>(e)};
    mode.colour = layout.colour;
    mode.inputPlanes = layout.inputPlanes;
    mode.levels = layout.levels;
    modes.push_back(mode);
  };
  // Three-colour modes at key C 4 with keys A and D each 0 or 1.
  auto threeColour = [&](int code, std::initializer_list<int> ds, std::initializer_list<int> bs) {
    for (int d : ds)
      for (int a : {0, 1})
        for (int b : bs) add(code, 0, d, 4, a, b, kE6);
  };
  for (int code : {27, 28, 42, 50, 54, 63, 68}) threeColour(code, {0, 1}, {5, 10});
  threeColour(16, {0}, {5, 10});
  threeColour(160, {0, 1}, {5});
  threeColour(51, {0, 1}, {5, 10});
  for (int d : {0, 1})
    for (int a : {0, 1}) add(51, 0, d, 4, a, 0, kE7);
  auto blackAndFour = [&](int code, bool withD1) {
    for (int b : {5, 10}) {
      add(code, 0, 0, 2, 2, b, kE1);
      add(code, 0, 0, 4, 0, b, kE3);
      add(code, 0, 0, 4, 1, b, kE1);
      if (withD1) {
        add(code, 0, 1, 4, 0, b, kE2);
        add(code, 0, 1, 4, 1, b, kE2);
      }
    }
  };
  for (int code : {7, 70, 71, 72}) blackAndFour(code, true);
  blackAndFour(8, false);
  for (int b : {10, 15}) {
    add(0, 0, 0, 2, 2, b, kE1);
    add(0, 0, 0, 4, 0, b, kE3);
    add(0, 0, 0, 4, 1, b, kE1);
  }
  add(0, 0, 0, 2, 2, 5, kE4);
  add(0, 0, 0, 4, 0, 5, kE5);
  add(0, 0, 0, 4, 1, 5, kE4);
  for (int a : {0, 1}) add(0, 0, 1, 4, a, 10, kE2);
  // With key E 1 or 2, key A 1 at key C 4 means CMYK, not K as with key E 0, and key B 5 brings no
  // fourth level.
  for (int e : {1, 2})
    for (int b : {5, 10, 15}) {
      add(0, e, 0, 2, 2, b, kE1);
      add(0, e, 0, 4, 0, b, kE3);
      add(0, e, 0, 4, 1, b, kE3);
    }
  // ChooseMode returns the first match, so this order settles ties: mode code 0 alone finds A 0, B
  // 5, C 4, D 0, E 0, the CMYK mode of 4 4 3 4 levels.
  auto order = [](const PrintMode &m) {
    const ModeKeys &k = m.keys;
    return std::tuple(k.modeCode, k.keyA, k.keyB, k.keyC, k.keyD, k.keyE);
  };
  std::ranges::sort(modes, [&](const PrintMode &x, const PrintMode &y) { return order(x) < order(y); });
  return modes;
}

const std::vector<PrintMode> &Modes() {
  static const std::vector<PrintMode> modes = BuildModes();
  return modes;
}

}  // namespace

std::span<const PrintMode> SupportedModes() { return Modes(); }

const PrintMode *FindMode(const ModeKeys &keys) {
  for (const PrintMode &mode : Modes()) {
    if (mode.keys == keys) return &mode;
  }
  return nullptr;
}

const PrintMode &PreferredMode(ColourMode colour) {
  static const ModeKeys preferred[] = {
      {0, 2, 5, 2, 0, 0},   // K, 4 levels
      {0, 0, 5, 4, 0, 0},   // CMYK, 4 4 3 4 levels
      {16, 0, 5, 4, 0, 0},  // CMY, 4 levels
      {51, 0, 0, 4, 0, 0},  // six planes, 8 levels
  };
  // The rows above follow the values of ColourMode, counted from 1, and each must be a mode that
  // BuildModes adds, since FindMode's result is dereferenced directly.
  return *FindMode(preferred[static_cast<int>(colour) - 1]);
}

const PrintMode *ChooseMode(const ModeChoice &choice) {
  if (!choice.AnyKey()) return &PreferredMode(choice.colour.value_or(ColourMode::Cmyk));
  for (const PrintMode &mode : Modes()) {
    const ModeKeys &k = mode.keys;
    // A key beside the colour can change the outcome: K with mode code 0 finds A 1, B 5, C 4,
    // while K alone gets A 2, B 5, C 2.
    if (choice.colour && mode.colour != *choice.colour) continue;
    if (choice.modeCode && k.modeCode != *choice.modeCode) continue;
    if (choice.keyA && k.keyA != *choice.keyA) continue;
    if (choice.keyB && k.keyB != *choice.keyB) continue;
    if (choice.keyC && k.keyC != *choice.keyC) continue;
    if (choice.keyD && k.keyD != *choice.keyD) continue;
    if (choice.keyE && k.keyE != *choice.keyE) continue;
    return &mode;
  }
  return nullptr;
}

std::string_view ColourModeName(ColourMode colour) {
  switch (colour) {
    case ColourMode::K:
      return "K";
    case ColourMode::Cmyk:
      return "CMYK";
    case ColourMode::Cmy:
      return "CMY";
    case ColourMode::Six:
      return "six";
  }
  return "?";
}

std::optional<ColourMode> ParseColourMode(std::string_view name) {
  std::string lower;
  // The inner cast is needed because tolower is defined only for EOF and unsigned char values, and
  // a plain char may be negative.
  for (char ch : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (lower == "k" || lower == "black" || lower == "grey" || lower == "gray") return ColourMode::K;
  if (lower == "cmyk") return ColourMode::Cmyk;
  if (lower == "cmy") return ColourMode::Cmy;
  if (lower == "six" || lower == "6") return ColourMode::Six;
  return std::nullopt;
}

std::vector<uint8_t> OutputLetters(ColourMode colour) {
  switch (colour) {
    case ColourMode::K:
      return {'K'};
    case ColourMode::Cmyk:
      return {'C', 'M', 'Y', 'K'};
    case ColourMode::Cmy:
      return {'C', 'M', 'Y'};
    case ColourMode::Six:
      return {'C', 'M', 'Y', 0xC3, 0xCD, 0xD9};
  }
  return {};
}

std::string DescribeKeys(const ModeKeys &k) {
  return "mode-code " + std::to_string(k.modeCode) + ", key-a " + std::to_string(k.keyA) + ", key-b " +
         std::to_string(k.keyB) + ", key-c " + std::to_string(k.keyC) + ", key-d " + std::to_string(k.keyD) +
         ", key-e " + std::to_string(k.keyE);
}

uint8_t SixPlaneValue(int outputPlane, int level) {
  static constexpr uint8_t kFirst[8] = {0x00, 0x01, 0x03, 0x05, 0x07, 0x09, 0x0B, 0x0C};
  static constexpr uint8_t kSecond[8] = {0x00, 0x02, 0x04, 0x06, 0x08, 0x0A, 0x0B, 0x0D};
  // Level 3 prints as 0x05 in a first plane and 0x06 in a second; a level outside the tables
  // prints as 0, no ink.
  if (level < 0 || level > 7) return 0;
  return outputPlane < 3 ? kFirst[level] : kSecond[level];
}

}  // namespace inkband::host
