// Fuzz target: arbitrary bytes as one "*.jpg" of the batch: load, size, ResizeJPEG, encode,
// through the same functions the batch uses, without files. The bytes are also read as an EXIF
// payload and as a colour profile. The resizes and comparisons are jpeg_checks.h's.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/picture_metadata.h"
#include "jpeg_checks.h"

using namespace bildgroesse;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The last byte picks the requested side (1 to 256) and whether it is a height or a width.
  if (size < 1) return 0;
  const std::uint8_t pick = data[size - 1];
  const char SizeTag = (pick & 0x80) != 0 ? 'b' : 'h';
  const std::string SizeValue = std::to_string(1 + (pick & 0x7F) * 2);

  if (ExifOrientation(data, size) > 8) __builtin_trap();
  (void)IsRgbProfile(data, size);

  fuzzing::CheckJpeg(data, size, SizeTag, SizeValue);
  return 0;
}
