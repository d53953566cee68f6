// Mends to poppler 22.12's drawing of pictures, for pages drawn in strips.
// poppler draws every picture a strip crosses as if the strip were the
// page: it scales the whole of it and walks the whole of it. The functions
// here, exported by every program that links the library, take the place of
// poppler's own for poppler's calls (its calls between its own functions go
// through the symbol table) and do only the part that lands in the bitmap,
// byte for byte as poppler does it. Checked against 22.12's sources only;
// CMake builds this file for that version alone.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <splash/Splash.h>
#include <splash/SplashBitmap.h>
#include <splash/SplashClip.h>
#include <splash/SplashMath.h>
#include <splash/SplashState.h>

namespace {

// poppler's own definition of a function defined here.
template <class Fn>
Fn Popplers(const char *symbol) {
  const auto fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, symbol));
  if (!fn) std::abort();  // the poppler this was built for has it
  return fn;
}

// poppler's scalers of pictures and of image masks, as called through a
// pointer: `this` first.
using ImageScale = bool (*)(Splash *, SplashImageSource, void *, SplashColorMode, int, bool, int, int, int, int,
                            SplashBitmap *);
using MaskScale = void (*)(Splash *, SplashImageMaskSource, void *, int, int, int, int, SplashBitmap *);

// A picture being drawn upright and scaled, and the bitmap rows it may
// land in: the clip's rows, one more on each side. Set for one thread while
// poppler's drawImage runs, for the scaling it calls.
struct PictureRows {
  const Splash *splash = nullptr;
  int top = 0;  // the bitmap row of the scaled picture's first row
  int firstRow = 0, lastRow = -1;
};

thread_local PictureRows picture;

// While it lives, notes the rows a picture or mask whose first scaled row
// lands on bitmap row `top` may land in (with `splash` null: none), and
// then puts back what was noted before.
class Noted {
 public:
  Noted(const Splash *splash, int top, SplashClip *clip) : outer_(picture) {
    picture = splash ? PictureRows{splash, top, clip->getYMinI() - 1, clip->getYMaxI() + 1} : PictureRows{};
  }
  ~Noted() { picture = outer_; }
  Noted(const Noted &) = delete;
  Noted &operator=(const Noted &) = delete;

 private:
  const PictureRows outer_;
};

// Of the picture's `height` scaled rows, those from `first` up to `end`
// that can land in the bitmap, if `splash` is the one drawing it.
struct RowSpan {
  int first, end;
};
std::optional<RowSpan> WantedRows(const Splash *splash, int height) {
  if (picture.splash != splash) return std::nullopt;
  const int64_t first = std::clamp<int64_t>(int64_t{picture.firstRow} - picture.top, 0, height);
  const int64_t end = std::clamp<int64_t>(int64_t{picture.lastRow} - picture.top + 1, first, height);
  return RowSpan{static_cast<int>(first), static_cast<int>(end)};
}

// The whole and fractional parts of a non-negative x below 2^63, exactly
// as std::modf gives them, without a call.
inline double Whole(double x) { return static_cast<double>(static_cast<int64_t>(x)); }

// The rows of an image mask to scale here, when only part of it is wanted;
// otherwise poppler scales it.
std::optional<RowSpan> MaskRowsOfOurs(const Splash *splash, int srcWidth, int srcHeight, int scaledHeight) {
  if (srcWidth < 1 || srcHeight < 1) return std::nullopt;
  const std::optional<RowSpan> rows = WantedRows(splash, scaledHeight);
  if (rows && rows->first == 0 && rows->end == scaledHeight) return std::nullopt;
  return rows;
}

// The rows to scale here, when the picture is ours to scale: part of it is
// wanted, it has no alpha, and its pixels are RGB8 or Mono8. Otherwise
// poppler scales it.
std::optional<RowSpan> RowsOfOurs(const Splash *splash, SplashColorMode mode, int nComps, bool alpha, int srcWidth,
                                  int srcHeight, int scaledHeight) {
  const bool rgb = mode == splashModeRGB8 && nComps == 3, grey = mode == splashModeMono8 && nComps == 1;
  if (alpha || !(rgb || grey)) return std::nullopt;
  return MaskRowsOfOurs(splash, srcWidth, srcHeight, scaledHeight);
}

