// Colour management with ICC profiles (through littleCMS): pixels described
// by a profile (a picture's embedded one) converted to sRGB, and sRGB
// separated into a colour mode's inks, either by the built-in separation
// (RgbToInk) or through an output profile of the printer.
//
//   const IccProfile printer(profileBytes);
//   const Separation separation(ColourMode::Cmyk, printer);
//   separation.Convert(rgbRow, inkRows);  // any thread, any row
//
// Conversions are perceptual (littleCMS falls back to relative colorimetric
// where a profile has no perceptual tables) and keep no state between
// calls: one object may convert rows on several threads at once.
#ifndef INKBAND_HOST_COLOUR_H
#define INKBAND_HOST_COLOUR_H

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <inkband/host/print_modes.h>

namespace inkband::host {

enum class ProfileSpace { Grey, Rgb, Cmyk };

std::string_view ProfileSpaceName(ProfileSpace space);  // "grey", "RGB", "CMYK"

// An ICC profile read from its bytes.
class IccProfile {
 public:
  // Throws std::invalid_argument when littleCMS cannot read the bytes as a
  // profile, or the profile describes a colour space other than grey, RGB or CMYK.
  explicit IccProfile(std::span<const uint8_t> bytes);

  ProfileSpace space() const { return space_; }
  const std::string &description() const { return description_; }  // its own name; "" when it has none
  std::span<const uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  ProfileSpace space_;
  std::string description_;
};

// How pixels in a profile's colour space are laid out.
enum class ProfiledPixels {
  Rgb,           // 3 bytes: red, green, blue
  GreyAsRgb,     // 3 bytes, all three the grey value (a grey picture widened to RGB)
  Cmyk,          // 4 bytes: cyan, magenta, yellow, black, 255 full ink
  InvertedCmyk,  // 4 bytes, 0 full ink (as Adobe's CMYK JPEG files keep them)
};

// Converts pixels described by a profile to 8-bit sRGB.
class SrgbConversion {
 public:
  // Throws std::invalid_argument when the profile's colour space is not the
  // pixels' one, or littleCMS cannot convert from it.
  SrgbConversion(const IccProfile &profile, ProfiledPixels pixels);
  ~SrgbConversion();
  SrgbConversion(SrgbConversion &&) noexcept;
  SrgbConversion &operator=(SrgbConversion &&) noexcept;

  // rgb takes 3 bytes for every pixel of `in` (3 or 4 bytes each).
  // REQUIRES: in and rgb do not overlap.
  void Convert(std::span<const uint8_t> in, std::span<uint8_t> rgb) const;
  size_t BytesPerPixel() const;

 private:
  struct Transform;
  std::unique_ptr<Transform> transform_;
  ProfiledPixels pixels_;
};

// sRGB rows into ink amounts, 0 to 255, one row per input plane of a colour mode.
class Separation {
 public:
  // The built-in separation (RgbToInk).
  explicit Separation(ColourMode colour);
  // Through an output profile of the printer: an RGB profile (the printer
  // seen as an RGB device, then the built-in separation) for any mode; a
  // CMYK profile for CMYK, and for CMY and six with its black laid into the
  // three colours; a grey profile for K. Throws std::invalid_argument for
  // another pairing, or a profile littleCMS cannot convert to.
  Separation(ColourMode colour, const IccProfile &output);
  ~Separation();
  Separation(Separation &&) noexcept;
  Separation &operator=(Separation &&) noexcept;

  // As RgbToInk: ink.size() == the mode's input planes, each as wide as rgb / 3.
  void Convert(std::span<const uint8_t> rgb, std::span<std::vector<uint8_t>> ink) const;

  ColourMode colour() const { return colour_; }
  // The output profile's description, "" for the built-in separation.
  const std::string &profileName() const { return profileName_; }

 private:
  struct Transform;
  ColourMode colour_;
  std::unique_ptr<Transform> transform_;  // null for the built-in separation
  ProfileSpace space_ = ProfileSpace::Rgb;
  std::string profileName_;
};

}  // namespace inkband::host

#endif
