#include "imaging/picture_metadata.h"

#include <cstring>

namespace bildgroesse {
namespace {

constexpr std::uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::size_t kTiffHeaderSize = 8;
constexpr std::size_t kEntrySize = 12;
constexpr unsigned kOrientationTag = 0x0112;
// The orientation is a SHORT; some writers store it as a LONG or an SSHORT instead, which
// readers accept alike.
constexpr unsigned kShortType = 3;
constexpr unsigned kLongType = 4;
constexpr unsigned kSignedShortType = 8;

// Reads integers of the TIFF structure in its byte order. Every read is checked against the
// end of the structure first; a read that would cross it fails instead.
class TiffReader {
 public:
  TiffReader(const std::uint8_t* tiff, std::size_t size, bool big_endian)
      : tiff_(tiff), size_(size), big_endian_(big_endian) {}

  bool U16(std::size_t at, unsigned& value) const {
    if (at > size_ || size_ - at < 2) return false;
    const unsigned a = tiff_[at], b = tiff_[at + 1];
    value = big_endian_ ? (a << 8 | b) : (b << 8 | a);
    return true;
  }
  bool U32(std::size_t at, std::uint32_t& value) const {
    unsigned first = 0, second = 0;
    if (!U16(at, first) || !U16(at + 2, second)) return false;
    value =
        big_endian_ ? (std::uint32_t{first} << 16 | second) : (std::uint32_t{second} << 16 | first);
    return true;
  }
  std::size_t Size() const { return size_; }

 private:
  const std::uint8_t* tiff_;
  std::size_t size_;
  bool big_endian_;
};

}  // namespace

bool IsExifPayload(const std::uint8_t* payload, std::size_t size) {
  return size >= sizeof kExifPrefix && std::memcmp(payload, kExifPrefix, sizeof kExifPrefix) == 0;
}

int ExifOrientation(const std::uint8_t* payload, std::size_t size) {
  if (!IsExifPayload(payload, size) || size < sizeof kExifPrefix + kTiffHeaderSize) return 0;
  const std::uint8_t* tiff = payload + sizeof kExifPrefix;
  bool big_endian = false;
  if (tiff[0] == 'M' && tiff[1] == 'M') {
    big_endian = true;
  } else if (!(tiff[0] == 'I' && tiff[1] == 'I')) {
    return 0;
  }
  const TiffReader reader(tiff, size - sizeof kExifPrefix, big_endian);
  unsigned magic = 0;
  std::uint32_t directory = 0;
  unsigned count = 0;
  if (!reader.U16(2, magic) || magic != 42 || !reader.U32(4, directory) ||
      directory < kTiffHeaderSize || !reader.U16(directory, count)) {
    return 0;
  }
  // A directory that claims more entries than the segment holds is damaged as a whole: its
  // entries cannot be trusted to be entries.
  const std::size_t first_entry = std::size_t{directory} + 2;
  if ((reader.Size() - first_entry) / kEntrySize < count) return 0;
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t entry = first_entry + i * kEntrySize;
    unsigned tag = 0, type = 0, short_value = 0;
    std::uint32_t values = 0, long_value = 0;
    reader.U16(entry, tag);
    if (tag != kOrientationTag) continue;
    reader.U16(entry + 2, type);
    reader.U32(entry + 4, values);
    // A single value sits at the start of the four-byte value field, in the file's byte order.
    reader.U16(entry + 8, short_value);
    reader.U32(entry + 8, long_value);
    std::int64_t value = 0;
    if (type == kShortType) {
      value = short_value;
    } else if (type == kSignedShortType) {
      value = static_cast<std::int16_t>(short_value);
    } else if (type == kLongType) {
      value = long_value;
    } else {
      return 0;
    }
    if (values != 1 || value < 1 || value > 8) return 0;
    return static_cast<int>(value);
  }
  return 0;
}

std::array<std::uint8_t, kOrientationPayloadSize> OrientationPayload(int orientation) {
  const auto value = static_cast<std::uint8_t>(orientation);
  // clang-format off
  return {'E', 'x', 'i', 'f', 0, 0,
          'M', 'M', 0, 42, 0, 0, 0, 8,          // big-endian TIFF header, directory at 8
          0, 1,                                 // one entry
          0x01, 0x12, 0, 3, 0, 0, 0, 1,         // Orientation, SHORT, one value
          0, value, 0, 0,                       // the value, padded to four bytes
          0, 0, 0, 0};                          // no directory follows
  // clang-format on
}

bool IsRgbProfile(const std::uint8_t* profile, std::size_t size) {
  constexpr std::size_t kHeaderSize = 128;
  if (size < kHeaderSize) return false;
  const std::uint32_t declared = std::uint32_t{profile[0]} << 24 | std::uint32_t{profile[1]} << 16 |
                                 std::uint32_t{profile[2]} << 8 | profile[3];
  return declared == size && std::memcmp(profile + 16, "RGB ", 4) == 0 &&
         std::memcmp(profile + 36, "acsp", 4) == 0;
}

}  // namespace bildgroesse