// poppler's horizontal step of the bilinear scaling, from a row of
// srcWidth pixels to one of scaledWidth: where each pixel falls among the
// source's, the same for every row.
struct Widening {
  std::vector<int> at;  // the source pixel on its left
  std::vector<double> right, left;  // the weights of that pixel's right neighbour and its own
  Widening(int srcWidth, int scaledWidth) : at(scaledWidth), right(scaledWidth), left(scaledWidth) {
    const double xStep = static_cast<double>(srcWidth) / scaledWidth;
    double xSrc = 0.0;
    for (int x = 0; x < scaledWidth; ++x) {
      const double xInt = Whole(xSrc);
      at[x] = static_cast<int>(xInt);
      right[x] = xSrc - xInt;
      left[x] = 1.0 - right[x];
      xSrc += xStep;
    }
  }
};

// Widens a row of srcWidth pixels of kComps bytes, padded with a copy of
// its last, to the widening's.
template <int kComps>
void ExpandRow(uint8_t *src, uint8_t *dest, int srcWidth, const Widening &widening) {
  for (int c = 0; c < kComps; ++c) src[srcWidth * kComps + c] = src[(srcWidth - 1) * kComps + c];
  const size_t scaledWidth = widening.at.size();
  for (size_t x = 0; x < scaledWidth; ++x) {
    const uint8_t *p = src + kComps * widening.at[x];
    for (int c = 0; c < kComps; ++c)
      dest[kComps * x + c] = static_cast<uint8_t>(p[c] * widening.left[x] + p[kComps + c] * widening.right[x]);
  }
}

// poppler's bilinear scaling of the rows from rows.first up to rows.end,
// for pixels of kComps bytes.
template <int kComps>
void ScaleRows(SplashImageSource src, void *srcData, int srcWidth, int srcHeight, int scaledWidth, int scaledHeight,
               RowSpan rows, uint8_t *dest) {
  // Source rows as read (one pixel of padding, and one more), and widened.
  const size_t rawSize = static_cast<size_t>(srcWidth + 2) * kComps, wideSize = static_cast<size_t>(scaledWidth) * kComps;
  std::vector<uint8_t> raw1(rawSize), raw2(rawSize), wide1(wideSize), wide2(wideSize);
  bool wide1Made = false, wide2Made = false;
  const Widening widening(srcWidth, scaledWidth);
  (*src)(srcData, raw2.data(), nullptr);

  const double yStep = static_cast<double>(srcHeight) / scaledHeight;
  double ySrc = 0.0;
  int currentSrcRow = -1;
  for (int y = 0; y < rows.end; ++y) {
    const double yInt = Whole(ySrc), yFrac = ySrc - yInt;
    if (static_cast<int>(yInt) > currentSrcRow) {
      // The lower row becomes the upper; the next source row, if any, the
      // lower (the last is interpolated with itself).
      ++currentSrcRow;
      std::swap(raw1, raw2);
      std::swap(wide1, wide2);
      wide1Made = wide2Made;
      if (currentSrcRow < srcHeight - 1) {
        (*src)(srcData, raw2.data(), nullptr);
        wide2Made = false;
      } else {
        raw2 = raw1;
        wide2 = wide1;
        wide2Made = wide1Made;
      }
    }
    if (y >= rows.first) {
      if (!wide1Made) ExpandRow<kComps>(raw1.data(), wide1.data(), srcWidth, widening);
      if (!wide2Made) ExpandRow<kComps>(raw2.data(), wide2.data(), srcWidth, widening);
      wide1Made = wide2Made = true;
      uint8_t *row = dest + static_cast<size_t>(y) * wideSize;
      const double upper = 1.0 - yFrac;
      for (size_t i = 0; i < wideSize; ++i) row[i] = static_cast<uint8_t>(wide1[i] * upper + wide2[i] * yFrac);
    }
    ySrc += yStep;
  }
}

