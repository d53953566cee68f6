/*
 * Draws decoded ink planes as RGB rows, shrunk by averaging square blocks of pixels.
 * PreviewScaleOf goes over the whole stream first, so that its pages share one ink scale; the
 * PagePreview constructor then fixes the sizes and the plane weights, and Row makes one output row
 * at a time, in any order. Calls of Row on one object share its work buffers and must not overlap.
 * The page has to outlive its preview, which points into the page's planes.
 */
#include <inkband/host/preview.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include <inkband/host/ink_model.h>

namespace inkband::host {
namespace {

// The ink channel a plane letter prints in; the second planes of the
// six-plane mode share their colour's channel with the first. -1 for none.
int Channel(uint8_t letter) {
  switch (letter) {
    case 'C': case 0xC3: return 0;
    case 'M': case 0xCD: return 1;
    case 'Y': case 0xD9: return 2;
    case 'K': return 3;
    default: return -1;
  }
}

void CheckShrink(int shrink) {
  if (shrink < 1) throw std::invalid_argument("a preview shrink of " + std::to_string(shrink) + " is below 1");
}

}  // namespace

// A letter's top is the highest level in the pages' ink figures or plane bytes. A byte holds two
// 4-bit pixels: 0x3C counts as 3 and 12, so the top becomes at least 12.
PreviewScale PreviewScaleOf(const DecodedStream &stream) {
  PreviewScale scale;
  for (const DecodedPage &page : stream.pages) {
    for (const auto &[letter, ink] : page.ink) {
      scale.six = scale.six || letter == 0xC3 || letter == 0xCD || letter == 0xD9;
      scale.top[letter] = std::max(scale.top[letter], ink.top);
    }
    for (const auto &[letter, plane] : page.planes) {
      scale.six = scale.six || letter == 0xC3 || letter == 0xCD || letter == 0xD9;
      int &top = scale.top[letter];
      for (const auto &[number, line] : plane) {
        for (uint8_t byte : line) top = std::max({top, byte >> 4, byte & 0x0F});
      }
    }
  }
  return scale;
}

PreviewSize PagePreview::SizeOf(const DecodedPage &page, int shrink) {
  CheckShrink(shrink);
  size_t widestBytes = 0;
  int64_t lastLine = -1;
  for (const auto &[letter, ink] : page.ink) {
    widestBytes = std::max(widestBytes, ink.widest);
    lastLine = std::max(lastLine, ink.last);
  }
  for (const auto &[letter, plane] : page.planes) {
    for (const auto &[number, bytes] : plane) widestBytes = std::max(widestBytes, bytes.size());
    if (!plane.empty()) lastLine = std::max(lastLine, plane.rbegin()->first);
  }
  const int64_t width = std::max<int64_t>(1, static_cast<int64_t>(widestBytes) * 2);
  // Bands count in full even where their last lines are blank, and a page without bands or ink
  // still measures 1 x 1. Both sizes round up: 5 bytes are 10 pixels, which a shrink of 4 makes
  // (10 + 3) / 4 = 3.
  const int64_t height = std::max<int64_t>({1, page.bandsEnd * page.linesPerBand, lastLine + 1});
  return {(width + shrink - 1) / shrink, (height + shrink - 1) / shrink};
}

PagePreview::PagePreview(const DecodedPage &page, const PreviewScale &scale, int shrink) : shrink_(shrink) {
  const PreviewSize full = SizeOf(page, 1), size = SizeOf(page, shrink);
  if (size.width > INT32_MAX || size.height > INT32_MAX) {
    throw std::length_error("a preview of " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                            " pixels is too large");
  }
  fullWidth_ = full.width;
  fullHeight_ = full.height;
  width_ = static_cast<int32_t>(size.width);
  height_ = static_cast<int32_t>(size.height);
  for (const auto &[letter, lines] : page.planes) {
    const int channel = Channel(letter);
    // Such a plane is not drawn, though SizeOf has counted its lines.
    if (channel < 0) continue;
    const auto found = scale.top.find(letter);
    const int top = found == scale.top.end() ? 1 : std::max(1, found->second);
    // Two planes add up in one channel of a six-plane stream, so each weighs half: C and 0xC3 both
    // at their top give 0.5 + 0.5 = 1.
    planes_.push_back({&lines, channel, (scale.six && channel < 3 ? 0.5f : 1.0f) / static_cast<float>(top)});
  }
  ink_.resize(static_cast<size_t>(fullWidth_) * 4);
  sums_.resize(static_cast<size_t>(width_) * 3);
}

void PagePreview::Row(int32_t y, std::span<uint8_t> rgb) {
  if (y < 0 || y >= height_ || rgb.size() < static_cast<size_t>(width_) * 3) {
    throw std::invalid_argument("preview row " + std::to_string(y) + " of " + std::to_string(height_) + " into " +
                                std::to_string(rgb.size()) + " bytes");
  }
  std::ranges::fill(sums_, 0.0f);
  // The last row may cover fewer lines: of 10 lines at a shrink of 4, row 2 takes only 8 and 9.
  const int64_t first = int64_t{y} * shrink_, end = std::min(fullHeight_, first + shrink_);
  const int64_t rows = end - first;
  // Only lines that some plane inks are drawn; the others are white, and a
  // block of them costs no more than one line, however many bands a stream
  // skips.
  inked_.clear();
  for (const Plane &plane : planes_) {
    for (auto line = plane.lines->lower_bound(first); line != plane.lines->end() && line->first < end; ++line) {
      inked_.push_back(line->first);
    }
  }
  // A line inked by several planes was collected once for each; the repeats would add its light
  // again and make the white count too low.
  std::ranges::sort(inked_);
  inked_.erase(std::unique(inked_.begin(), inked_.end()), inked_.end());
  for (const int64_t line : inked_) {
    std::ranges::fill(ink_, 0.0f);
    for (const Plane &plane : planes_) {
      const auto found = plane.lines->find(line);
      if (found == plane.lines->end()) continue;
      const std::vector<uint8_t> &bytes = found->second;
      for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == 0) continue;
        ink_[(2 * i) * 4 + plane.channel] += (bytes[i] >> 4) * plane.scale;
        ink_[(2 * i + 1) * 4 + plane.channel] += (bytes[i] & 0x0F) * plane.scale;
      }
    }
    for (int64_t x = 0; x < fullWidth_; ++x) {
      const float *p = &ink_[static_cast<size_t>(x) * 4];
      float *sum = &sums_[static_cast<size_t>(x / shrink_) * 3];
      for (int c = 0; c < 3; ++c) sum[c] += Reflectance(p[c], p[3]);
    }
  }
  // White lines add 1 per pixel without being drawn: a 4 x 4 block with one inked line gets 3 * 4
  // = 12 here and is divided by 16.
  const int64_t white = rows - static_cast<int64_t>(inked_.size());
  for (int64_t x = 0; x < width_; ++x) {
    const int64_t columns = std::min<int64_t>(shrink_, fullWidth_ - x * shrink_);
    const float n = static_cast<float>(std::max<int64_t>(1, columns * rows));
    for (int c = 0; c < 3; ++c) {
      const float sum = sums_[static_cast<size_t>(x) * 3 + c] + static_cast<float>(white * columns);
      rgb[static_cast<size_t>(x) * 3 + c] = static_cast<uint8_t>(255.0f * sum / n + 0.5f);
    }
  }
}

}  // namespace inkband::host
