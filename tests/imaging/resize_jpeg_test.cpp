/*
 * Checks what resizing a loaded JPEG in place leaves behind: the size, pixel format and colours of
 * the bitmap, the file saved from it, and the failures for bad sizes or bad input. The fixture
 * writes bytes to a temporary file and loads them into one image object, which the test then
 * resizes and examines. Tests that also save read the output file back, so the resize and the
 * encoder are covered through the same object.
 */
#include "imaging/resize_jpeg.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "runtime/failures.h"
#include "support/jpeg_maker.h"
#include "support/temp_dir.h"

namespace bildgroesse {
namespace {

using namespace testing_support;
using Colour = std::tuple<int, int, int>;

class ResizeJPEGTest : public testing::Test {
 protected:
  // May be called again within a test, so that the next resize starts from a fresh picture and not
  // from what the last one left.
  void Load(const std::string& bytes) {
    dir_.Write("in.jpg", bytes);
    image_.LoadFromFile(dir_.PathOf("in.jpg"));
  }
  TempDir dir_;
  TJPEGImage image_;
};

TEST_F(ResizeJPEGTest, HandsBackADisplayFormatBitmapOfTheNewSize) {
  Load(MakeJpeg({.width = 40, .height = 30}));
  ResizeJPEG(image_, 8, 6);
  EXPECT_EQ(image_.Width(), 8);
  EXPECT_EQ(image_.Height(), 6);
  EXPECT_EQ(image_.Data().Data.Size(), 0u);  // compressed data dropped
  const TBitmap& held = *image_.Bitmap();
  ASSERT_TRUE(held.HasRaster());
  EXPECT_EQ(held.Image()->BitsPerPixel(), 32);
  EXPECT_TRUE(held.Image()->DeviceDependent());
  EXPECT_EQ(held.RasterShareCount(), 1);  // both bitmaps of the operation are gone
}

TEST_F(ResizeJPEGTest, EnlargingInventsNoColour) {
  // Flat 8x8 blocks keep lossy coding from blurring colours inside each block.
  const std::string bytes = MakeJpeg({.width = 16, .height = 16});
  Load(bytes);
  TBitmap decoded;
  decoded.Assign(image_);
  std::set<Colour> source_colours;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const std::uint8_t* p = decoded.Row(y) + 3 * x;
      source_colours.insert({p[0], p[1], p[2]});
    }
  ResizeJPEG(image_, 53, 41);
  const TBitmap& target = *image_.Bitmap();
  for (int y = 0; y < 41; ++y)
    for (int x = 0; x < 53; ++x) {
      // The resized bitmap has four bytes per pixel where the decoded one has three, hence the
      // different factors; only the three colour bytes are compared.
      const std::uint8_t* p = target.Row(y) + 4 * x;
      ASSERT_TRUE(source_colours.count({p[0], p[1], p[2]})) << x << "," << y;
    }
}

TEST_F(ResizeJPEGTest, GrayscaleInputKeepsItsGrays) {
  // The step at x = 8 lies on a block border, so each half is made of flat blocks and exact values
  // can be expected.
  Load(MakeJpeg({.width = 16, .height = 16, .components = 1, .pixel = [](int x, int) {
                   return Pixel{static_cast<std::uint8_t>(x < 8 ? 0 : 255)};
                 }}));
  ResizeJPEG(image_, 32, 32);
  const TBitmap& target = *image_.Bitmap();
  for (int x : {0, 31}) {
    const std::uint8_t* p = target.Row(5) + 4 * x;
    EXPECT_EQ(p[0], p[1]);
    EXPECT_EQ(p[1], p[2]);
    EXPECT_EQ(p[0], x == 0 ? 0 : 255);
  }
  image_.SaveToFile(dir_.PathOf("out.jpg"));
  EXPECT_EQ(DecodeJpegForTest(dir_.Read("out.jpg")).components, 3);
}

TEST_F(ResizeJPEGTest, ZeroSideGivesNoRasterAndAnEmptyFile) {
  Load(MakeJpeg({}));
  ResizeJPEG(image_, 0, 0);
  EXPECT_FALSE(image_.Bitmap()->HasRaster());
  image_.SaveToFile(dir_.PathOf("out.jpg"));
  EXPECT_EQ(dir_.Read("out.jpg"), "");
}

TEST_F(ResizeJPEGTest, NegativeSidesFailAtRasterCreation) {
  Load(MakeJpeg({}));
  EXPECT_THROW(ResizeJPEG(image_, -904, -603), EOutOfResources);
  Load(MakeJpeg({}));
  ResizeJPEG(image_, -5, 0);  // a 0 side suppresses the raster, so nothing fails
  EXPECT_FALSE(image_.Bitmap()->HasRaster());
}

TEST_F(ResizeJPEGTest, SameSizeStillReencodes) {
  const std::string bytes = MakeJpeg({.width = 16, .height = 16});
  Load(bytes);
  // An unchanged size is no shortcut: the picture is encoded anew, so the bytes differ although
  // the width stays 16.
  ResizeJPEG(image_, 16, 16);
  image_.SaveToFile(dir_.PathOf("out.jpg"));
  EXPECT_NE(dir_.Read("out.jpg"), bytes);
  EXPECT_EQ(DecodeJpegForTest(dir_.Read("out.jpg")).width, 16);
}

TEST_F(ResizeJPEGTest, DecodeFailurePassesOn) {
  // Loading empty input does not fail yet; the error comes when the resize needs the pixels.
  Load("");
  EXPECT_THROW(ResizeJPEG(image_, 5, 5), EJPEG);
}

}  // namespace
}  // namespace bildgroesse