// poppler's box filter for pictures and masks scaled down both ways, of
// the rows from rows.first up to rows.end, for pixels of kComps bytes: each
// row the mean of yStep source rows and each pixel of xStep source pixels
// (times kTop: 1 for pictures, 255 for masks, whose bytes are 0 or 1), the
// steps spread as a Bresenham line spreads them, the division a fixed-point
// multiplication. read(line) reads the next source row.
template <int kComps, int kTop, class Read>
void ShrinkRows(Read read, int srcWidth, int srcHeight, int scaledWidth, int scaledHeight, RowSpan rows,
                uint8_t *dest) {
  const int yp = srcHeight / scaledHeight, yq = srcHeight % scaledHeight;
  const int xp = srcWidth / scaledWidth, xq = srcWidth % scaledWidth;
  const size_t lineSize = static_cast<size_t>(srcWidth) * kComps;
  std::vector<uint8_t> line(lineSize);
  std::vector<unsigned> sums(lineSize);
  int yt = 0;
  for (int y = 0; y < rows.end; ++y) {
    int yStep = yp;
    if ((yt += yq) >= scaledHeight) {
      yt -= scaledHeight;
      yStep = yp + 1;
    }
    if (y < rows.first) {  // its source rows are read past
      for (int i = 0; i < yStep; ++i) read(line.data());
      continue;
    }
    std::fill(sums.begin(), sums.end(), 0u);
    for (int i = 0; i < yStep; ++i) {
      read(line.data());
      for (size_t j = 0; j < lineSize; ++j) sums[j] += line[j];
    }
    const unsigned d0 = static_cast<unsigned>((kTop << 23) / (yStep * xp));
    const unsigned d1 = static_cast<unsigned>((kTop << 23) / (yStep * (xp + 1)));
    uint8_t *out = dest + static_cast<size_t>(y) * scaledWidth * kComps;
    const unsigned *sum = sums.data();
    int xt = 0;
    for (int x = 0; x < scaledWidth; ++x) {
      int xStep = xp;
      unsigned d = d0;
      if ((xt += xq) >= scaledWidth) {
        xt -= scaledWidth;
        xStep = xp + 1;
        d = d1;
      }
      unsigned pix[kComps] = {};
      for (int i = 0; i < xStep; ++i, sum += kComps)
        for (int c = 0; c < kComps; ++c) pix[c] += sum[c];
      for (int c = 0; c < kComps; ++c) out[kComps * x + c] = static_cast<uint8_t>((pix[c] * d) >> 23);
    }
  }
}

// poppler's scaling up without smoothing, of pictures and masks, of the
// rows from rows.first up to rows.end, for pixels of kComps bytes: each
// source pixel repeated xStep times across and each source row yStep times
// down, the steps spread as a Bresenham line spreads them. read(line) reads
// the next source row as its pixels are to be stored.
template <int kComps, class Read>
void RepeatRows(Read read, int srcWidth, int srcHeight, int scaledWidth, int scaledHeight, RowSpan rows,
                uint8_t *dest) {
  const int yp = scaledHeight / srcHeight, yq = scaledHeight % srcHeight;
  const int xp = scaledWidth / srcWidth, xq = scaledWidth % srcWidth;
  const size_t rowSize = static_cast<size_t>(scaledWidth) * kComps;
  std::vector<uint8_t> line(static_cast<size_t>(srcWidth) * kComps), wide(rowSize);
  int yt = 0, top = 0;  // top: the first scaled row of source row y
  for (int y = 0; y < srcHeight && top < rows.end; ++y) {
    int yStep = yp;
    if ((yt += yq) >= srcHeight) {
      yt -= srcHeight;
      yStep = yp + 1;
    }
    read(line.data());
    const int first = std::max(top, rows.first), end = std::min(top + yStep, rows.end);
    if (first < end) {
      uint8_t *to = wide.data();
      int xt = 0;
      for (int x = 0; x < srcWidth; ++x) {
        int xStep = xp;
        if ((xt += xq) >= srcWidth) {
          xt -= srcWidth;
          xStep = xp + 1;
        }
        for (int j = 0; j < xStep; ++j, to += kComps) std::memcpy(to, &line[static_cast<size_t>(x) * kComps], kComps);
      }
      for (int r = first; r < end; ++r) std::memcpy(dest + static_cast<size_t>(r) * rowSize, wide.data(), rowSize);
    }
    top += yStep;
  }
}

}  // namespace

