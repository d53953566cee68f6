// Pictures placed on the page as `inkband print` draws them, row by row:
// shrunk, each printer pixel is the mean of the picture's pixels under it,
// weighted by how much of each it covers, so fine patterns (halftone
// screens, one-pixel lines) print as the tone they make, without moiré.
#include "sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace inkband::tools {
namespace {

// A line of n pixels averaged into m by coverage, in exact arithmetic.
std::vector<double> CoverageMeans(const std::vector<int> &line, int m) {
  const int n = static_cast<int>(line.size());
  const double step = static_cast<double>(n) / m;
  std::vector<double> means(m);
  for (int i = 0; i < m; ++i) {
    const double a = i * step, b = (i + 1) * step;
    double sum = 0;
    for (int k = static_cast<int>(a); k < n && k < b; ++k) {
      sum += (std::min<double>(k + 1, b) - std::max<double>(k, a)) * line[k];
    }
    means[i] = sum / step;
  }
  return means;
}

enum class Stripes { Columns, Rows };

// Fine stripes of one-pixel lines, across or down: red the pattern, green its
// negative, blue a flat 77 that shows where the picture lies.
struct Case {
  const char *name;
  int width, height;
  double dpiX, dpiY;  // on a page of 100 dpi
  bool fit;  // fitted, and turned where it fits better so; else at its own size, unturned
  Stripes stripes;
  int period;  // black pixels: every period-th, from the first; 2 alternates black and white
};

TEST(PictureSource, ShrinkingAveragesEveryPixelItCovers) {
  const Case cases[] = {
      {"1px columns shrunk by 1.5", 580, 300, 150, 150, false, Stripes::Columns, 2},
      {"1px rows shrunk by 1.5", 300, 580, 150, 150, false, Stripes::Rows, 2},
      {"1px columns shrunk by 1.9 (interpolated, they beat from grey to black)", 760, 300, 190, 190, false,
       Stripes::Columns, 2},
      {"one column in three shrunk by 1.45", 580, 200, 145, 145, false, Stripes::Columns, 3},
      {"one row in three shrunk by 2.5 (blocks of 2, then 0.8)", 200, 1000, 250, 250, false, Stripes::Rows, 3},
      {"one row in three shrunk by 100", 100, 20000, 10000, 10000, false, Stripes::Rows, 3},
      {"columns shrunk by 1.2, cropped to the page", 580, 300, 120, 120, false, Stripes::Columns, 2},
      {"columns shrunk by 1.5, rows enlarged twice", 580, 100, 150, 50, false, Stripes::Columns, 2},
      {"landscape columns fitted and turned (by 2.06)", 1200, 800, 0, 0, true, Stripes::Columns, 3},
  };
  const host::PageGeometry page = host::PageInPixels({105, 148}, 100);  // 413 x 583
  for (const Case &c : cases) {
    std::vector<int> line(c.stripes == Stripes::Columns ? c.width : c.height);
    for (size_t k = 0; k < line.size(); ++k) line[k] = k % c.period == 0 ? 0 : 255;
    Picture picture{c.width, c.height, {}, c.dpiX, c.dpiY};
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const int value = line[c.stripes == Stripes::Columns ? x : y];
        picture.rgb.insert(picture.rgb.end(), {uint8_t(value), uint8_t(255 - value), 77});
      }
    }
    const double ownX = c.fit ? 1 : 100 / c.dpiX, ownY = c.fit ? 1 : 100 / c.dpiY;
    const host::Placement place = host::PlaceOnPage(c.width * ownX, c.height * ownY, page, c.fit, c.fit);
    ASSERT_EQ(place.turned, c.fit) << c.name;
    // The stripes run along the page's columns or rows as placed; the
    // picture's columns run up the page when it is turned.
    const bool acrossPage = (c.stripes == Stripes::Columns) != place.turned;
    const int placed = acrossPage ? place.width : place.height;
    const std::vector<double> want = CoverageMeans(line, placed);
    PictureSource source(std::move(picture), page, c.fit, c.fit);
    std::vector<uint8_t> row(static_cast<size_t>(page.width) * 3);
    int wrong = 0;
    std::string first;
    for (int y = 0; y < page.height; ++y) {
      source.Row(y, row);
      for (int x = 0; x < page.width; ++x) {
        const uint8_t *got = &row[3 * static_cast<size_t>(x)];
        const int px = x - place.left, py = y - place.top;
        const bool inside = px >= 0 && px < place.width && py >= 0 && py < place.height;
        double red = 255, green = 255, blue = 255;
        if (inside) {
          const int i = acrossPage ? px : place.turned ? place.height - 1 - py : py;
          red = want[i];
          green = 255 - want[i];
          blue = 77;
        }
        if (std::abs(got[0] - red) > 1 || std::abs(got[1] - green) > 1 || got[2] != blue) {
          if (wrong++ == 0) {
            first = "at " + std::to_string(x) + ", " + std::to_string(y) + ": " + std::to_string(got[0]) + " " +
                    std::to_string(got[1]) + " " + std::to_string(got[2]) + " for " + std::to_string(red) + " " +
                    std::to_string(green) + " " + std::to_string(blue);
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0) << c.name << ": first " << first;
  }
}

}  // namespace
}  // namespace inkband::tools
