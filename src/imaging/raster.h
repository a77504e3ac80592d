// One raster of pixels in memory (TBitmapImage), what TBitmap shares and the scaled copy reads
// and writes, with the rule on its size.
#pragma once

#include <cstddef>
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

}  // namespace bildgroesse