// Pictures drawn upright and scaled (poppler's first case) have their rows
// that can land in the bitmap noted for the scaling.
SplashError Splash::drawImage(SplashImageSource src, SplashICCTransform tf, void *srcData, SplashColorMode srcMode,
                              bool srcAlpha, int w, int h, SplashCoord *mat, bool interpolate, bool tilingPattern) {
  using Draw = SplashError (*)(Splash *, SplashImageSource, SplashICCTransform, void *, SplashColorMode, bool, int,
                               int, SplashCoord *, bool, bool);
  static const Draw popplers =
      Popplers<Draw>("_ZN6Splash9drawImageEPFbPvPhS1_EPFvS0_P12SplashBitmapES0_15SplashColorModebiiPdbb");
  // A colour transform goes over every row of the scaled picture.
  const bool upright = tf == nullptr && mat[0] > 0 && mat[1] == 0 && mat[2] == 0 && mat[3] > 0;
  const Noted noted(upright ? this : nullptr, upright ? splashFloor(mat[5]) : 0, state->clip);
  return popplers(this, src, tf, srcData, srcMode, srcAlpha, w, h, mat, interpolate, tilingPattern);
}

// Image masks filled upright and scaled (poppler's first case) likewise;
// glyphs round their top as poppler does for them.
SplashError Splash::fillImageMask(SplashImageMaskSource src, void *srcData, int w, int h, SplashCoord *mat,
                                  bool glyphMode) {
  using Fill = SplashError (*)(Splash *, SplashImageMaskSource, void *, int, int, SplashCoord *, bool);
  static const Fill popplers = Popplers<Fill>("_ZN6Splash13fillImageMaskEPFbPvPhES0_iiPdb");
  const bool upright = mat[0] > 0 && mat[1] == 0 && mat[2] == 0 && mat[3] > 0;
  const int top = glyphMode ? splashCeil(mat[5] + 0.5) - 1 : splashFloor(mat[5]);
  const Noted noted(upright ? this : nullptr, top, state->clip);
  return popplers(this, src, srcData, w, h, mat, glyphMode);
}

// poppler's scaling up of image masks, without smoothing, and its box
// filter for masks scaled down both ways, of the rows that can land in the
// bitmap only. A mask's source bytes are 1 where it is filled, else 0.
void Splash::scaleMaskYupXup(SplashImageMaskSource src, void *srcData, int srcWidth, int srcHeight, int scaledWidth,
                             int scaledHeight, SplashBitmap *dest) {
  static const MaskScale popplers =
      Popplers<MaskScale>("_ZN6Splash15scaleMaskYupXupEPFbPvPhES0_iiiiP12SplashBitmap");
  const std::optional<RowSpan> rows = MaskRowsOfOurs(this, srcWidth, srcHeight, scaledHeight);
  if (!rows || dest->getDataPtr() == nullptr) {
    popplers(this, src, srcData, srcWidth, srcHeight, scaledWidth, scaledHeight, dest);
    return;
  }
  const auto read = [src, srcData, srcWidth](uint8_t *line) {
    (*src)(srcData, line);
    for (int x = 0; x < srcWidth; ++x) line[x] = line[x] ? 255 : 0;
  };
  RepeatRows<1>(read, srcWidth, srcHeight, scaledWidth, scaledHeight, *rows, dest->getDataPtr());
}

void Splash::scaleMaskYdownXdown(SplashImageMaskSource src, void *srcData, int srcWidth, int srcHeight,
                                 int scaledWidth, int scaledHeight, SplashBitmap *dest) {
  static const MaskScale popplers =
      Popplers<MaskScale>("_ZN6Splash19scaleMaskYdownXdownEPFbPvPhES0_iiiiP12SplashBitmap");
  const std::optional<RowSpan> rows = MaskRowsOfOurs(this, srcWidth, srcHeight, scaledHeight);
  if (!rows || dest->getDataPtr() == nullptr) {
    popplers(this, src, srcData, srcWidth, srcHeight, scaledWidth, scaledHeight, dest);
    return;
  }
  const auto read = [src, srcData](uint8_t *line) { (*src)(srcData, line); };
  ShrinkRows<1, 255>(read, srcWidth, srcHeight, scaledWidth, scaledHeight, *rows, dest->getDataPtr());
}

