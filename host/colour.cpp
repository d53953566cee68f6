/*
 * Converts pixels between ICC colour spaces with littleCMS, in two directions: profiled pixels to
 * sRGB, and sRGB rows to planes of ink amounts. A profile is first checked and kept as bytes. Each
 * conversion then opens those bytes again in a context of its own and builds its transform once,
 * in the constructor, where a mismatch or a littleCMS failure throws. After that, converting only
 * reads the transform. A separation given no output profile has no transform and passes sRGB
 * straight to the built-in row separation.
 */
#include <inkband/host/colour.h>

#include <lcms2.h>

#include <algorithm>
#include <stdexcept>

#include "separate_row.h"

namespace inkband::host {
namespace {

// Pixels converted at a time through a stack buffer.
constexpr size_t kChunk = 256;

// A littleCMS context of its own, so that its messages reach this object
// alone, and a transform made in it.
struct Lcms {
  cmsContext context = nullptr;
  cmsHTRANSFORM transform = nullptr;
  std::string error;  // the first message littleCMS logged

  // The context keeps the address of `error` as its user data, so this object must stay where it
  // was built; hence no copying.
  Lcms() {
    context = cmsCreateContext(nullptr, &error);
    if (context) {
      cmsSetLogErrorHandlerTHR(context, [](cmsContext context, cmsUInt32Number, const char *text) {
        auto *error = static_cast<std::string *>(cmsGetContextUserData(context));
        // Later messages are dropped, as the first is closest to the cause.
        if (error->empty()) *error = text;
      });
    }
  }
  ~Lcms() {
    // The transform belongs to the context, so it goes first.
    if (transform) cmsDeleteTransform(transform);
    if (context) cmsDeleteContext(context);
  }
  Lcms(const Lcms &) = delete;
  Lcms &operator=(const Lcms &) = delete;

