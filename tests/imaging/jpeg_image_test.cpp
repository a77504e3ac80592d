/*
 * Drives a JPEG image object through loading, decoding, assigning and saving, with small files
 * written to a temporary directory. A load takes the size and the progressive setting from the
 * header; pixels are decoded when a bitmap is assigned from the image, and that raster is then
 * held and shared. Assigning a bitmap to the image drops the compressed bytes, and the next save
 * or request for them encodes anew, with the settings left by the last load. Failures are
 * therefore expected at different steps: bad headers at the load, bad bodies at the assignment to
 * a bitmap, impossible sizes at the save.
 */
#include "imaging/jpeg_image.h"

#include <jerror.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "runtime/failures.h"
#include "support/jpeg_maker.h"
#include "support/system_text.h"
#include "support/temp_dir.h"

namespace bildgroesse {
namespace {

using namespace testing_support;

// The JPEG standard's example tables (Annex K), in natural order, and the zigzag order in
// which DQT segments store them.
// clang-format off
constexpr int kLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr int kChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// clang-format on
constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// A table scaled for quality 90 (scale factor 20 percent), limited to baseline values.
std::string Quality90Table(const int (&table)[64]) {
  // The loop counter runs in stored order and kZigzag turns it into an index of the natural-order
  // table, so the result compares directly with a DQT payload.
  std::string zigzag;
  for (int i = 0; i < 64; ++i) {
    // Adding 50 before the integer division rounds to nearest: 16 gives 370 / 100 = 3, and 99
    // gives 2030 / 100 = 20. The largest entry, 121, gives 24, so the limits on the next line do
    // not bite for these two tables.
    int value = (table[kZigzag[i]] * 20 + 50) / 100;
    value = value < 1 ? 1 : value > 255 ? 255 : value;
    zigzag += static_cast<char>(value);
  }
  return zigzag;
}

// GoogleTest builds a new fixture for each test, so the directory member is new each time. Put
// returns the full path of what it wrote, which lets a test create a file and load it in one
// expression.
class JPEGImageTest : public testing::Test {
 protected:
  std::string Put(const std::string& name, const std::string& bytes) {
    dir_.Write(name, bytes);
    return dir_.PathOf(name);
  }
  TempDir dir_;
};

TEST_F(JPEGImageTest, LoadReadsTheHeaderOnly) {
  TJPEGImage image;
  image.LoadFromFile(Put("a.jpg", MakeJpeg({.width = 40, .height = 24})));
  EXPECT_EQ(image.Width(), 40);
  EXPECT_EQ(image.Height(), 24);
  EXPECT_FALSE(image.HasBitmap());
  EXPECT_FALSE(image.Settings().ProgressiveEncoding);

  // The same object is loaded again on purpose: the setting must go on with a progressive file and
  // off again with a baseline one, so a load that only ever switched it on would fail here.
  image.LoadFromFile(Put("p.jpg", MakeJpeg({.width = 8, .height = 8, .progressive = true})));
  EXPECT_TRUE(image.Settings().ProgressiveEncoding);
  image.LoadFromFile(Put("b.jpg", MakeJpeg({})));
  EXPECT_FALSE(image.Settings().ProgressiveEncoding);
}

TEST_F(JPEGImageTest, EmptyFileIsZeroByZeroAndFailsToDecode) {
  TJPEGImage image;
  // Set to true beforehand, because with a value of false a load that reset the setting would go
  // unnoticed.
  image.Settings().ProgressiveEncoding = true;
  image.LoadFromFile(Put("e.jpg", ""));
  EXPECT_EQ(image.Width(), 0);
  EXPECT_EQ(image.Height(), 0);
  EXPECT_TRUE(image.Settings().ProgressiveEncoding);  // kept: nothing was parsed
  TBitmap bitmap;
  EXPECT_THROW(bitmap.Assign(image), EJPEG);
}

TEST_F(JPEGImageTest, LoadFailuresCarryTheirClassAndText) {
  TJPEGImage image;
  try {
    image.LoadFromFile(dir_.PathOf("missing.jpg"));
    FAIL();
  } catch (const EFOpenError& failure) {
    EXPECT_EQ(failure.Message(),
              "Datei " + dir_.PathOf("missing.jpg") + SystemText(" kann nicht geöffnet werden"));
  }
  // A directory exists under this name, unlike the missing file above, but it must be refused with
  // the same exception class.
  std::filesystem::create_directory(dir_.PathOf("folder.jpg"));
  EXPECT_THROW(image.LoadFromFile(dir_.PathOf("folder.jpg")), EFOpenError);

  try {
    image.LoadFromFile(Put("png.jpg", PngStart()));
    FAIL();
  } catch (const EJPEG& failure) {
    EXPECT_EQ(failure.Message(), JpegFailureText(JERR_NO_SOI));
  }
  // Cut right before the first scan: the bytes end after the frame header, before any scan.
  const std::string good = MakeJpeg({});
  // Zero can stand for "not found" because offset 0 belongs to the start-of-image marker. The
  // check in the loop keeps the first scan, and the assertion after it stops the test if there was
  // none.
  std::size_t sos = 0;
  for (const Segment& segment : ParseSegments(good)) {
    if (segment.marker == 0xDA && sos == 0) sos = segment.offset;
  }
  ASSERT_GT(sos, 0u);
  // A good load comes first so that the object has a width to lose; otherwise the final check for
  // 0 would also pass on an object that was never filled.
  image.LoadFromFile(Put("good.jpg", good));
  try {
    image.LoadFromFile(Put("cut.jpg", CutAt(good, sos)));
    FAIL();
  } catch (const EJPEG& failure) {
    EXPECT_EQ(failure.Message(), JpegFailureText(JERR_SOF_NO_SOS));
  }
  EXPECT_EQ(image.Width(), 0);  // a fresh holder after a failed load
}

TEST_F(JPEGImageTest, TruncatedScanDataLoadsAndDecodes) {
  const std::string good = MakeJpeg({.width = 64, .height = 64});
  TJPEGImage image;
  // The cut removes the end marker and the data before it. Neither the load nor the decode may
  // throw, and the bitmap keeps the full size given by the header.
  image.LoadFromFile(Put("t.jpg", CutAt(good, good.size() - 100)));
  TBitmap bitmap;
  bitmap.Assign(image);
  EXPECT_EQ(bitmap.Width(), 64);
  EXPECT_EQ(bitmap.Height(), 64);
}

TEST_F(JPEGImageTest, ColourDecodesToBlueGreenRedRowsLikeLibjpeg) {
  const std::string bytes = MakeJpeg({.width = 37, .height = 21});
  TJPEGImage image;
  image.LoadFromFile(Put("c.jpg", bytes));
  TBitmap bitmap;
  bitmap.Assign(image);
  ASSERT_EQ(bitmap.Image()->BitsPerPixel(), 24);
  EXPECT_EQ(bitmap.RasterShareCount(), 2);  // shared with the image object, not copied
  const Decoded oracle = DecodeJpegForTest(bytes);
  for (int y = 0; y < 21; ++y) {
    for (int x = 0; x < 37; ++x) {
      // Bitmap rows hold blue first, while the reference decoder gives red first, hence the
      // crossed indices 0 and 2 below. Each row is fetched through Row, so the test does not
      // depend on how 37 * 3 = 111 bytes are padded.
      const std::uint8_t* p = bitmap.Row(y) + 3 * x;
      const Pixel expected = oracle.At(x, y);
      ASSERT_EQ(p[0], expected[2]);
      ASSERT_EQ(p[1], expected[1]);
      ASSERT_EQ(p[2], expected[0]);
    }
  }
  // A second request does not decode again.
  const TBitmapImage* raster = bitmap.Image();
  // The first bitmap still holds its raster here, so a new raster could not land at the same
  // address; equal pointers therefore prove sharing.
  TBitmap again;
  again.Assign(image);
  EXPECT_EQ(again.Image(), raster);
}

TEST_F(JPEGImageTest, GrayscaleDecodesToEightBitsWith236Grays) {
  TJPEGImage image;
  image.LoadFromFile(
      Put("g.jpg", MakeJpeg({.width = 20, .height = 20, .components = 1, .pixel = [](int x, int) {
                               // The brightest column is 19 * 12 = 228, so the ramp fits a byte
                               // without wrapping.
                               return Pixel{static_cast<std::uint8_t>(x * 12)};
                             }})));
  TBitmap bitmap;
  bitmap.Assign(image);
  const TBitmapImage& raster = *bitmap.Image();
  ASSERT_EQ(raster.BitsPerPixel(), 8);
  ASSERT_EQ(raster.Palette.size(), 236u);
  EXPECT_EQ(raster.Palette.front().red, 0);
  EXPECT_EQ(raster.Palette.back().red, 255);
  for (const TRGBQuad& entry : raster.Palette) {
    EXPECT_EQ(entry.red, entry.green);
    EXPECT_EQ(entry.green, entry.blue);
  }
}

// The pixel format a screen of 8 bits or fewer gives: palette indices into the library's colour
// map of at most 236 colours, and the picture through them.
TEST_F(JPEGImageTest, ColourDecodesToEightBitsWithItsPaletteInThe8BitPixelFormat) {
  TJPEGImage image;
  // Chosen before the load, so the test also relies on loading to leave this setting alone.
  image.Settings().PixelFormat = TJPEGPixelFormat::jf8Bit;
  image.LoadFromFile(Put("c.jpg", MakeJpeg({.width = 32, .height = 16, .pixel = [](int x, int) {
                                              return x < 16 ? Pixel{255, 0, 0} : Pixel{0, 0, 255};
                                            }})));
  TBitmap bitmap;
  bitmap.Assign(image);
  const TBitmapImage& raster = *bitmap.Image();
  ASSERT_EQ(raster.BitsPerPixel(), 8);
  ASSERT_GT(raster.Palette.size(), 1u);
  ASSERT_LE(raster.Palette.size(), 236u);
  // Columns 2 and 29 lie far from the colour edge at 16, where lossy coding may blend the halves.
  // The bounds are loose because the palette only approximates the colours, and at() throws if an
  // index lies outside it.
  const TRGBQuad& red = raster.Palette.at(bitmap.Row(8)[2]);
  const TRGBQuad& blue = raster.Palette.at(bitmap.Row(8)[29]);
  EXPECT_GE(red.red, 200);
  EXPECT_LE(red.blue, 60);
  EXPECT_GE(blue.blue, 200);
  EXPECT_LE(blue.red, 60);
}

TEST_F(JPEGImageTest, FourComponentFilesBecomeColour) {
  // Pure red, stored plain and stored inverted behind an Adobe marker.
  const Pixel plain_red{0, 255, 255, 0};
  // Each value is 255 minus its plain counterpart. Both files must decode to the same red, so the
  // decoder has to take the Adobe marker into account.
  const Pixel inverted_red{255, 0, 0, 255};
  for (const bool adobe : {false, true}) {
    SCOPED_TRACE(adobe ? "Adobe" : "plain");
    const Pixel stored = adobe ? inverted_red : plain_red;
    TJPEGImage image;
    image.LoadFromFile(Put("k.jpg", MakeJpeg({.width = 16,
                                              .height = 16,
                                              .components = 4,
                                              .adobe_marker = adobe,
                                              .pixel = [&](int, int) { return stored; }})));
    TBitmap bitmap;
    bitmap.Assign(image);
    ASSERT_EQ(bitmap.Image()->BitsPerPixel(), 24);
    const std::uint8_t* p = bitmap.Row(8) + 3 * 8;
    EXPECT_LE(p[0], 8);    // blue
    EXPECT_LE(p[1], 8);    // green
    EXPECT_GE(p[2], 247);  // red
  }
}

// A fifth component added to the frame of a four-component file. No scan carries it (a scan
// holds at most four components), which the decoder does not mind.
std::string WithFifthComponent(const std::string& bytes) {
  // Anything but a baseline frame (0xC0) is returned unchanged, since the marker written below is
  // fixed.
  const Segment s = FrameSegment(bytes);
  if (s.marker != 0xC0) return bytes;
  std::string frame = s.payload;
  // Byte 5 of a frame payload is the component count, after one byte of precision and two each for
  // height and width. The three bytes appended next are the component's id 5, its 1x1 sampling and
  // quantization table 0; the explicit length keeps the final zero byte.
  frame[5] = 5;
  frame += std::string("\x05\x11\x00", 3);
  // The length field counts its own two bytes: 6 + 5 * 3 = 21 bytes of payload give 23. Its high
  // byte is fixed at zero, which holds for a frame this short.
  const std::string frame_segment =
      std::string("\xFF\xC0\x00", 3) + static_cast<char>(frame.size() + 2) + frame;
  // The tail starts after the old segment: two marker bytes, two length bytes and the old payload.
  // The size must come from s.payload, as frame has already grown.
  return bytes.substr(0, s.offset) + frame_segment + bytes.substr(s.offset + 4 + s.payload.size());
}

TEST_F(JPEGImageTest, MoreComponentsThanARowHoldsAreRefused) {
  TJPEGImage image;
  // The load must succeed, since the header can be read; the refusal belongs to the decode.
  image.LoadFromFile(
      Put("five.jpg", WithFifthComponent(MakeJpeg({.width = 64, .height = 64, .components = 4}))));
  EXPECT_EQ(image.Width(), 64);
  TBitmap bitmap;
  try {
    bitmap.Assign(image);
    FAIL() << "decoded five components";
  } catch (const EJPEG& failure) {
    EXPECT_EQ(failure.Message(), JpegFailureText(JERR_CONVERSION_NOTIMPL));
  }
}

TEST_F(JPEGImageTest, SavingAnUntouchedLoadCopiesTheBytes) {
  // The comment segment tells a copy from a new encoding, which would not carry it over.
  const std::string bytes = MakeJpeg({.markers = {{0xFE, "a comment"}}});
  TJPEGImage image;
  image.LoadFromFile(Put("a.jpg", bytes));
  image.SaveToFile(dir_.PathOf("copy.jpg"));
  EXPECT_EQ(dir_.Read("copy.jpg"), bytes);
}

TEST_F(JPEGImageTest, EncodingWritesBaselineJfifAtQuality90AndNothingOfTheInput) {
  TJPEGImage image;
  image.LoadFromFile(Put("a.jpg", MakeJpeg({.width = 24,
                                            .height = 16,
                                            .markers = {{0xE1, std::string("Exif\0\0II*\0", 10)},
                                                        {0xFE, "comment"}}})));
  TBitmap bitmap;
  bitmap.Assign(image);
  image.Assign(bitmap);
  EXPECT_EQ(image.Data().Data.Size(), 0u);  // assigned: no compressed bytes
  dir_.Write("out.jpg", "old content that must go");
  image.SaveToFile(dir_.PathOf("out.jpg"));

  const std::vector<Segment> segments = ParseSegments(dir_.Read("out.jpg"));
  std::vector<int> markers;
  std::map<int, std::string> tables;
  for (const Segment& s : segments) {
    markers.push_back(s.marker);
    if (s.marker == 0xDB) {
      // One DQT segment may hold several tables, each taking 65 bytes here: a byte whose low four
      // bits are the table number, then 64 values in zigzag order.
      for (std::size_t at = 0; at + 65 <= s.payload.size(); at += 65) {
        tables[s.payload[at] & 0x0F] = s.payload.substr(at + 1, 64);
      }
    }
  }
  // The exact list also proves that the input's Exif (0xE1) and comment (0xFE) segments are gone.
  EXPECT_EQ(markers,
            (std::vector<int>{0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9}));
  // JFIF 1.01, density unit 0, densities 1 and 1, no thumbnail.
  EXPECT_EQ(segments[1].payload, std::string("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14));
  // Frame: 8 bits, 16 x 24, three components, 2x2 luminance and 1x1 chrominance.
  EXPECT_EQ(segments[4].payload,
            std::string("\x08\x00\x10\x00\x18\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 15));
  EXPECT_EQ(tables[0], Quality90Table(kLuminance));
  EXPECT_EQ(tables[1], Quality90Table(kChrominance));
  // Saving again writes the same bytes without encoding anew.
  const std::string first = dir_.Read("out.jpg");
  image.SaveToFile(dir_.PathOf("again.jpg"));
  EXPECT_EQ(dir_.Read("again.jpg"), first);
}

TEST_F(JPEGImageTest, ThirtyTwoBitRowsEncodeLikeTheirTwentyFourBitCopy) {
  // The encoder reads 32-bit rows directly; the result must be what a 24-bit copy gives.
  TBitmap wide;
  wide.SetSize(37, 29);  // device format: 32 bits
  for (int y = 0; y < 29; ++y) {
    std::uint8_t* row = wide.MutableRow(y);
    // The loop covers all four bytes of each pixel, so the fourth holds varying values too and
    // would change the output if the encoder let it into the colours.
    for (int x = 0; x < 37 * 4; ++x) row[x] = static_cast<std::uint8_t>(x * 7 + y * 13);
  }
  TBitmap narrow;
  narrow.Assign(wide);
  narrow.SetPixelFormat(TPixelFormat::pf24bit);
  ASSERT_EQ(narrow.Image()->BitsPerPixel(), 24);
  TJPEGImage from_wide, from_narrow;
  from_wide.Assign(wide);
  from_narrow.Assign(narrow);
  const ByteBuffer& a = from_wide.CompressedBytes();
  const ByteBuffer& b = from_narrow.CompressedBytes();
  ASSERT_GT(a.Size(), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.Data()), a.Size()),
            std::string(reinterpret_cast<const char*>(b.Data()), b.Size()));
}

TEST_F(JPEGImageTest, ProgressiveInputGivesProgressiveOutput) {
  TJPEGImage image;
  // The image object outlives each call, so the progressive setting has to survive the assignment
  // of the bitmap and then be replaced by the next load. Running the progressive file first makes
  // a setting that sticks visible in the second result.
  auto sof_of_resaved = [&](const std::string& input) {
    image.LoadFromFile(Put("in.jpg", input));
    TBitmap bitmap;
    bitmap.Assign(image);
    image.Assign(bitmap);
    image.SaveToFile(dir_.PathOf("out.jpg"));
    return SofMarker(dir_.Read("out.jpg"));
  };
  EXPECT_EQ(sof_of_resaved(MakeJpeg({.progressive = true})), 0xC2);
  EXPECT_EQ(sof_of_resaved(MakeJpeg({})), 0xC0);
}

TEST_F(JPEGImageTest, BitmapWithoutRasterSavesAnEmptyFile) {
  TJPEGImage image;
  image.LoadFromFile(Put("a.jpg", MakeJpeg({})));
  TBitmap empty;
  // With no width there is nothing to encode: the save must write no bytes and not throw, while
  // the image still reports the height of 7.
  empty.SetWidth(0);
  empty.SetHeight(7);
  image.Assign(empty);
  image.SaveToFile(dir_.PathOf("out.jpg"));
  EXPECT_EQ(dir_.Read("out.jpg"), "");
  EXPECT_EQ(image.Height(), 7);
}

TEST_F(JPEGImageTest, TooWideForJpegFailsAndLeavesAnEmptyFile) {
  TBitmap wide;
  // One more than libjpeg's limit of 65500 pixels a side. The assignment is accepted, and the
  // failure appears when the save has to encode.
  wide.SetSize(65501, 1);
  TJPEGImage image;
  image.Assign(wide);
  EXPECT_THROW(image.SaveToFile(dir_.PathOf("wide.jpg")), EJPEG);
  EXPECT_EQ(dir_.Read("wide.jpg"), "");
}

TEST_F(JPEGImageTest, SaveFailures) {
  TJPEGImage image;
  image.LoadFromFile(Put("a.jpg", MakeJpeg({})));
  try {
    image.SaveToFile(dir_.PathOf("no/such/dir.jpg"));
    FAIL();
  } catch (const EFCreateError& failure) {
    EXPECT_EQ(failure.Message(),
              "Datei " + dir_.PathOf("no/such/dir.jpg") + " kann nicht erstellt werden");
  }
}

TEST_F(JPEGImageTest, SizeCannotBeSetDirectly) {
  TJPEGImage image;
  try {
    // An image's size follows from what was loaded or assigned, so both setters must throw.
    image.SetWidth(5);
    FAIL();
  } catch (const EInvalidGraphicOperation& failure) {
    EXPECT_EQ(failure.Message(),
              SystemText("Die Größe einer JPEG-Grafik kann nicht verändert werden"));
  }
  EXPECT_THROW(image.SetHeight(5), EInvalidGraphicOperation);
}

TEST_F(JPEGImageTest, DecodeFailureInTheBodyIsAJpegFailure) {
  // A real file whose header reads fine and whose scan uses an undefined Huffman table.
  TJPEGImage image;
  image.LoadFromFile(std::string(BG_FIXTURES) + "/corrupt_decode_fatal.jpg");
  TBitmap bitmap;
  EXPECT_THROW(bitmap.Assign(image), EJPEG);
  // HasBitmap thus says only that a raster is held, not that its decode succeeded.
  EXPECT_TRUE(image.HasBitmap());  // the partly filled bitmap stays held
}

}  // namespace
}  // namespace bildgroesse