// poppler's bilinear scaling, of the rows that can land in the bitmap only
// (the others are left as allocated, and never read): a strip no longer
// scales the whole of a photograph it crosses. Source rows are read as far
// as the last of them; each is widened only where a row drawn needs it.
// (RGB8 has 3 bytes a pixel, Mono8 1.)
bool Splash::scaleImageYupXupBilinear(SplashImageSource src, void *srcData, SplashColorMode srcMode, int nComps,
                                      bool srcAlpha, int srcWidth, int srcHeight, int scaledWidth, int scaledHeight,
                                      SplashBitmap *dest) {
  static const ImageScale popplers =
      Popplers<ImageScale>("_ZN6Splash24scaleImageYupXupBilinearEPFbPvPhS1_ES0_15SplashColorModeibiiiiP12SplashBitmap");
  const std::optional<RowSpan> rows = RowsOfOurs(this, srcMode, nComps, srcAlpha, srcWidth, srcHeight, scaledHeight);
  if (!rows)
    return popplers(this, src, srcData, srcMode, nComps, srcAlpha, srcWidth, srcHeight, scaledWidth, scaledHeight,
                    dest);
  if (nComps == 3)
    ScaleRows<3>(src, srcData, srcWidth, srcHeight, scaledWidth, scaledHeight, *rows, dest->getDataPtr());
  else
    ScaleRows<1>(src, srcData, srcWidth, srcHeight, scaledWidth, scaledHeight, *rows, dest->getDataPtr());
  return true;
}

// poppler's scaling up without smoothing (by four times or more, or for
// patterns), likewise of the rows that can land in the bitmap only.
bool Splash::scaleImageYupXup(SplashImageSource src, void *srcData, SplashColorMode srcMode, int nComps, bool srcAlpha,
                              int srcWidth, int srcHeight, int scaledWidth, int scaledHeight, SplashBitmap *dest) {
  static const ImageScale popplers =
      Popplers<ImageScale>("_ZN6Splash16scaleImageYupXupEPFbPvPhS1_ES0_15SplashColorModeibiiiiP12SplashBitmap");
  const std::optional<RowSpan> rows = RowsOfOurs(this, srcMode, nComps, srcAlpha, srcWidth, srcHeight, scaledHeight);
  if (!rows)
    return popplers(this, src, srcData, srcMode, nComps, srcAlpha, srcWidth, srcHeight, scaledWidth, scaledHeight,
                    dest);
  const auto read = [src, srcData](uint8_t *line) { (*src)(srcData, line, nullptr); };
  if (nComps == 3)
    RepeatRows<3>(read, srcWidth, srcHeight, scaledWidth, scaledHeight, *rows, dest->getDataPtr());
  else
    RepeatRows<1>(read, srcWidth, srcHeight, scaledWidth, scaledHeight, *rows, dest->getDataPtr());
  return true;
}

// poppler's scaling down both ways, likewise of the rows that can land in
// the bitmap only.
bool Splash::scaleImageYdownXdown(SplashImageSource src, void *srcData, SplashColorMode srcMode, int nComps,
                                  bool srcAlpha, int srcWidth, int srcHeight, int scaledWidth, int scaledHeight,
                                  SplashBitmap *dest) {
  static const ImageScale popplers =
      Popplers<ImageScale>("_ZN6Splash20scaleImageYdownXdownEPFbPvPhS1_ES0_15SplashColorModeibiiiiP12SplashBitmap");
  const std::optional<RowSpan> rows = RowsOfOurs(this, srcMode, nComps, srcAlpha, srcWidth, srcHeight, scaledHeight);
  if (!rows)
    return popplers(this, src, srcData, srcMode, nComps, srcAlpha, srcWidth, srcHeight, scaledWidth, scaledHeight,
                    dest);
  const auto read = [src, srcData](uint8_t *line) { (*src)(srcData, line, nullptr); };
  if (nComps == 3)
    ShrinkRows<3, 1>(read, srcWidth, srcHeight, scaledWidth, scaledHeight, *rows, dest->getDataPtr());
  else
    ShrinkRows<1, 1>(read, srcWidth, srcHeight, scaledWidth, scaledHeight, *rows, dest->getDataPtr());
  return true;
}

