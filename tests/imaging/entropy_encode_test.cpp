// The own entropy coding of progressive output against libjpeg's own (jcphuff.c): whole files
// byte for byte, over every kind of picture and layout the encoder writes, and over the limits
// of the library's coding (end-of-band runs of 32767 blocks, a full buffer of correction bits,
// coefficients too large to code).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "imaging/bitmap.h"
#include "imaging/jpeg_codec.h"
#include "runtime/failures.h"

namespace bildgroesse {
namespace {

// A fixed pseudo-random byte of a position and a channel.
std::uint8_t NoiseAt(int x, int y, int c) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^
                    static_cast<std::uint32_t>(y) * 19349663u ^
                    static_cast<std::uint32_t>(c) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<std::uint8_t>(h);
}

using Paint = std::function<std::uint8_t(int x, int y, int c)>;

struct Picture {
  const char* name;
  Paint paint;
};

const Picture kPictures[] = {
    {"photo-like",
     [](int x, int y, int c) {
       return static_cast<std::uint8_t>((x * (3 + c) + y * 2 + (x * y) / 7) % 200 +
                                        NoiseAt(x, y, c) % 24);
     }},
    {"noise", NoiseAt},
    {"flat", [](int, int, int c) { return static_cast<std::uint8_t>(60 + 50 * c); }},
    // The same step in every block: large coefficients in every block's first row and none of
    // magnitude one, so that a refinement scan gathers correction bits in a long end-of-band
    // run until the library's buffer of them is full.
    {"step edges", [](int x, int, int) { return static_cast<std::uint8_t>(x % 8 < 4 ? 0 : 255); }},
    {"noisy and flat blocks",
     [](int x, int y, int c) {
       return (x / 8 + y / 8) % 3 == 0 ? NoiseAt(x, y, c) : static_cast<std::uint8_t>(90 + c);
     }},
};

void Painted(const Paint& paint, int width, int height, TPixelFormat format, TBitmap& bitmap) {
  bitmap.SetPixelFormat(format);
  bitmap.SetSize(width, height);
  const int bytes = format == TPixelFormat::pf32bit ? 4 : 3;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap.MutableRow(y);
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < bytes; ++c) row[bytes * x + c] = paint(x, y, c % 3);
    }
  }
}

// The file, or the failure's class and text.
std::string Encode(const TBitmap& bitmap, EncodeSettings settings) {
  settings.progressive = true;
  ByteBuffer output;
  try {
    EncodeJpeg(bitmap, settings, PictureMetadata(), output);
  } catch (const Exception& failure) {
    return std::string("failure ") + failure.ClassName() + ": " + std::string(failure.Message());
  }
  return std::string(reinterpret_cast<const char*>(output.Data()), output.Size());
}

// The own coding with its record of each scan's symbols, with a record of one chunk (the
// output passes of larger scans code the blocks again), and without any, against libjpeg's.
void ExpectLibraryBytes(const TBitmap& bitmap, EncodeSettings settings, const std::string& what) {
  settings.library_entropy = true;
  const std::string library = Encode(bitmap, settings);
  settings.library_entropy = false;
  for (const int chunks : {-1, 1, 0}) {
    settings.entropy_record_chunks = chunks;
    const std::string own = Encode(bitmap, settings);
    EXPECT_TRUE(own == library) << what << ", record of " << chunks << " chunks: " << own.size()
                                << " bytes against " << library.size();
  }
}

TEST(EntropyEncode, WritesTheLibrarysBytesForEveryPictureSizeAndSetting) {
  struct Size {
    int width;
    int height;
  };
  const Size sizes[] = {{1, 1}, {2, 1}, {1, 9}, {8, 8}, {17, 9}, {61, 37}, {200, 133}};
  struct Setting {
    int quality;
    bool grayscale;
  };
  const Setting settings[] = {{90, false}, {90, true}, {1, false}, {50, true}, {100, false}};
  for (const Picture& picture : kPictures) {
    for (const Size& size : sizes) {
      TBitmap bitmap;
      Painted(picture.paint, size.width, size.height, TPixelFormat::pf24bit, bitmap);
      for (const Setting& setting : settings) {
        ExpectLibraryBytes(bitmap, {.quality = setting.quality, .grayscale = setting.grayscale},
                           std::string(picture.name) + " " + std::to_string(size.width) + "x" +
                               std::to_string(size.height) + ", quality " +
                               std::to_string(setting.quality) +
                               (setting.grayscale ? ", grey" : ""));
      }
    }
  }
}

TEST(EntropyEncode, WritesTheLibrarysBytesFromFourByteRows) {
  for (const Picture& picture : kPictures) {
    TBitmap bitmap;
    Painted(picture.paint, 45, 29, TPixelFormat::pf32bit, bitmap);
    ExpectLibraryBytes(bitmap, {}, picture.name);
  }
}

// A scan of more symbols than a chunk of the record holds, beside smaller ones.
TEST(EntropyEncode, WritesTheLibrarysBytesWhereAScanPassesItsRecord) {
  TBitmap bitmap;
  Painted(NoiseAt, 800, 600, TPixelFormat::pf24bit, bitmap);
  ExpectLibraryBytes(bitmap, {}, "noise");
}

// More than 32767 blocks of luminance without a nonzero coefficient after the DC: every AC
// scan's end-of-band run reaches the library's limit and is written before it goes on. In
// grey the whole picture is one component.
TEST(EntropyEncode, WritesEndOfBandRunsPastTheirLimitAsTheLibrary) {
  for (const Picture& picture : {kPictures[2], kPictures[3]}) {
    TBitmap bitmap;
    Painted(picture.paint, 1600, 1400, TPixelFormat::pf24bit, bitmap);
    ExpectLibraryBytes(bitmap, {}, picture.name);
    ExpectLibraryBytes(bitmap, {.grayscale = true}, std::string(picture.name) + ", grey");
  }
}

}  // namespace
}  // namespace bildgroesse
