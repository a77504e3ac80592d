// The tool's own float DCTs: the rounding they must give, their two forms against each other,
// and whole files against libjpeg-turbo's x86 SIMD code, whose bytes they stand for: encoded
// files byte for byte, decoded pixels for every layout of the full decode.
#include "imaging/float_dct.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/jpeg_codec.h"
#include "support/environment.h"
#include "support/jpeg_maker.h"

namespace bildgroesse {
namespace {

using namespace testing_support;

using InverseForm = void (*)(const std::int16_t*, const float*, std::uint8_t* const*, std::size_t);
using ForwardForm = void (*)(const std::uint8_t* const*, std::size_t, const float*, std::int16_t*);
constexpr InverseForm kInverseForms[] = {InverseDctBlock, InverseDctBlockPortable};
constexpr ForwardForm kForwardForms[] = {ForwardDctQuantize, ForwardDctQuantizePortable};

using Block = std::array<std::uint8_t, 64>;

Block Inverse(InverseForm form, const std::array<std::int16_t, 64>& coefficients,
              const std::array<float, 64>& multipliers) {
  Block samples{};
  std::uint8_t* rows[8];
  for (int r = 0; r < 8; ++r) rows[r] = samples.data() + 8 * r;
  form(coefficients.data(), multipliers.data(), rows, 0);
  return samples;
}

std::array<std::int16_t, 64> Forward(ForwardForm form, const Block& samples,
                                     const std::array<float, 64>& divisors) {
  std::array<std::int16_t, 64> coefficients{};
  const std::uint8_t* rows[8];
  for (int r = 0; r < 8; ++r) rows[r] = samples.data() + 8 * r;
  form(rows, 0, divisors.data(), coefficients.data());
  return coefficients;
}

// The SIMD code rounds halves to even, where the library's C code rounds them up, and saturates
// its words; the portable form must do the same.
TEST(FloatDct, RoundsHalvesToEvenAndSaturatesAsTheSimdCode) {
  struct Case {
    std::uint8_t flat_sample;
    float dc_divisor;
    std::int16_t dc;
  };
  // A flat block's DC term is 64 * (sample - 128), exactly; its AC terms are 0.
  const Case cases[] = {
      {129, 1.0f / 128, 0},  {131, 1.0f / 128, 2},  {133, 1.0f / 128, 2},
      {127, 1.0f / 128, 0},  {125, 1.0f / 128, -2}, {128, 1.0f / 128, 0},
      {255, 1024.0f, 32767}, {0, 1024.0f, -32768},  {200, 1.0f / 8, 576},
  };
  for (ForwardForm form : kForwardForms) {
    for (const Case& c : cases) {
      Block samples;
      samples.fill(c.flat_sample);
      std::array<float, 64> divisors;
      divisors.fill(1.0f);
      divisors[0] = c.dc_divisor;
      const std::array<std::int16_t, 64> coefficients = Forward(form, samples, divisors);
      EXPECT_EQ(coefficients[0], c.dc) << int{c.flat_sample} << " / " << c.dc_divisor;
      for (int i = 1; i < 64; ++i) ASSERT_EQ(coefficients[i], 0);
    }
  }
  struct DcOnly {
    std::int16_t dc;
    float multiplier;
    std::uint8_t sample;
  };
  // A block with only a DC term gives dc * multiplier / 8 in every sample, rounded to even; far
  // beyond the range its low 16 bits are what counts, as in the SIMD code's words.
  const DcOnly dc_only[] = {{1, 4.0f, 128},   {3, 4.0f, 130},  {5, 4.0f, 130},     {-3, 4.0f, 126},
                            {200, 8.0f, 255}, {-200, 8.0f, 0}, {21847, 24.0f, 133}};
  for (InverseForm form : kInverseForms) {
    for (const DcOnly& c : dc_only) {
      std::array<std::int16_t, 64> coefficients{};
      coefficients[0] = c.dc;
      std::array<float, 64> multipliers;
      multipliers.fill(1.0f);
      multipliers[0] = c.multiplier;
      const Block samples = Inverse(form, coefficients, multipliers);
      for (std::uint8_t s : samples)
        ASSERT_EQ(int{s}, int{c.sample}) << c.dc << " * " << c.multiplier;
    }
  }
}

// Random tables and blocks, sparse and dense, with the extremes of the coefficients, samples and
// tables: both forms give the same bits (on a processor without SSE2 they are one function).
TEST(FloatDct, PortableFormGivesTheBitsOfTheSse2Form) {
  std::mt19937 random(27);
  auto table = [&](int kind) {
    std::array<std::uint16_t, 64> quant;
    for (std::uint16_t& q : quant) {
      switch (kind % 4) {
        case 0:
          q = 1;
          break;
        case 1:
          q = static_cast<std::uint16_t>(1 + random() % 255);
          break;
        case 2:
          q = 255;
          break;
        default:
          q = static_cast<std::uint16_t>(1 + random() % 65535);
          break;
      }
    }
    return quant;
  };
  for (int round = 0; round < 4000; ++round) {
    const std::array<std::uint16_t, 64> quant = table(round);
    std::array<float, 64> multipliers, divisors;
    InverseDctMultipliers(quant.data(), multipliers.data());
    ForwardDctDivisors(quant.data(), divisors.data());

    std::array<std::int16_t, 64> coefficients{};
    const int kind = round % 5;
    for (int i = 0; i < 64; ++i) {
      const bool keep = kind == 0 || (kind == 1 && random() % 8 == 0) ||
                        (kind == 2 && i % 8 == static_cast<int>(round / 5 % 8)) ||
                        (kind == 3 && i / 8 == static_cast<int>(round / 5 % 8)) || i == 0;
      if (!keep) continue;
      coefficients[i] = kind == 4
                            ? static_cast<std::int16_t>(random() % 2 ? 32767 : -32768)
                            : static_cast<std::int16_t>(static_cast<int>(random() % 2048) - 1024);
    }
    ASSERT_EQ(Inverse(InverseDctBlock, coefficients, multipliers),
              Inverse(InverseDctBlockPortable, coefficients, multipliers))
        << "round " << round;

    Block samples;
    for (int i = 0; i < 64; ++i) {
      switch (round % 4) {
        case 0:
          samples[i] = static_cast<std::uint8_t>(random());
          break;
        case 1:
          samples[i] = (i / 8 + i) % 2 ? 255 : 0;
          break;
        case 2:
          samples[i] = static_cast<std::uint8_t>(random() % 2 ? 255 : 0);
          break;
        default:
          samples[i] = static_cast<std::uint8_t>(round % 256);
          break;
      }
    }
    ASSERT_EQ(Forward(ForwardDctQuantize, samples, divisors),
              Forward(ForwardDctQuantizePortable, samples, divisors))
        << "round " << round;
  }
}

// libjpeg-turbo has SIMD float code on x86 only, and takes its C code when told so.
bool LibraryRunsItsSimdCode() {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
  for (const char* variable : {"JSIMD_FORCENONE", "JSIMD_FORCEMMX", "JSIMD_FORCE3DNOW",
                               "JSIMD_FORCESSE", "JSIMD_FORCESSE2", "JSIMD_FORCEAVX2"}) {
    if (std::getenv(variable) != nullptr) return false;
  }
  return true;
#else
  return false;
#endif
}

std::uint8_t Channel(int x, int y, int c) {
  return static_cast<std::uint8_t>((x * 37 + y * 101 + c * 53 + (x * y) % 29) % 256);
}

// Smooth shapes with some noise, as in a photo (values rarely at the ends, where clamping would
// hide a difference in the rounding), and blocks of grey 132.5 on average, whose luminance at
// quality 90 is a DC term alone that rounds a half (4.5 above 128): the library's C code rounds
// it up, its SIMD code to even.
Pixel PhotoPixel(int x, int y) {
  Pixel p{};
  for (int c = 0; c < 3; ++c) {
    p[c] = (x / 8 + y / 8) % 3 == 0
               ? static_cast<std::uint8_t>(132 + (x + y) % 2)
               : static_cast<std::uint8_t>(128 + 50 * std::sin(x / (4.0 + c) + y / 9.0) +
                                           30 * std::cos(y / (3.0 + c)) + NoisyPixel(x, y)[c] % 17 -
                                           8);
  }
  p[3] = p[0];
  return p;
}

struct Picture {
  const char* name;
  std::function<std::array<std::uint8_t, 3>(int x, int y)> bgr;
};

const std::vector<Picture>& Pictures() {
  static const std::vector<Picture> pictures = {
      {"photo",
       [](int x, int y) -> std::array<std::uint8_t, 3> {
         const Pixel p = PhotoPixel(x, y);
         return {p[2], p[1], p[0]};
       }},
      {"noise",
       [](int x, int y) {
         return std::array<std::uint8_t, 3>{Channel(x, y, 0), Channel(x, y, 1), Channel(x, y, 2)};
       }},
      {"black and white checkerboard",
       [](int x, int y) -> std::array<std::uint8_t, 3> {
         const std::uint8_t v = (x + y) % 2 ? 255 : 0;
         return {v, v, v};
       }},
      {"saturated colour stripes",
       [](int x, int) -> std::array<std::uint8_t, 3> {
         const int s = x / 3 % 6;
         return {std::uint8_t(s & 1 ? 255 : 0), std::uint8_t(s & 2 ? 255 : 0),
                 std::uint8_t(s & 4 ? 255 : 0)};
       }},
      {"flat white",
       [](int, int) {
         return std::array<std::uint8_t, 3>{255, 255, 255};
       }},
      {"flat black",
       [](int, int) {
         return std::array<std::uint8_t, 3>{0, 0, 0};
       }},
      {"gradient",
       [](int x, int y) -> std::array<std::uint8_t, 3> {
         return {std::uint8_t(x * 4), std::uint8_t(y * 6), std::uint8_t((x + y) * 2)};
       }},
      {"noisy and flat blocks",
       [](int x, int y) -> std::array<std::uint8_t, 3> {
         if ((x / 8 + y / 8) % 2 == 0) return {90, 140, 200};
         return {Channel(x, y, 2), Channel(x, y, 0), Channel(x, y, 1)};
       }},
  };
  return pictures;
}

void Paint(const Picture& picture, int width, int height, TBitmap& bitmap) {
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  bitmap.SetSize(width, height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap.MutableRow(y);
    for (int x = 0; x < width; ++x) {
      const std::array<std::uint8_t, 3> bgr = picture.bgr(x, y);
      for (int c = 0; c < 3; ++c) row[3 * x + c] = bgr[c];
    }
  }
}

std::string Encode(const TBitmap& bitmap, EncodeSettings settings, bool library_dct) {
  settings.library_dct = library_dct;
  ByteBuffer output;
  EncodeJpeg(bitmap, settings, PictureMetadata(), output);
  return std::string(reinterpret_cast<const char*>(output.Data()), output.Size());
}

// The raster (and the palette, when there is one) of the full decode.
std::string Decode(const std::string& file, DecodeSettings settings, bool library_dct) {
  settings.library_dct = library_dct;
  TBitmap bitmap;
  DecodeJpeg(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), settings, bitmap);
  const TBitmapImage& image = *bitmap.Image();
  const std::size_t row_bytes = static_cast<std::size_t>(image.Width()) * image.BitsPerPixel() / 8;
  std::string pixels;
  for (int y = 0; y < image.Height(); ++y) {
    pixels.append(reinterpret_cast<const char*>(image.RowStart(y)), row_bytes);
  }
  for (const TRGBQuad& entry : image.Palette) {
    pixels += static_cast<char>(entry.red);
    pixels += static_cast<char>(entry.green);
    pixels += static_cast<char>(entry.blue);
  }
  return pixels;
}

TEST(FloatDct, EncodesTheBytesOfTheLibrarysSimdCode) {
  if (!LibraryRunsItsSimdCode()) GTEST_SKIP() << "libjpeg has no SIMD float code here";
  const EncodeSettings kinds[] = {{90, false, false}, {90, false, true},   {90, true, false},
                                  {90, true, true},   {100, false, false}, {30, false, true}};
  for (const Picture& picture : Pictures()) {
    TBitmap bitmap;
    Paint(picture, 61, 37, bitmap);
    for (const EncodeSettings& settings : kinds) {
      EXPECT_TRUE(Encode(bitmap, settings, false) == Encode(bitmap, settings, true))
          << picture.name << ", quality " << settings.quality
          << (settings.progressive ? ", progressive" : "") << (settings.grayscale ? ", grey" : "");
    }
  }
}

struct DecodeCase {
  const char* name;
  JpegRequest request;
  DecodeSettings settings;
  double cut = 1.0;  // the part of the file kept
};

std::vector<DecodeCase> DecodeCases() {
  auto photo = [](JpegRequest r) {
    r.width = 45;
    r.height = 35;
    if (!r.pixel) r.pixel = PhotoPixel;
    if (r.quality == JpegRequest().quality) r.quality = 90;  // the tool's: PhotoPixel rounds halves
    return r;
  };
  return {
      {"grey", photo({.components = 1}), {}},
      {"YCbCr 4:2:0", photo({}), {}},
      {"YCbCr 4:2:2", photo({.sampling = {{2, 1}, {1, 1}, {1, 1}}}), {}},
      {"YCbCr 4:4:4", photo({.sampling = {{1, 1}, {1, 1}, {1, 1}}}), {}},
      {"YCbCr 4:4:0", photo({.sampling = {{1, 2}, {1, 1}, {1, 1}}}), {}},
      {"RGB", photo({.sampling = {{1, 1}, {1, 1}, {1, 1}}, .rgb_colour_space = true}), {}},
      {"CMYK", photo({.components = 4, .adobe_marker = true}), {}},
      {"progressive", photo({.progressive = true}), {}},
      {"progressive, cut short, smoothed", photo({.progressive = true}), {}, 0.45},
      {"progressive, cut short, not smoothed",
       photo({.progressive = true}),
       {.smoothing = false},
       0.45},
      {"8 bits (two-pass colour quantization)", photo({}), {.eight_bit = true}},
      {"grey output", photo({}), {.grayscale = true}},
      {"half size: luma scaled, chroma at full size", photo({}), {.scale = 1}},
      {"low quality", photo({.quality = 20}), {}},
      {"noise", photo({.pixel = NoisyPixel}), {}},
  };
}

TEST(FloatDct, DecodesThePixelsOfTheLibrarysSimdCode) {
  if (!LibraryRunsItsSimdCode()) GTEST_SKIP() << "libjpeg has no SIMD float code here";
  for (const DecodeCase& c : DecodeCases()) {
    std::string file = MakeJpeg(c.request);
    if (c.cut < 1.0) file = CutAt(file, static_cast<std::size_t>(file.size() * c.cut));
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Decode(file, c.settings, false) == Decode(file, c.settings, true));
  }
}