  cmsHPROFILE Open(std::span<const uint8_t> bytes) const {
    return context ? cmsOpenProfileFromMemTHR(context, bytes.data(), static_cast<cmsUInt32Number>(bytes.size()))
                   : nullptr;
  }
  std::string Why() const { return error.empty() ? "" : ": " + error; }
};

struct ProfileCloser {
  void operator()(void *profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// A transform for the pixel formats given; an empty `to` is sRGB. Calls
// share nothing writable (littleCMS keeps each call's copy of the one-pixel
// cache on its stack), so that threads may use one transform at once.
void MakeTransform(Lcms &lcms, std::span<const uint8_t> from, cmsUInt32Number fromFormat, std::span<const uint8_t> to,
                   cmsUInt32Number toFormat, const std::string &what) {
  const Profile source(from.empty() ? cmsCreate_sRGBProfileTHR(lcms.context) : lcms.Open(from));
  const Profile target(to.empty() ? cmsCreate_sRGBProfileTHR(lcms.context) : lcms.Open(to));
  // A profile that failed to open skips this step and reaches the throw below with the transform
  // still null. Both profiles are closed on return; the finished transform no longer needs them.
  if (source && target) {
    lcms.transform = cmsCreateTransformTHR(lcms.context, source.get(), fromFormat, target.get(), toFormat,
                                           INTENT_PERCEPTUAL, cmsFLAGS_BLACKPOINTCOMPENSATION);
  }
  if (!lcms.transform) throw std::invalid_argument("cannot convert " + what + lcms.Why());
}

}  // namespace

std::string_view ProfileSpaceName(ProfileSpace space) {
  switch (space) {
    case ProfileSpace::Grey: return "grey";
    case ProfileSpace::Rgb: return "RGB";
    case ProfileSpace::Cmyk: return "CMYK";
  }
  return "?";
}

IccProfile::IccProfile(std::span<const uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {
  // Declared before the profile, so that the profile is closed while its context still exists.
  const Lcms lcms;
  const Profile profile(lcms.Open(bytes_));
  if (!profile) throw std::invalid_argument("not an ICC profile littleCMS can read" + lcms.Why());
  switch (cmsGetColorSpace(profile.get())) {
    case cmsSigGrayData: space_ = ProfileSpace::Grey; break;
    case cmsSigRgbData: space_ = ProfileSpace::Rgb; break;
    case cmsSigCmykData: space_ = ProfileSpace::Cmyk; break;
    default: throw std::invalid_argument("an ICC profile for a colour space other than grey, RGB or CMYK");
  }
  // A profile without a readable description is still accepted.
  char text[256] = {};
  if (cmsGetProfileInfoASCII(profile.get(), cmsInfoDescription, "en", "US", text, sizeof text) > 0) {
    description_ = text;
  }
}

struct SrgbConversion::Transform : Lcms {};

SrgbConversion::SrgbConversion(const IccProfile &profile, ProfiledPixels pixels) : pixels_(pixels) {
  const ProfileSpace space = pixels == ProfiledPixels::Rgb         ? ProfileSpace::Rgb
                             : pixels == ProfiledPixels::GreyAsRgb ? ProfileSpace::Grey
                                                                   : ProfileSpace::Cmyk;
  // Checked here because the pixel format below is chosen from `pixels` alone and has to match the
  // profile's channels.
  if (profile.space() != space) {
    throw std::invalid_argument("the ICC profile is for " + std::string(ProfileSpaceName(profile.space())) +
                                " pixels, not " + std::string(ProfileSpaceName(space)));
  }
  cmsUInt32Number format = TYPE_RGB_8;
  // One grey byte followed by two that are skipped: pixels stay three bytes apart and the grey is
  // read from the first.
  if (pixels == ProfiledPixels::GreyAsRgb) format = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(2);
  if (pixels == ProfiledPixels::Cmyk) format = TYPE_CMYK_8;
  // The reversed format reads 255 as no ink and 0 as full ink.
  if (pixels == ProfiledPixels::InvertedCmyk) format = TYPE_CMYK_8_REV;
  transform_ = std::make_unique<Transform>();
  MakeTransform(*transform_, profile.bytes(), format, {}, TYPE_RGB_8, "from the ICC profile to sRGB");
}

// Defined here, where Transform is complete. A move hands over the pointer alone, so the Lcms and
// the error string its context points to keep their addresses.
SrgbConversion::~SrgbConversion() = default;
SrgbConversion::SrgbConversion(SrgbConversion &&) noexcept = default;
SrgbConversion &SrgbConversion::operator=(SrgbConversion &&) noexcept = default;

// Has to agree with the stride of the format chosen in the constructor.
size_t SrgbConversion::BytesPerPixel() const {
  return pixels_ == ProfiledPixels::Cmyk || pixels_ == ProfiledPixels::InvertedCmyk ? 4 : 3;
}

void SrgbConversion::Convert(std::span<const uint8_t> in, std::span<uint8_t> rgb) const {
  // Only whole pixels that fit both spans are converted: 40 bytes of CMYK into 27 bytes of RGB
  // gives min(10, 9) = 9 pixels.
  const size_t pixels = std::min(in.size() / BytesPerPixel(), rgb.size() / 3);
  cmsDoTransform(transform_->transform, in.data(), rgb.data(), static_cast<cmsUInt32Number>(pixels));
}

struct Separation::Transform : Lcms {};

Separation::Separation(ColourMode colour) : colour_(colour) {}

Separation::Separation(ColourMode colour, const IccProfile &output)
    : colour_(colour), space_(output.space()), profileName_(output.description()) {
  // RGB output fits every mode, since it still goes through the row separation; grey carries K
  // alone, and CMYK needs a mode with colour planes.
  const bool fits = space_ == ProfileSpace::Rgb || (space_ == ProfileSpace::Grey && colour == ColourMode::K) ||
                    (space_ == ProfileSpace::Cmyk && colour != ColourMode::K);
  if (!fits) {
    throw std::invalid_argument("a " + std::string(ProfileSpaceName(space_)) + " output profile does not fit colour mode " +
                                std::string(ColourModeName(colour)) +
                                (space_ == ProfileSpace::Grey ? " (grey profiles are for K)"
                                                              : " (give K a grey or RGB profile)"));
  }
  const cmsUInt32Number format = space_ == ProfileSpace::Rgb    ? TYPE_RGB_8
                                 : space_ == ProfileSpace::Grey ? TYPE_GRAY_8
                                                                : TYPE_CMYK_8;
  if (profileName_.empty()) profileName_ = "an unnamed " + std::string(ProfileSpaceName(space_)) + " profile";
  transform_ = std::make_unique<Transform>();
  MakeTransform(*transform_, {}, TYPE_RGB_8, output.bytes(), format, "from sRGB to the output profile");
}

Separation::~Separation() = default;
Separation::Separation(Separation &&) noexcept = default;
Separation &Separation::operator=(Separation &&) noexcept = default;

// Each plane must already hold a byte per pixel, as nothing is resized here. A grey profile writes
// plane 0, a CMYK profile four planes in Cmyk mode and the first three otherwise.
void Separation::Convert(std::span<const uint8_t> rgb, std::span<std::vector<uint8_t>> ink) const {
  const size_t width = rgb.size() / 3;
  uint8_t *planes[4] = {};
  for (size_t p = 0; p < ink.size() && p < 4; ++p) planes[p] = ink[p].data();
  if (!transform_) return detail::SeparateRow(colour_, rgb.data(), width, planes);
  // Room for four channels, the widest device pixel. A row of 600 pixels goes through in pieces of
  // 256, 256 and 88.
  uint8_t device[kChunk * 4];
  for (size_t x = 0; x < width; x += kChunk) {
    const size_t n = std::min(kChunk, width - x);
    cmsDoTransform(transform_->transform, rgb.data() + 3 * x, device, static_cast<cmsUInt32Number>(n));
    switch (space_) {
      case ProfileSpace::Rgb: {
        uint8_t *at[4] = {};
        // Absent planes stay null rather than becoming an offset from null.
        for (size_t p = 0; p < 4; ++p) at[p] = planes[p] ? planes[p] + x : nullptr;
        detail::SeparateRow(colour_, device, n, at);
        break;
      }
      case ProfileSpace::Grey:
        // Grey counts light and the plane counts ink: 255 (white) becomes 0.
        for (size_t i = 0; i < n; ++i) planes[0][x + i] = static_cast<uint8_t>(255 - device[i]);
        break;
      case ProfileSpace::Cmyk:
        if (colour_ == ColourMode::Cmyk) {
          for (size_t i = 0; i < n; ++i) {
            for (int p = 0; p < 4; ++p) planes[p][x + i] = device[4 * i + p];
          }
        } else {
          // Black laid into the colours, by the ink model: 1 - (1 - c)(1 - k).
          for (size_t i = 0; i < n; ++i) {
            const int k = device[4 * i + 3];
            for (int p = 0; p < 3; ++p) {
              // Adding 127 rounds the division to nearest. With c = 100 and k = 51: (155 * 204 +
              // 127) / 255 = 124, so the plane gets 131. k = 0 leaves c as it is, and k = 255
              // gives 255.
              planes[p][x + i] = static_cast<uint8_t>(255 - ((255 - device[4 * i + p]) * (255 - k) + 127) / 255);
            }
          }
        }
        break;
    }
  }
}

}  // namespace inkband::host