// Draws a scaled image mask only in the rows of the clip's rectangle, the
// mask's bitmap narrowed to them while poppler's draws it. Outside them,
// poppler's walks every pixel only to draw none: with antialiasing each
// returns at once, without it each fails the clip's test. (With
// antialiasing, a pixel fully inside the clip is drawn as it is without.)
void Splash::blitMask(SplashBitmap *src, int xDest, int yDest, SplashClipResult clipRes) {
  using Blit = void (*)(Splash *, SplashBitmap *, int, int, SplashClipResult);
  static const Blit popplers = Popplers<Blit>("_ZN6Splash8blitMaskEP12SplashBitmapii16SplashClipResult");
  const int h = src->height;
  const auto top = static_cast<int>(std::clamp<int64_t>(int64_t{state->clip->getYMinI()} - yDest, 0, std::max(h, 0)));
  const auto bottom =
      static_cast<int>(std::clamp<int64_t>(int64_t{state->clip->getYMaxI()} - yDest + 1, top, std::max(h, top)));
  if (clipRes == splashClipAllInside || src->data == nullptr || (top == 0 && bottom == h)) {
    popplers(this, src, xDest, yDest, clipRes);
    return;
  }
  if (top == bottom) return;
  // The rows left may lie wholly inside the clip, as the whole mask does on
  // a page drawn whole: then they are drawn as there (the clip's own test,
  // which poppler does not export).
  SplashClip &clip = *state->clip;
  const bool inside = clip.getNumPaths() == 0 && xDest >= clip.getXMin() &&
                      static_cast<SplashCoord>(int64_t{xDest} + src->width) <= clip.getXMax() &&
                      yDest + top >= clip.getYMin() && static_cast<SplashCoord>(int64_t{yDest} + bottom) <= clip.getYMax();
  const SplashClipResult rowsRes = inside ? splashClipAllInside : clipRes;
  unsigned char *const data = src->data;
  src->data = data + static_cast<size_t>(top) * src->rowSize;
  src->height = bottom - top;
  popplers(this, src, xDest, yDest + top, rowsRes);
  src->data = data;
  src->height = h;
}

// Draws only the part of a picture's region outside the clip's rectangle
// that can be drawn. poppler walks all of it pixel by pixel, only to drop
// all but those at its edges: with antialiasing, every pixel in a row
// outside the clip's rows or a column outside the bitmap; without it, every
// pixel outside the clip's rectangle.
void Splash::blitImageClipped(SplashBitmap *src, bool srcAlpha, int xSrc, int ySrc, int xDest, int yDest, int w,
                              int h) {
  using Blit = void (*)(Splash *, SplashBitmap *, bool, int, int, int, int, int, int);
  static const Blit popplers = Popplers<Blit>("_ZN6Splash16blitImageClippedEP12SplashBitmapbiiiiii");
  SplashClip &clip = *state->clip;
  const int64_t xFirst = vectorAntialias ? 0 : clip.getXMinI();
  const int64_t xLast = vectorAntialias ? bitmap->getWidth() - 1 : clip.getXMaxI();
  const auto left = static_cast<int>(std::clamp<int64_t>(xFirst - xDest, 0, std::max(w, 0)));
  const auto right = static_cast<int>(std::clamp<int64_t>(xLast - xDest + 1, left, std::max(w, left)));
  const auto top = static_cast<int>(std::clamp<int64_t>(int64_t{clip.getYMinI()} - yDest, 0, std::max(h, 0)));
  const auto bottom =
      static_cast<int>(std::clamp<int64_t>(int64_t{clip.getYMaxI()} - yDest + 1, top, std::max(h, top)));
  if (left == right || top == bottom) return;
  popplers(this, src, srcAlpha, xSrc + left, ySrc + top, xDest + left, yDest + top, right - left, bottom - top);
}
