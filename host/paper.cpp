/*
 * Turns paper names and sizes into millimetres, millimetres into pixels, and a picture's size into
 * a place on the sheet. ParsePaper() gives a size that PageInPixels() turns to the orientation and
 * converts at the printer's resolution; PlaceOnPage() then centres a picture on that whole sheet,
 * not on its printable part. The functions keep no state.
 */
#include <inkband/host/paper.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

namespace inkband::host {
namespace {

constexpr NamedPaper kPapers[] = {
    {"A3", "iso_a3_297x420mm", {297, 420}},
    {"A4", "iso_a4_210x297mm", {210, 297}},
    {"A5", "iso_a5_148x210mm", {148, 210}},
    {"A6", "iso_a6_105x148mm", {105, 148}},
    {"Letter", "na_letter_8.5x11in", {215.9, 279.4}},
    {"Legal", "na_legal_8.5x14in", {215.9, 355.6}},
    {"4x6in", "na_index-4x6_4x6in", {101.6, 152.4}},
};

bool SameName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // tolower() is undefined for negative values, which a plain char may hold, hence the casts.
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// A whole positive number of pixels, rounded; out-of-range lengths stop at the ends.
int32_t Pixels(double mm, int dpi) {
  // For example, 210 mm at 600 dpi is 4960.6, which gives 4961 pixels.
  const double pixels = mm / 25.4 * dpi;
  // Written as a negation so that NaN ends here too.
  if (!(pixels > 0)) return 0;
  if (pixels >= INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(std::lround(pixels));
}

}  // namespace

std::span<const NamedPaper> NamedPapers() { return kPapers; }

std::optional<PaperSize> ParsePaper(std::string_view text) {
  for (const NamedPaper &paper : kPapers) {
    if (SameName(text, paper.name)) return paper.size;
  }
  // Without a unit the numbers are millimetres: "100x150" is 100 by 150 mm, "5x7in" is 127 by
  // 177.8 mm.
  double scale = 1.0;
  std::string dims(text);
  if (dims.size() > 2 && (SameName(dims.substr(dims.size() - 2), "mm"))) {
    dims.resize(dims.size() - 2);
  } else if (dims.size() > 2 && SameName(dims.substr(dims.size() - 2), "in")) {
    dims.resize(dims.size() - 2);
    scale = 25.4;
  }
  const size_t x = dims.find_first_of("xX");
  if (x == std::string::npos) return std::nullopt;
  const std::string w = dims.substr(0, x), h = dims.substr(x + 1);
  char *endW = nullptr, *endH = nullptr;
  const double width = std::strtod(w.c_str(), &endW), height = std::strtod(h.c_str(), &endH);
  // Both numbers must use up their whole text, and the negated comparisons also refuse NaN.
  if (w.empty() || h.empty() || *endW != '\0' || *endH != '\0' || !(width > 0) || !(height > 0) ||
      !(width * scale <= 2000) || !(height * scale <= 20000)) {
    return std::nullopt;
  }
  return PaperSize{width * scale, height * scale};
}

PageGeometry PageInPixels(PaperSize paper, int dpi, Orientation orientation, const Margins &margins) {
  PageGeometry page;
  page.sheet = orientation == Orientation::Landscape ? PaperSize{paper.heightMm, paper.widthMm} : paper;
  page.dpi = dpi;
  page.width = Pixels(page.sheet.widthMm, dpi);
  page.height = Pixels(page.sheet.heightMm, dpi);
  page.left = std::min(page.width, Pixels(margins.left, dpi));
  page.top = std::min(page.height, Pixels(margins.top, dpi));
  // The left margin is already capped at the width, so the difference cannot overflow; margins
  // wider than the sheet leave 0.
  page.printableWidth = std::max(0, page.width - page.left - Pixels(margins.right, dpi));
  page.printableHeight = std::max(0, page.height - page.top - Pixels(margins.bottom, dpi));
  return page;
}

Placement PlaceOnPage(double width, double height, const PageGeometry &page, bool fit, bool mayTurn) {
  // Keeps the divisions in fitScale away from zero.
  width = std::max(width, 1e-9);
  height = std::max(height, 1e-9);
  const double sheetWidth = page.width, sheetHeight = page.height;
  auto fitScale = [&](double w, double h) { return std::min(sheetWidth / w, sheetHeight / h); };
  auto shown = [&](double w, double h) { return std::min(w, sheetWidth) * std::min(h, sheetHeight); };
  Placement place;
  if (fit) {
    // Turned only when that gives a strictly larger scale: 300 x 200 on a sheet of 1000 x 2000
    // pixels scales by 3.33 upright but by 5 turned, and becomes 1000 x 1500.
    place.turned = mayTurn && fitScale(height, width) > fitScale(width, height);
    place.scale = place.turned ? fitScale(height, width) : fitScale(width, height);
  } else {
    const bool fits = width <= sheetWidth && height <= sheetHeight;
    // At its own size, a picture that overflows the sheet is turned only if more of its area then
    // shows.
    place.turned = mayTurn && !fits && shown(height, width) > shown(width, height);
  }
  const double placedWidth = (place.turned ? height : width) * place.scale;
  const double placedHeight = (place.turned ? width : height) * place.scale;
  auto pixels = [](double length) {
    return static_cast<int32_t>(std::clamp(std::round(length), 1.0, static_cast<double>(INT32_MAX)));
  };
  place.width = pixels(placedWidth);
  place.height = pixels(placedHeight);
  // Negative when the picture is wider than the sheet, so both sides are cut about equally: 250 on
  // 100 starts at -75.
  place.left = static_cast<int32_t>((int64_t{page.width} - place.width) / 2);
  place.top = static_cast<int32_t>((int64_t{page.height} - place.height) / 2);
  return place;
}

}  // namespace inkband::host
