// What a resized picture keeps of its input file's markers: the EXIF orientation, so that it is
// shown upright, and an RGB colour profile, so that it is shown in its own colours. Nothing else
// (no position, camera, date, maker data, thumbnail, comment) ever reaches an output. The rules
// here are pure functions over one segment's bytes; the codec finds the segments and writes them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bildgroesse {

struct PictureMetadata {
  int orientation = 0;                    // EXIF orientation 1 to 8, or 0 when the file gives none
  std::vector<std::uint8_t> icc_profile;  // an RGB profile of a colour file, or empty

  // Only an orientation other than "upright as stored" needs a segment of its own.
  bool CarriesOrientation() const { return orientation >= 2 && orientation <= 8; }
};

// True when an APP1 payload is an EXIF one: it begins "Exif\0\0".
bool IsExifPayload(const std::uint8_t* payload, std::size_t size);

// The orientation (1 to 8) that an APP1 payload beginning "Exif\0\0" gives in the Orientation
// entry (tag 0x0112, one SHORT, or one LONG or SSHORT as some writers store it) of its first
// directory, in either byte order; 0 when there is none, its value lies outside 1 to 8, or the
// structure is damaged. Reads nothing outside
// [payload, payload + size) and follows no directory chain, so no input can make it loop.
int ExifOrientation(const std::uint8_t* payload, std::size_t size);

inline constexpr std::size_t kOrientationPayloadSize = 32;

// The APP1 payload that says only `orientation`: "Exif\0\0", a big-endian TIFF header and one
// directory holding the one Orientation entry, with no directory after it.
std::array<std::uint8_t, kOrientationPayloadSize> OrientationPayload(int orientation);

// True for an ICC profile whose data colour space (bytes 16 to 19) is "RGB ", with a complete
// header, the profile signature "acsp" and a declared size that is its length.
bool IsRgbProfile(const std::uint8_t* profile, std::size_t size);

}  // namespace bildgroesse
