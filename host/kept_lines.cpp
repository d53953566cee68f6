/*
 * Packs a halftoned block into flat arrays and rebuilds its lines from them later. The constructor
 * first measures each inked plane to size the buffer in one go, then copies the bytes in a second
 * pass. Lines, extents and bytes carry no offsets to one another, so Send must walk them in the
 * order they were filled: row by row, then plane by plane.
 */
#include "kept_lines.h"

#include <algorithm>
#include <cstring>

namespace inkband::host {
namespace {

// Two pixels of at most level 3 (a byte of the packed line) in four bits, and back.
uint8_t Fold(uint8_t pair) { return static_cast<uint8_t>((pair >> 4) << 2 | (pair & 3)); }
// Undoes Fold: 0x31 folds to 3 << 2 | 1 = 13, and 13 unfolds to 0x31.
uint8_t Unfold(unsigned folded) { return static_cast<uint8_t>((folded >> 2) << 4 | (folded & 3)); }

}  // namespace

KeptLines::KeptLines(const PageHalftoner::Block &block, bool twoBits)
    : firstRow_(block.firstRow),
      rows_(block.rows),
      planes_(block.planes),
      bytesPerPlane_(block.bytesPerPlane),
      twoBits_(twoBits) {
  size_t bytes = 0;
  for (int32_t row = 0; row < block.rows; ++row) {
    for (const uint8_t *plane : block.Planes(row)) {
      if (plane == nullptr) continue;
      const uint8_t *const end = plane + bytesPerPlane_;
      // A plane of nothing but zeros still gets an extent, of 0 bytes, which keeps the extents in
      // step with the inked bits.
      const uint8_t *const first = std::find_if(plane, end, [](uint8_t byte) { return byte != 0; });
      const uint8_t *last = end;
      while (last > first && last[-1] == 0) --last;
      extents_.push_back({static_cast<uint32_t>(first - plane), static_cast<uint32_t>(last - first)});
      // An odd last byte takes a whole byte to itself: 3 packed bytes fold into (3 + 1) / 2 = 2.
      bytes += twoBits ? (extents_.back().bytes + 1) / 2 : extents_.back().bytes;
    }
  }
  bytes_.resize(bytes);
  uint8_t *out = bytes_.data();
  const Extent *extent = extents_.data();
  for (int32_t row = 0; row < block.rows; ++row) {
    uint8_t inked = 0;
    for (int p = 0; p < planes_; ++p) {
      const uint8_t *plane = block.Planes(row)[p];
      if (plane == nullptr) continue;
      inked |= static_cast<uint8_t>(1 << p);
      const uint8_t *in = plane + extent->first;
      const uint32_t n = extent->bytes;
      if (twoBits) {
        for (uint32_t i = 0; i + 1 < n; i += 2) *out++ = static_cast<uint8_t>(Fold(in[i]) << 4 | Fold(in[i + 1]));
        if (n & 1) *out++ = static_cast<uint8_t>(Fold(in[n - 1]) << 4);
      } else {
        out = std::copy(in, in + n, out);
      }
      ++extent;
    }
    if (inked != 0) lines_.push_back({block.firstRow + row, inked});
  }
}

void KeptLines::Send(std::span<uint8_t> scratch, const LineFn &send) const {
  const uint8_t *in = bytes_.data();
  const Extent *extent = extents_.data();
  uint8_t *planes[4] = {};
  for (const Line &line : lines_) {
    for (int p = 0; p < planes_; ++p) {
      planes[p] = nullptr;
      if (!(line.inked >> p & 1)) continue;
      uint8_t *const plane = scratch.data() + static_cast<size_t>(p) * bytesPerPlane_;
      // Scratch still holds an earlier line, and only the extent is filled in below.
      std::memset(plane, 0, bytesPerPlane_);
      uint8_t *out = plane + extent->first;
      const uint32_t n = extent->bytes;
      if (twoBits_) {
        for (uint32_t i = 0; i + 1 < n; i += 2, ++in) {
          out[i] = Unfold(*in >> 4);
          out[i + 1] = Unfold(*in & 15u);
        }
        if (n & 1) out[n - 1] = Unfold(*in++ >> 4);
      } else {
        std::memcpy(out, in, n);
        in += n;
      }
      planes[p] = plane;
      ++extent;
    }
    // The planes point into scratch, which the next line overwrites, so send must finish with them
    // before it returns.
    send(line.row, std::span<uint8_t *const>(planes, static_cast<size_t>(planes_)));
  }
}

}  // namespace inkband::host