// Told to take its C code (a choice Debian's build makes once per thread), the library decodes
// and encodes other bytes than its SIMD code; the tool's own routines still give the SIMD code's.
TEST(FloatDct, GivesTheSimdBytesWhereTheLibraryTakesItsCCode) {
  if (!LibraryRunsItsSimdCode()) GTEST_SKIP() << "libjpeg has no SIMD float code here";
  const std::string file =
      MakeJpeg({.width = 64, .height = 48, .quality = 90, .pixel = PhotoPixel});
  TBitmap bitmap;
  Paint(Pictures()[0], 64, 48, bitmap);
  const std::string simd_decode = Decode(file, {}, true);
  const std::string simd_encode = Encode(bitmap, {}, true);

  std::string c_decode, c_encode, own_decode, own_encode;
  SetEnvironment("JSIMD_FORCENONE", "1");
  std::thread([&] {
    c_decode = Decode(file, {}, true);
    c_encode = Encode(bitmap, {}, true);
    own_decode = Decode(file, {}, false);
    own_encode = Encode(bitmap, {}, false);
  }).join();
  SetEnvironment("JSIMD_FORCENONE", nullptr);

  EXPECT_TRUE(own_decode == simd_decode);
  EXPECT_TRUE(own_encode == simd_encode);
  if (c_decode == simd_decode && c_encode == simd_encode) {
    GTEST_SKIP() << "this build of libjpeg makes its SIMD choice once per process, not per thread";
  }
  EXPECT_FALSE(c_decode == simd_decode);
  EXPECT_FALSE(c_encode == simd_encode);
}

}  // namespace
}  // namespace bildgroesse
