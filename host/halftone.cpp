#include <inkband/host/halftone.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "avx2.h"

namespace inkband::host {

namespace {

constexpr int32_t kFull = 255 * 16;  // full cover in 1/16 steps

// Ink amounts 1 to 254 take the error carried to them; 0 and 255 neither take
// nor pass any (their value is exactly level 0 or the top level).
constexpr std::array<intptr_t, 256> kTakesError = [] {
  std::array<intptr_t, 256> mask{};
  for (int amount = 1; amount < 255; ++amount) mask[amount] = -1;
  return mask;
}();

// The values an ink amount plus the error carried to it can take, in 1/16
// steps: half of full cover below nothing to half of it above full cover.
// (A pixel's error is at most half of full cover, as every entry of the
// tables below, and the error carried to a pixel is a weighted mean of
// earlier errors, so the value stays in this range.)
constexpr int32_t kLowest = -kFull / 2, kHighest = kFull + kFull / 2;

// For one number of levels and every value: the nearest level in the low
// four bits and the error left (value - the level's amount) in the next
// twelve; 7/16 of the error (for the next pixel on the row) in the high half.
using QuantisationTable = std::array<int32_t, kHighest - kLowest + 1>;

std::unique_ptr<QuantisationTable> BuildQuantisation(int levels) {
  auto table = std::make_unique<QuantisationTable>();
  const int top = levels - 1;
  for (int32_t value = kLowest; value <= kHighest; ++value) {
    int level = 0;
    int32_t error = 0;  // one level only: no dot, and no error kept
    if (top > 0) {
      level = value <= 0 ? 0 : std::min(top, (value * top + kFull / 2) / kFull);
      error = value - (kFull * level + top / 2) / top;
    }
    (*table)[value - kLowest] =
        static_cast<int32_t>(static_cast<uint32_t>(7 * error) << 16) | static_cast<uint16_t>(error * 16 + level);
  }
  return table;
}

// One table per number of levels, made when first needed and shared.
const QuantisationTable &Quantisation(int levels) {
  static std::array<std::unique_ptr<QuantisationTable>, 17> tables;
  static std::array<std::once_flag, 17> made;
  std::call_once(made[levels], [levels] { tables[levels] = BuildQuantisation(levels); });
  return *tables[levels];
}

// The error sums carried into a row are kept plus 8, which rounds their mean
// (sum / 16).
constexpr int16_t kRounding = 8;

// One plane's row as Scan walks it: its table (indexed by value), the error
// sums carried into the row (with a guard cell at -1 and at width), and where
// each pixel's table entry goes.
struct Lane {
  const uint8_t *ink;
  const int16_t *current;
  int16_t *entry;
  const int32_t *table;
};

// One pixel: its value is its ink plus the error carried to it (from the row
// above, and 7/16 of the pixel before it on this row), its level and error
// come from the table.
//
// `carried`, the one chain from pixel to pixel, is the row above's sum times
// 2^16 plus the entry of the pixel before: the sum with its 7/16 of the error
// in the high half, over a low half of 0 to 0xFFFF. That sum divided by 16,
// rounded toward zero, is the error carried: a plain shift of `carried` from
// 0 up, and below 0 one after adding 15 << 16 (the low half never reaches the
// high one). No shift of the entry, no rounding and no widening stand on the
// chain, and it indexes the table as it is.
template <bool Reverse>
inline void Pixel(const Lane &lane, intptr_t x, intptr_t &carried) {
  const intptr_t amount = lane.ink[x];
  const intptr_t rounded = carried < 0 ? carried + (intptr_t{15} << 16) : carried;
  const intptr_t value = amount * 16 + ((rounded >> 20) & kTakesError[amount]);
  const int32_t entry = lane.table[value];
  lane.entry[x] = static_cast<int16_t>(entry);
  carried = intptr_t{lane.current[x + (Reverse ? -1 : 1)]} * 65536 + entry;
}

// Whether the ink of every lane is 0 at the eight pixels from x on.
template <size_t... K>
bool Blank(const Lane *lanes, intptr_t x, std::index_sequence<K...>) {
  uint64_t any = 0;
  for (const Lane &lane : {lanes[K]...}) {
    uint64_t eight;
    std::memcpy(&eight, lane.ink + x, sizeof eight);
    any |= eight;
  }
  return any == 0;
}

// The pixel-by-pixel part of the diffusion of K planes' rows, side by side,
// eight pixels at a time. Where no plane has ink the pixels take no error
// (level 0, nothing passed on) and are only recorded.
template <bool Reverse, size_t... K>
void Scan(const Lane *from, intptr_t width, std::index_sequence<K...> planes) {
  const Lane lanes[] = {from[K]...};
  intptr_t carried[] = {intptr_t{lanes[K].current[Reverse ? width - 1 : 0]} * 65536 ...};
  intptr_t i = 0;
  for (; i + 8 <= width; i += 8) {
    const intptr_t low = Reverse ? width - 8 - i : i;  // the eight pixels are low .. low + 7
    if (Blank(lanes, low, planes)) {
      for (const Lane &lane : lanes) std::memset(lane.entry + low, 0, 8 * sizeof *lane.entry);
      ((carried[K] = intptr_t{lanes[K].current[Reverse ? low - 1 : low + 8]} * 65536), ...);
      continue;
    }
    for (intptr_t j = 0; j < 8; ++j) {
      const intptr_t x = Reverse ? low + 7 - j : low + j;
      (Pixel<Reverse>(lanes[K], x, carried[K]), ...);
    }
  }
  for (; i < width; ++i) {
    const intptr_t x = Reverse ? width - 1 - i : i;
    (Pixel<Reverse>(lanes[K], x, carried[K]), ...);
  }
}

template <size_t K>
void Scan(const Lane *lanes, int32_t width, bool reverse) {
  if (reverse) {
    Scan<true>(lanes, width, std::make_index_sequence<K>());
  } else {
    Scan<false>(lanes, width, std::make_index_sequence<K>());
  }
}

// The row passes after a scan, from its entries (with a guard cell at -1
// and at width): the error sums carried into the row below (weights `left`
// and `right` for the errors at x - 1 and x + 1, 5 for the one at x), and
// the levels packed two to a byte; answers whether any level is not 0.
// Written once for the compiler to vectorise for each instruction set.
[[gnu::always_inline]] inline bool CarryAndPack(const int16_t *entry, int16_t *next, int32_t width, int left, int right,
                                                uint8_t *packed) {
  for (int32_t x = 0; x < width; ++x) {
    next[x] = static_cast<int16_t>(left * (entry[x - 1] >> 4) + 5 * (entry[x] >> 4) + right * (entry[x + 1] >> 4) +
                                   kRounding);
  }
  uint8_t inked = 0;
  const int32_t pairs = width / 2;
  for (int32_t i = 0; i < pairs; ++i) {
    packed[i] = static_cast<uint8_t>((entry[2 * i] & 15) << 4 | (entry[2 * i + 1] & 15));
    inked |= packed[i];
  }
  if (width & 1) {
    packed[pairs] = static_cast<uint8_t>((entry[width - 1] & 15) << 4);
    inked |= packed[pairs];
  }
  return inked != 0;
}

bool CarryAndPackPlain(const int16_t *entry, int16_t *next, int32_t width, int left, int right, uint8_t *packed) {
  return CarryAndPack(entry, next, width, left, right, packed);
}

#if INKBAND_HOST_AVX2
INKBAND_AVX2 bool CarryAndPackAvx2(const int16_t *entry, int16_t *next, int32_t width, int left,
                                                       int right, uint8_t *packed) {
  return CarryAndPack(entry, next, width, left, right, packed);
}
#endif

// Whether a row's ink amounts are all 0.
bool BlankRow(std::span<const uint8_t> ink) {
  size_t x = 0;
  for (; x + 64 <= ink.size(); x += 64) {
    uint64_t any = 0;
    for (size_t i = 0; i < 64; i += 8) {
      uint64_t eight;
      std::memcpy(&eight, ink.data() + x + i, sizeof eight);
      any |= eight;
    }
    if (any != 0) return false;
  }
  for (; x < ink.size(); ++x) {
    if (ink[x] != 0) return false;
  }
  return true;
}

}  // namespace

ErrorDiffusion::ErrorDiffusion(int32_t width, int levels)
    : width_(width),
      current_(static_cast<size_t>(width) + 2, kRounding),
      next_(static_cast<size_t>(width) + 2),
      entry_(static_cast<size_t>(width) + 2) {
  if (levels < 1 || levels > 16) throw std::invalid_argument("tone levels outside 1 to 16");
  table_ = Quantisation(levels).data() - kLowest;
}

void ErrorDiffusion::Reset() {
  std::ranges::fill(current_, kRounding);
  currentRounding_ = true;
  reverse_ = false;
}

bool ErrorDiffusion::Row(std::span<const uint8_t> ink, std::span<uint8_t> packed) {
  PlaneRow row{this, ink, packed};
  Rows({&row, 1});
  return row.inked;
}

void ErrorDiffusion::Rows(std::span<PlaneRow> planes) {
  constexpr size_t kMost = 4;
  PlaneRow *group[kMost];
  size_t count = 0;
  const auto scan = [&] {
    Lane lanes[kMost];
    for (size_t k = 0; k < count; ++k) {
      ErrorDiffusion &plane = *group[k]->diffusion;
      lanes[k] = {group[k]->ink.data(), plane.current_.data() + 1, plane.entry_.data() + 1, plane.table_};
    }
    const int32_t width = group[0]->diffusion->width_;
    const bool reverse = group[0]->diffusion->reverse_;
    switch (count) {
      case 1: Scan<1>(lanes, width, reverse); break;
      case 2: Scan<2>(lanes, width, reverse); break;
      case 3: Scan<3>(lanes, width, reverse); break;
      default: Scan<4>(lanes, width, reverse); break;
    }
    for (size_t k = 0; k < count; ++k) group[k]->inked = group[k]->diffusion->Finish(group[k]->packed);
    count = 0;
  };
  // A plane without ink on the row goes past the scan; the others are
  // scanned side by side, up to four at a time.
  for (PlaneRow &row : planes) {
    if (BlankRow(row.ink)) {
      row.inked = false;
      row.diffusion->Blank(row.packed);
      continue;
    }
    group[count++] = &row;
    if (count == kMost) scan();
  }
  if (count > 0) scan();
}

// A row without ink: every level is 0 and no pixel has an error (the error
// carried into the row is dropped), so the row below is carried only the
// rounding, which the sums of the row before last may hold already.
void ErrorDiffusion::Blank(std::span<uint8_t> packed) {
  std::ranges::fill(packed, uint8_t{0});
  if (!nextRounding_) std::fill(next_.begin() + 1, next_.end() - 1, kRounding);
  current_.swap(next_);
  nextRounding_ = currentRounding_;
  currentRounding_ = true;
  reverse_ = !reverse_;
}

// Carries the row's errors to the row below (3/16 to the pixel behind, 5/16
// to the one under and 1/16 to the one ahead of each pixel, in the row's
// direction), packs the levels and turns round.
bool ErrorDiffusion::Finish(std::span<uint8_t> packed) {
  const int16_t *entry = entry_.data() + 1;
  int16_t *next = next_.data() + 1;
  const int left = reverse_ ? 3 : 1, right = reverse_ ? 1 : 3;  // weights of the errors at x - 1 and x + 1
#if INKBAND_HOST_AVX2
  const bool inked = detail::HasAvx2() ? CarryAndPackAvx2(entry, next, width_, left, right, packed.data())
                          : CarryAndPackPlain(entry, next, width_, left, right, packed.data());
#else
  const bool inked = CarryAndPackPlain(entry, next, width_, left, right, packed.data());
#endif
  current_.swap(next_);
  nextRounding_ = currentRounding_;
  currentRounding_ = false;
  reverse_ = !reverse_;
  return inked;
}

}  // namespace inkband::host
