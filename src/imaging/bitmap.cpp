#include "imaging/bitmap.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "imaging/raster_memory.h"
#include "imaging/stretch.h"
#include "platform/platform.h"
#include "runtime/failures.h"
#include "runtime/messages.h"

namespace bildgroesse {
namespace {

// The largest raster made: one above 2^31 - 1 bytes is refused as out of resources.
constexpr std::uint64_t kMaxRasterBytes = std::numeric_limits<std::int32_t>::max();

int BitsOf(TPixelFormat format) {
  switch (format) {
    case TPixelFormat::pf8bit:
      return 8;
    case TPixelFormat::pf24bit:
      return 24;
    case TPixelFormat::pf32bit:
    case TPixelFormat::pfDevice:
      break;
  }
  return kDisplayBitsPerPixel;
}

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

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;

void TBitmap::Assign(const TBitmap& source) {
  if (&source == this) return;
  source.FillPendingWhite();  // a shared raster is never left to fill
  image_ = source.image_;
  white_pending_ = false;
  width_ = source.width_;
  height_ = source.height_;
  pixel_format_ = source.pixel_format_;
}

void TBitmap::SetWidth(int width) {
  if (width == width_) return;
  width_ = width;
  NewRaster();
}

void TBitmap::SetHeight(int height) {
  if (height == height_) return;
  height_ = height;
  NewRaster();
}

void TBitmap::SetSize(int width, int height) {
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  NewRaster();
}

void TBitmap::SetSampledSize(int width, int height, int sampled_width, int sampled_height) {
  image_.reset();
  white_pending_ = false;
  width_ = width;
  height_ = height;
  const bool device = pixel_format_ == TPixelFormat::pfDevice;
  image_ =
      std::make_shared<TBitmapImage>(sampled_width, sampled_height, BitsOf(pixel_format_), device);
  image_->StandFor(width, height);
}

void TBitmap::NewRaster() {
  // The old raster goes first, so that the old and the new picture are never held together.
  image_.reset();
  white_pending_ = false;
  if (width_ == 0 || height_ == 0) return;
  const bool device = pixel_format_ == TPixelFormat::pfDevice;
  image_ = std::make_shared<TBitmapImage>(width_, height_, BitsOf(pixel_format_), device);
  white_pending_ = device;
}

void TBitmap::FillPendingWhite() const {
  if (!white_pending_) return;
  white_pending_ = false;
  // WHITENESS: every bit of every pixel set.
  std::memset(image_->RowStart(0), 0xFF, image_->Pitch() * static_cast<std::size_t>(height_));
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == pixel_format_) return;
  pixel_format_ = format;
  if (image_ == nullptr) return;
  FillPendingWhite();
  const int bits = BitsOf(format);
  if (bits == image_->BitsPerPixel() && format != TPixelFormat::pfDevice &&
      !image_->DeviceDependent()) {
    return;
  }
  auto converted =
      std::make_shared<TBitmapImage>(width_, height_, bits, format == TPixelFormat::pfDevice);
  ConvertPixels(*image_, *converted);
  image_ = std::move(converted);
}

TBitmapImage* TBitmap::MutableImage() {
  if (image_ == nullptr) return nullptr;
  FillPendingWhite();
  if (image_.use_count() > 1) image_ = std::make_shared<TBitmapImage>(*image_);  // copy on write
  return image_.get();
}

TBitmapCanvas& TBitmap::Canvas() {
  if (canvas_ == nullptr) canvas_ = std::make_unique<TBitmapCanvas>(*this);
  return *canvas_;
}

void TBitmapCanvas::StretchDraw(const TRect& rect, const TBitmap& source) {
  if (!owner_.HasRaster() || !source.HasRaster()) return;
  // A source with a raster has two positive sides, so a rectangle over the whole target writes
  // every pixel of it, all four bytes of a device pixel: the pending white fill would only be
  // overwritten. A raster whose fill is pending is the owner's alone (sharing fills it).
  const bool covers_target = rect.Left <= 0 && rect.Top <= 0 && rect.Right >= owner_.Width() &&
                             rect.Bottom >= owner_.Height();
  if (covers_target && &source != &owner_) owner_.white_pending_ = false;
  StretchCopy(*source.Image(), *owner_.MutableImage(), rect);
}

}  // namespace bildgroesse
