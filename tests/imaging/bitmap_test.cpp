/*
 * Checks how a bitmap makes, shares, converts and refuses its raster, and how a stretched draw
 * picks source pixels. The tests paint small sources in known colours, draw them into a fresh
 * 32-bit target and compare single pixels with colours worked out from the index rule. Because
 * assigned bitmaps share one raster until one is written, comparing image pointers shows whether a
 * step copied, replaced or left the raster alone. The raster limits are tested through the size
 * arithmetic, without allocating gigabytes.
 */
#include "imaging/bitmap.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <tuple>

#include "imaging/stretch.h"
#include "runtime/failures.h"
#include "support/system_text.h"

namespace bildgroesse {
namespace {

using Colour = std::tuple<int, int, int>;  // blue, green, red

// A 24-bit device-independent bitmap whose pixel (x, y) has the colour colour_of(x, y).
template <typename ColourOf>
void Fill24(TBitmap& bitmap, int width, int height, ColourOf colour_of) {
  // The format comes before the size, so a fresh bitmap gets its raster as 24-bit at once instead
  // of a 32-bit device raster that would need converting.
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  bitmap.SetSize(width, height);
  for (int y = 0; y < height; ++y) {
    // Rows are padded to a multiple of 4 bytes: 3 pixels take 9 bytes in a row of 12. Asking for
    // each row's start keeps the padding out of the index sums.
    std::uint8_t* row = bitmap.MutableRow(y);
    for (int x = 0; x < width; ++x) {
      const auto [b, g, r] = colour_of(x, y);
      row[3 * x] = static_cast<std::uint8_t>(b);
      row[3 * x + 1] = static_cast<std::uint8_t>(g);
      row[3 * x + 2] = static_cast<std::uint8_t>(r);
    }
  }
}

// Valid for 32-bit rasters only, since it steps 4 bytes per pixel; on a 24-bit source it would
// read the wrong bytes. The fourth byte is ignored.
Colour At32(const TBitmap& bitmap, int x, int y) {
  const std::uint8_t* p = bitmap.Row(y) + 4 * x;
  return {p[0], p[1], p[2]};
}

// The target bitmap exactly as ResizeJPEG makes it.
void StretchInto(TBitmap& target, const TBitmap& source, int width, int height) {
  // With only one side set there is no raster, so both sides must be set before the draw, which
  // does nothing without one.
  target.SetWidth(width);
  target.SetHeight(height);
  target.Canvas().StretchDraw(TRect{0, 0, width, height}, source);
}

// Column and row go into different channels, so a swapped or shifted coordinate shows up as a
// wrong colour: pixel (4, 2) is (14, 102, 200). The values fit a byte while x is at most 245 and y
// at most 155.
Colour Distinct(int x, int y) { return {10 + x, 100 + y, 200}; }

TEST(TBitmap, NewDeviceRasterIsWhiteAndAppearsWithTheSecondSide) {
  TBitmap bitmap;
  bitmap.SetWidth(3);
  EXPECT_FALSE(bitmap.HasRaster());
  bitmap.SetHeight(2);
  ASSERT_TRUE(bitmap.HasRaster());
  TBitmap sharer;
  sharer.Assign(bitmap);  // shared before anything looked at the pixels
  EXPECT_EQ(At32(sharer, 0, 0), Colour(255, 255, 255));
  EXPECT_EQ(bitmap.Image()->BitsPerPixel(), 32);
  EXPECT_TRUE(bitmap.Image()->DeviceDependent());
  EXPECT_EQ(At32(bitmap, 2, 1), Colour(255, 255, 255));

  const TBitmapImage* raster = bitmap.Image();
  bitmap.SetHeight(2);  // the same value: nothing happens
  EXPECT_EQ(bitmap.Image(), raster);
  bitmap.SetWidth(0);
  EXPECT_FALSE(bitmap.HasRaster());
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_EQ(bitmap.Height(), 2);
}

TEST(TBitmap, RefusesNegativeAndOversizedRasters) {
  TBitmap negative;
  negative.SetWidth(-5);  // no raster while the height is 0
  EXPECT_THROW(negative.SetHeight(10), EOutOfResources);
  TBitmap huge;
  huge.SetWidth(40000);
  EXPECT_THROW(huge.SetHeight(40000), EOutOfResources);  // 6.4 GB is above 2^31 - 1 bytes
  try {
    huge.SetHeight(50000);
    FAIL() << "a 8 GB raster was made";
  } catch (const EOutOfResources& failure) {
    EXPECT_EQ(failure.Message(), testing_support::SystemText("Systemressourcen erschöpft."));
  }
}

// The size rule at its edges, where a side times its bytes per pixel passes 2^30 or 2^31 and
// a 32-bit size would wrap; the same answers on every build.
TEST(RasterBytes, RefusesAboveTwoGigabytesWhateverTheSides) {
  struct Case {
    int width, height, bits;
    // Empty means refused, which differs from 0: a side of 0 is a valid size without bytes, a
    // negative side is not.
    std::optional<std::size_t> bytes;
  };
  constexpr int kMax = 2147483647;
  // The pairs sit on either side of the limit. At 24 bits, 65500 pixels make a row of 196500
  // bytes; 10928 rows give 2147352000, and one more row passes 2^31 - 1.
  const Case cases[] = {
      {16384, 16384, 32, std::size_t{1} << 30},
      {1, 536870911, 32, 2147483644},  // one 4-byte row less than 2^31 bytes
      {1, 536870912, 32, std::nullopt},
      {536870911, 1, 32, 2147483644},
      {536870912, 1, 32, std::nullopt},
      {65500, 8196, 32, 2147352000},
      {65500, 8197, 32, std::nullopt},
      {65500, 10928, 24, 2147352000},
      {65500, 10929, 24, std::nullopt},
      {715827881, 1, 24, 2147483644},
      {715827882, 1, 24, std::nullopt},  // 2^31 - 2 bytes, padded to 2^31
      {2147483644, 1, 8, 2147483644},
      {kMax, 1, 8, std::nullopt},
      {(1 << 30) - 1, 1, 32, std::nullopt},  // 2^32 - 4 bytes
      {1 << 30, 1, 32, std::nullopt},        // 2^32 bytes: 0 in 32 bits
      {1 << 30, 4, 32, std::nullopt},
      {1 << 30, kMax, 32, std::nullopt},
      {kMax, kMax, 32, std::nullopt},
      {0, kMax, 32, 0},
      {-1, 5, 32, std::nullopt},
      {5, -1, 32, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.bits);
    EXPECT_EQ(RasterBytes(c.width, c.height, c.bits), c.bytes);
  }
}

TEST(TBitmap, AssignSharesAndWritingCopies) {
  TBitmap first;
  Fill24(first, 4, 4, Distinct);
  TBitmap second;
  second.Assign(first);
  EXPECT_EQ(first.Image(), second.Image());
  EXPECT_EQ(first.RasterShareCount(), 2);

  // Asking for a writable row already separates the two rasters, before the 77 is stored, so the
  // first bitmap keeps its 10.
  second.MutableRow(0)[0] = 77;  // copy on write
  EXPECT_NE(first.Image(), second.Image());
  EXPECT_EQ(first.Row(0)[0], 10);
  EXPECT_EQ(second.Row(0)[0], 77);
  EXPECT_EQ(first.RasterShareCount(), 1);
}

TEST(TBitmap, PixelFormatConversionKeepsColours) {
  TBitmap bitmap;
  Fill24(bitmap, 5, 3, Distinct);
  bitmap.SetPixelFormat(TPixelFormat::pf32bit);
  EXPECT_EQ(bitmap.Image()->BitsPerPixel(), 32);
  EXPECT_EQ(At32(bitmap, 4, 2), Distinct(4, 2));
  EXPECT_EQ(bitmap.Image()->Pitch() % 4, 0u);
}

TEST(Stretch, MapsTargetPixelsToTheSourcePixelUnderTheirCentre) {
  // (2i + 1) * source / (2 * target): 2 -> 5 gives 0 0 1 1 1, 5 -> 2 gives 1 3.
  EXPECT_EQ(SourceIndexOf(0, 5, 2), 0);
  EXPECT_EQ(SourceIndexOf(1, 5, 2), 0);
  // The arguments are target index, target size and source size: (2 * 2 + 1) * 2 / (2 * 5) = 1,
  // the first target pixel past the source's middle.
  EXPECT_EQ(SourceIndexOf(2, 5, 2), 1);
  EXPECT_EQ(SourceIndexOf(4, 5, 2), 1);
  EXPECT_EQ(SourceIndexOf(0, 2, 5), 1);
  EXPECT_EQ(SourceIndexOf(1, 2, 5), 3);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(SourceIndexOf(i, 7, 7), i);  // same size: identity
  // No overflow for the largest sides.
  EXPECT_EQ(SourceIndexOf(65499, 65500, 65500), 65499);
  // The numerator here is 4294967293, beyond a signed 32-bit integer, and the divisor is one more,
  // so the quotient rounds down to 0.
  EXPECT_EQ(SourceIndexOf(2147483646, 2147483647, 1), 0);
}

TEST(Stretch, EnlargingRepeatsWholeRowsAndColumns) {
  TBitmap source;
  Fill24(source, 3, 2, Distinct);
  TBitmap target;
  StretchInto(target, source, 7, 5);
  std::set<Colour> source_colours, target_colours;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) source_colours.insert(Distinct(x, y));
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) {
      // Seven columns from three read source columns 0 0 1 1 1 2 2, and five rows from two read 0
      // 0 1 1 1.
      EXPECT_EQ(At32(target, x, y), Distinct(SourceIndexOf(x, 7, 3), SourceIndexOf(y, 5, 2)));
      target_colours.insert(At32(target, x, y));
    }
  }
  EXPECT_EQ(target_colours, source_colours);  // every colour kept, none invented
}

