#include "imaging/bitmap.h"

#include <cstring>

#include "imaging/stretch.h"

namespace bildgroesse {
namespace {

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

}  // namespace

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
