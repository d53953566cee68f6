// Halftoned lines kept for a print job that takes them later, on another
// thread (a private part of the host library): the lines with ink, each
// plane's bytes from its first to its last inked byte only and, where no
// plane has more than four tone levels, two bits to a pixel instead of four.
#ifndef INKBAND_HOST_KEPT_LINES_H
#define INKBAND_HOST_KEPT_LINES_H

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "page_halftoner.h"

namespace inkband::host {

class KeptLines {
 public:
  KeptLines() = default;
  // twoBits: every plane has at most four levels.
  KeptLines(const PageHalftoner::Block &block, bool twoBits);

  int32_t lastRow() const { return firstRow_ + rows_ - 1; }  // -1 for none

  // Hands each line to send(row, planes), the planes whole again in
  // `scratch` (planes x bytes per plane), null for a plane without ink.
  using LineFn = std::function<void(int32_t row, std::span<uint8_t *const> planes)>;
  void Send(std::span<uint8_t> scratch, const LineFn &send) const;

 private:
  struct Line {
    int32_t row;
    uint8_t inked;  // bit p: plane p has ink
  };
  struct Extent {
    uint32_t first, bytes;  // in the plane's packed line: its first inked byte, and the bytes to its last one
  };

  int32_t firstRow_ = 0, rows_ = 0;
  int planes_ = 0;
  size_t bytesPerPlane_ = 0;
  bool twoBits_ = false;
  std::vector<Line> lines_;
  std::vector<Extent> extents_;  // per inked plane of each line, in order
  std::vector<uint8_t> bytes_;   // their bytes, one after the other
};

}  // namespace inkband::host

#endif
