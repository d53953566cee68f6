// EXIF segments for test JPEGs, written by hand so that tests can damage
// them: the APP1 payload ("Exif", two zero bytes, a TIFF header) with one
// entry in IFD0, the orientation by default.
#pragma once

#include <cstdint>
#include <vector>

namespace inkband::test {

struct ExifEntry {
  uint16_t value = 1;
  uint16_t type = 3;  // SHORT
  uint32_t count = 1;
  bool bigEndian = false;
  uint16_t tag = 0x0112;  // Orientation
};

// The entry's value is stored in its own four bytes, as a single short is.
inline std::vector<uint8_t> MakeExif(const ExifEntry &entry) {
  std::vector<uint8_t> out = {'E', 'x', 'i', 'f', 0, 0};
  auto put = [&](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      const int shift = entry.bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
      out.push_back(static_cast<uint8_t>(value >> shift));
    }
  };
  out.push_back(entry.bigEndian ? 'M' : 'I');
  out.push_back(entry.bigEndian ? 'M' : 'I');
  put(42, 2);
  put(8, 4);  // IFD0, right after the header
  put(1, 2);  // one entry
  put(entry.tag, 2);
  put(entry.type, 2);
  put(entry.count, 4);
  if (entry.type == 3) {
    put(entry.value, 2);
    put(0, 2);
  } else {
    put(entry.value, 4);
  }
  put(0, 4);  // no IFD1
  return out;
}

}  // namespace inkband::test
