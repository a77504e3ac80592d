// TBitmap, its shared raster TBitmapImage, and its drawing surface TBitmapCanvas.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace bildgroesse {

// There is no display: its depth is a constant 32 bits per pixel in one plane, so a
// device-dependent raster holds blue, green, red and one unused byte per pixel.
inline constexpr int kDisplayBitsPerPixel = 32;

struct TRGBQuad {
  std::uint8_t blue, green, red, reserved;
};

struct TRect {
  int Left, Top, Right, Bottom;
};

enum class TPixelFormat { pfDevice, pf8bit, pf24bit, pf32bit };

// The bytes of a raster of `width` x `height` pixels of `bits_per_pixel`, each row padded to a
// multiple of 4 bytes; none for a negative side or above 2^31 - 1 bytes, which the graphics
// layer refuses. Formed in 64 bits, so that no side wraps it on a 32-bit build.
std::optional<std::size_t> RasterBytes(int width, int height, int bits_per_pixel);

// One raster: all rows in one allocation, top row first, each row padded to a multiple of
// 4 bytes; an optional palette for 8-bit rasters. Copying it copies every pixel.
class TBitmapImage {
 public:
  // Allocates a raster whose pixels are undefined until written. Raises EOutOfResources for a
  // negative side, for a raster above 2^31 - 1 bytes and when the memory cannot be had.
  TBitmapImage(int width, int height, int bits_per_pixel, bool device_dependent);
  TBitmapImage(const TBitmapImage& other);
  TBitmapImage& operator=(const TBitmapImage&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  // A sampled raster (decode_path.h) holds only the pixels that a stretch of a larger picture,
  // of picture_width x picture_height pixels, onto a rectangle of Width() x Height() picks; it
  // stands for that picture. Any other raster is its own picture.
  void StandFor(int picture_width, int picture_height) {
    picture_width_ = picture_width;
    picture_height_ = picture_height;
  }
  bool Sampled() const { return picture_width_ != width_ || picture_height_ != height_; }
  int BitsPerPixel() const { return bits_per_pixel_; }
  bool DeviceDependent() const { return device_dependent_; }
  std::size_t Pitch() const { return pitch_; }
  std::uint8_t* RowStart(int y) { return pixels_.get() + pitch_ * static_cast<std::size_t>(y); }
  const std::uint8_t* RowStart(int y) const {
    return pixels_.get() + pitch_ * static_cast<std::size_t>(y);
  }

  std::vector<TRGBQuad> Palette;

 private:
  struct FreePixels {
    std::size_t bytes;
    void operator()(std::uint8_t* p) const;
  };
  int width_, height_, bits_per_pixel_;
  int picture_width_, picture_height_;
  bool device_dependent_;
  std::size_t pitch_;
  std::unique_ptr<std::uint8_t[], FreePixels> pixels_;
};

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
