#include "imaging/raster.h"

#include <cstring>
#include <limits>

#include "imaging/raster_memory.h"
#include "platform/platform.h"
#include "runtime/failures.h"
#include "runtime/messages.h"

namespace bildgroesse {
namespace {

// The largest raster made: one above 2^31 - 1 bytes is refused as out of resources.
constexpr std::uint64_t kMaxRasterBytes = std::numeric_limits<std::int32_t>::max();

std::size_t CheckedRasterBytes(int width, int height, int bits_per_pixel) {
  const std::optional<std::size_t> bytes = RasterBytes(width, height, bits_per_pixel);
  if (!bytes) throw EOutOfResources(messages::kOutOfResources);
  return *bytes;
}

// The system's own text for the allocation that failed, or the run-time's when it has none.
[[noreturn]] void RaiseOutOfResources() {
  char text[512];
  const std::string_view system_text = platform::LastErrorText(text, sizeof text);
  if (system_text.empty()) throw EOutOfResources(messages::kOutOfResources);
  throw EOutOfResources("%s", {system_text});
}

std::uint8_t* AllocatePixels(std::size_t bytes) {
  platform::ClearLastError();
  std::uint8_t* pixels = AllocateRaster(bytes);
  if (pixels == nullptr) RaiseOutOfResources();
  return pixels;
}

}  // namespace

std::optional<std::size_t> RasterBytes(int width, int height, int bits_per_pixel) {
  if (width < 0 || height < 0) return std::nullopt;
  // In 64 bits: four bytes times a side of 2^30 already wraps a 32-bit size_t to 0. The
  // product with the row count could still wrap 64 bits, so it is checked by division.
  const std::uint64_t row_bytes =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bits_per_pixel / 8);
  const std::uint64_t pitch = (row_bytes + 3) & ~std::uint64_t{3};
  const std::uint64_t rows = static_cast<std::uint64_t>(height);
  if (pitch > kMaxRasterBytes || (rows != 0 && pitch > kMaxRasterBytes / rows)) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(pitch * rows);
}

void TBitmapImage::FreePixels::operator()(std::uint8_t* p) const { FreeRaster(p, bytes); }

TBitmapImage::TBitmapImage(int width, int height, int bits_per_pixel, bool device_dependent)
    : width_(width),
      height_(height),
      bits_per_pixel_(bits_per_pixel),
      picture_width_(width),
      picture_height_(height),
      device_dependent_(device_dependent),
      pitch_(CheckedRasterBytes(width, 1, bits_per_pixel)),  // one row, under the same rule
      pixels_(nullptr, FreePixels{CheckedRasterBytes(width, height, bits_per_pixel)}) {
  pixels_.reset(AllocatePixels(pixels_.get_deleter().bytes));
}

TBitmapImage::TBitmapImage(const TBitmapImage& other)
    : Palette(other.Palette),
      width_(other.width_),
      height_(other.height_),
      bits_per_pixel_(other.bits_per_pixel_),
      picture_width_(other.picture_width_),
      picture_height_(other.picture_height_),
      device_dependent_(other.device_dependent_),
      pitch_(other.pitch_),
      pixels_(AllocatePixels(other.pixels_.get_deleter().bytes), other.pixels_.get_deleter()) {
  std::memcpy(pixels_.get(), other.pixels_.get(), pitch_ * static_cast<std::size_t>(height_));
}

}  // namespace bildgroesse