// Going from 4 to 2 reads source columns 1 and 3, so the red column 0 vanishes completely;
// averaging neighbours would leave some red in the result.
TEST(Stretch, ReducingDropsAOnePixelLine) {
  TBitmap source;
  Fill24(source, 4, 4, [](int x, int) { return x == 0 ? Colour(0, 0, 255) : Colour(255, 0, 0); });
  TBitmap target;
  StretchInto(target, source, 2, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(At32(target, x, y), Colour(255, 0, 0));
}

TEST(Stretch, PaletteSourceLandsWithExactlyItsColours) {
  TBitmap source;
  source.SetPixelFormat(TPixelFormat::pf8bit);
  source.SetSize(4, 1);
  // The pointer is dereferenced at once, so the size must be set first for a raster to exist.
  TBitmapImage& image = *source.MutableImage();
  image.Palette = {{1, 2, 3, 0}, {40, 50, 60, 0}, {200, 210, 220, 0}};
  const std::uint8_t indices[4] = {0, 1, 2, 1};
  std::copy_n(indices, 4, source.MutableRow(0));
  TBitmap target;
  StretchInto(target, source, 8, 2);
  // Palette entries hold blue, green, red like Colour. Each of the four source pixels covers two
  // target columns, and index 1 appears twice.
  const Colour expected[8] = {{1, 2, 3},       {1, 2, 3},       {40, 50, 60}, {40, 50, 60},
                              {200, 210, 220}, {200, 210, 220}, {40, 50, 60}, {40, 50, 60}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(At32(target, x, y), expected[x]);
}

TEST(Stretch, OneByOneSourceFillsTheTarget) {
  TBitmap source;
  Fill24(source, 1, 1, [](int, int) { return Colour(9, 8, 7); });
  TBitmap target;
  StretchInto(target, source, 5, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(At32(target, x, y), Colour(9, 8, 7));
}

TEST(Stretch, PixelsOutsideTheRectangleStayWhite) {
  TBitmap source;
  Fill24(source, 2, 2, Distinct);
  TBitmap target;
  target.SetSize(4, 3);
  // The right and bottom edges are exclusive: columns 1 and 2 and rows 1 and 2 are drawn, at the
  // source's own size.
  target.Canvas().StretchDraw(TRect{1, 1, 3, 3}, source);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      const bool inside = x >= 1 && x < 3 && y >= 1;
      EXPECT_EQ(At32(target, x, y), inside ? Distinct(x - 1, y - 1) : Colour(255, 255, 255));
    }
  }
}

TEST(Stretch, DrawsNothingWhenEitherBitmapHasNoRaster) {
  TBitmap empty_source;
  empty_source.SetWidth(4);  // a side, but no raster
  TBitmap target;
  target.SetSize(3, 2);
  TBitmap sharer;
  // The second holder makes any write access visible, because writing to a shared raster would
  // give the target a different image pointer.
  sharer.Assign(target);
  target.Canvas().StretchDraw(TRect{0, 0, 3, 2}, empty_source);
  EXPECT_EQ(target.Image(), sharer.Image());  // not even a private copy was taken
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(At32(target, x, y), Colour(255, 255, 255));

  TBitmap source;
  Fill24(source, 2, 2, Distinct);
  TBitmap no_raster;
  no_raster.SetWidth(5);
  // The height is still 0, so the draw has to return quietly, neither throwing nor creating a
  // raster from the rectangle's size.
  no_raster.Canvas().StretchDraw(TRect{0, 0, 5, 5}, source);
  EXPECT_FALSE(no_raster.HasRaster());
}

}  // namespace
}  // namespace bildgroesse
