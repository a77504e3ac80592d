// TBitmap, which shares its raster (raster.h) with the bitmaps assigned from it, and its drawing
// surface TBitmapCanvas.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/raster.h"

namespace bildgroesse {

enum class TPixelFormat { pfDevice, pf8bit, pf24bit, pf32bit };

class TBitmap;

// Anything that can be assigned to a bitmap.
class TGraphic {
 public:
  virtual ~TGraphic() = default;
  // Makes `destination` show this graphic.
  virtual void AssignTo(TBitmap& destination) = 0;
};

class TBitmapCanvas;

// A raster picture. Bitmaps share rasters by reference count: assigning shares, and the first
// write to a shared raster takes a private copy. A bitmap has no raster while either side is 0.
// Not thread-safe: a bitmap and every bitmap sharing its raster stay in one thread.
class TBitmap : public TGraphic {
 public:
  TBitmap();
  ~TBitmap() override;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  // Takes the content of `source`; a bitmap source shares its raster.
  void Assign(TGraphic& source) { source.AssignTo(*this); }
  void Assign(const TBitmap& source);
  void AssignTo(TBitmap& destination) override { destination.Assign(*this); }

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Setting a side to the value it has does nothing. Otherwise the side is recorded and, when
  // neither side is 0, a new raster is made: white in the display's format for a
  // device-dependent bitmap; for a device-independent one the pixels are undefined until
  // written, as the decoder writes every row. Raises EOutOfResources when the raster cannot be
  // made.
  void SetWidth(int width);
  void SetHeight(int height);
  void SetSize(int width, int height);
  // Makes the bitmap a picture of `width` x `height` whose raster is a sampled one of
  // `sampled_width` x `sampled_height` (TBitmapImage::StandFor), pixels undefined until written.
  void SetSampledSize(int width, int height, int sampled_width, int sampled_height);

  TPixelFormat PixelFormat() const { return pixel_format_; }
  // Makes the bitmap device-independent with that format, converting the pixels it holds.
  void SetPixelFormat(TPixelFormat format);

  bool HasRaster() const { return image_ != nullptr; }
  const TBitmapImage* Image() const {
    FillPendingWhite();
    return image_.get();
  }
  // Shared rasters are copied first, so that no other bitmap sees the change.
  TBitmapImage* MutableImage();
  const std::uint8_t* Row(int y) const { return Image()->RowStart(y); }
  std::uint8_t* MutableRow(int y) { return MutableImage()->RowStart(y); }
  // The number of bitmaps that share this raster, this one included (0 without raster).
  long RasterShareCount() const { return image_.use_count(); }

  TBitmapCanvas& Canvas();

 private:
  friend class TBitmapCanvas;

  void NewRaster();
  // A new device raster is white, but the fill waits until its pixels are first looked at or
  // written, so that a scaled copy that covers every pixel can skip it.
  void FillPendingWhite() const;

  std::shared_ptr<TBitmapImage> image_;
  mutable bool white_pending_ = false;
  int width_ = 0;
  int height_ = 0;
  TPixelFormat pixel_format_ = TPixelFormat::pfDevice;
  std::unique_ptr<TBitmapCanvas> canvas_;
};

// The drawing surface of one bitmap.
class TBitmapCanvas {
 public:
  explicit TBitmapCanvas(TBitmap& owner) : owner_(owner) {}
  // Copies `source` scaled into `rect` in COLORONCOLOR mode: nearest neighbour, whole source
  // rows and columns kept or repeated, never blended. Draws nothing when either bitmap has no
  // raster.
  void StretchDraw(const TRect& rect, const TBitmap& source);

 private:
  TBitmap& owner_;
};

}  // namespace bildgroesse
