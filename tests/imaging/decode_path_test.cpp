// The choice of path and of entropy decoder from the plain fields of a header, one row per
// reason, and what an entry holds on the path chosen.
#include "imaging/decode_path.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace bildgroesse {
namespace {

// A YCbCr picture of `width` x `height` with luma sampled `luma_h` x `luma_v` and chroma 1 x 1.
JpegLayout Layout(int width, int height, int luma_h = 2, int luma_v = 2, bool progressive = false) {
  JpegLayout l;
  l.colour = JpegLayout::Colour::kYCbCr;
  l.components = 3;
  l.progressive = l.multiple_scans = progressive;
  l.max_h = luma_h;
  l.max_v = luma_v;
  for (int c = 0; c < 3; ++c) {
    const int h = c == 0 ? luma_h : 1, v = c == 0 ? luma_v : 1;
    const auto wide =
        static_cast<std::uint32_t>((width * h / luma_h + 8 * luma_h - 1) / (8 * luma_h) * luma_h);
    const auto high =
        static_cast<std::uint32_t>((height * v / luma_v + 8 * luma_v - 1) / (8 * luma_v) * luma_v);
    l.component.push_back({h, v, wide, high});
  }
  return l;
}

DecodeRequest Request(int width, int height, int new_width, int new_height) {
  DecodeRequest r;
  r.width = width;
  r.height = height;
  r.new_width = new_width;
  r.new_height = new_height;
  r.forms = ReconstructionForms::kSse2;
  return r;
}

TEST(DecodePath, GivesTheFirstReasonThatApplies) {
  const JpegLayout photo = Layout(4000, 3000);
  const DecodeRequest reduction = Request(4000, 3000, 800, 600);
  JpegLayout gray = photo, cmyk = photo, rgb = photo, wide_chroma = photo;
  gray.colour = JpegLayout::Colour::kGray;
  gray.components = 1;
  gray.component.resize(1);
  cmyk.colour = JpegLayout::Colour::kCmyk;
  rgb.colour = JpegLayout::Colour::kRgb;
  wide_chroma.max_h = 4;  // 4:1:1
  wide_chroma.component[0].h = 4;
  DecodeRequest not_default = reduction, no_forms = reduction, any_forms = reduction;
  not_default.default_settings = false;
  no_forms.forms = ReconstructionForms::kNone;
  any_forms.forms = ReconstructionForms::kPortable;
  DecodeSwitches full;
  full.full_decode = true;
  struct Case {
    const char* label;
    JpegLayout layout;
    DecodeRequest request;
    PathReason reason;
    DecodeSwitches switches = DecodeSwitches();
  };
  const Case cases[] = {
      {"a reduction", photo, reduction, PathReason::kSampled},
      {"any forms the build has", photo, any_forms, PathReason::kSampled},
      {"RGB", rgb, reduction, PathReason::kSampled},
      {"switched off first", gray, Request(4000, 3000, 0, 0), PathReason::kSwitchedOff, full},
      {"none planned", photo, Request(4000, 3000, 0, 0), PathReason::kNoReduction},
      {"a side of 0", photo, Request(4000, 3000, 800, 0), PathReason::kNoReduction},
      {"negative", photo, Request(4000, 3000, -1, 600), PathReason::kNoReduction},
      {"wider than the picture", photo, Request(4000, 3000, 4001, 600), PathReason::kNoReduction},
      {"not the default settings", photo, not_default, PathReason::kSettings},
      {"gray", gray, reduction, PathReason::kColourSpace},
      {"CMYK", cmyk, reduction, PathReason::kColourSpace},
      {"4:1:1", wide_chroma, reduction, PathReason::kSampling},
      {"no forms in this build", photo, no_forms, PathReason::kNoSimd},
      // Whole-image arrays of a progressive 4:4:4 file of 400 megapixels pass the codec's cap
      // while its raster keeps to the rule: the full decode, which fails or not as it always did.
      {"the codec's cap", Layout(20000, 20000, 1, 1, true), Request(20000, 20000, 900, 900),
       PathReason::kMemory},
      {"within it sequential", Layout(20000, 20000, 1, 1, false), Request(20000, 20000, 900, 900),
       PathReason::kSampled},
      // A raster beyond the rule fails by the rule, in the full decode.
      {"a raster beyond the rule", Layout(60000, 60000), Request(60000, 60000, 900, 900),
       PathReason::kMemory},
      {"one pixel in eight and more", photo, Request(4000, 3000, 1415, 1061),
       PathReason::kLittleReduction},
      {"one in eight", photo, Request(4000, 3000, 1000, 1500), PathReason::kSampled},
      {"a small picture at its own size", Layout(40, 30), Request(40, 30, 40, 30),
       PathReason::kLittleReduction},
      {"a small picture, one column less", Layout(40, 30), Request(40, 30, 39, 30),
       PathReason::kSampled},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseDecodePath(c.layout, c.request, c.switches), c.reason)
        << c.label << ": " << PathReasonName(ChooseDecodePath(c.layout, c.request, c.switches));
  }
}

TEST(DecodePath, LeavesTheEntropyDecodingToLibjpegWhereTheOwnCannotPromise) {
  const ScanLayout baseline{.components = 3, .scan_components = 3};
  ScanLayout progressive = baseline, several = baseline, arithmetic = baseline, twelve = baseline,
             gray = baseline, five = baseline, spectral = baseline, approximation = baseline,
             tables = baseline;
  progressive.progressive = true;
  ScanLayout progressive_arithmetic = progressive, progressive_five = progressive;
  progressive_arithmetic.arithmetic = true;
  progressive_five.components = 5;
  several.scan_components = 1;
  arithmetic.arithmetic = true;
  twelve.precision = 12;
  gray.components = gray.scan_components = 1;
  five.components = five.scan_components = 5;
  spectral.se = 5;
  approximation.al = 1;
  tables.tables_given = false;
  DecodeSwitches library;
  library.library_entropy = true;
  struct Case {
    const char* label;
    ScanLayout scan;
    EntropyDecoder decoder;
    DecodeSwitches switches = DecodeSwitches();
  };
  const Case cases[] = {
      {"one baseline scan", baseline, EntropyDecoder::kOwn},
      {"switched off", baseline, EntropyDecoder::kSwitchedOff, library},
      // The own progressive decoding checks each scan's fields and tables as it meets them.
      {"progressive", progressive, EntropyDecoder::kOwn},
      {"progressive, arithmetic coding", progressive_arithmetic, EntropyDecoder::kCoding},
      {"progressive, more than a scan holds", progressive_five, EntropyDecoder::kCoding},
      {"several scans", several, EntropyDecoder::kScans},
      {"arithmetic coding", arithmetic, EntropyDecoder::kCoding},
      {"12-bit samples", twelve, EntropyDecoder::kCoding},
      {"one component", gray, EntropyDecoder::kCoding},
      {"more than a scan holds", five, EntropyDecoder::kCoding},
      {"spectral selection", spectral, EntropyDecoder::kCoding},
      {"successive approximation", approximation, EntropyDecoder::kCoding},
      {"a table the file leaves out", tables, EntropyDecoder::kCoding},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseEntropyDecoder(c.scan, c.switches), c.decoder)
        << c.label << ": " << EntropyDecoderName(ChooseEntropyDecoder(c.scan, c.switches));
  }
}

TEST(DecodePath, CountsWhatTheChosenPathHolds) {
  // A 24-megapixel baseline photo to h:600: a few block rows instead of a 72 MB raster.
  const JpegLayout photo = Layout(6000, 4000);
  const DecodeRequest reduction = Request(6000, 4000, 900, 600);
  ASSERT_EQ(ChooseDecodePath(photo, reduction, DecodeSwitches()), PathReason::kSampled);
  EXPECT_LT(DecodeAndStretchBytes(photo, reduction, PathReason::kSampled), 16u << 20);
  // The same request on the full decode (switched off, or declined after the coefficients).
  EXPECT_GT(DecodeAndStretchBytes(photo, reduction, PathReason::kSwitchedOff), 72u << 20);
  EXPECT_GT(DecodeAndStretchBytes(photo, Request(6000, 4000, 6000, 4001), PathReason::kNoReduction),
            72u << 20);
}

// The codec's cap on its working memory (2^31 - 1 bytes) at its boundary. A sampled decode holds
// a progressive file's whole coefficient arrays outside the library's count, where the full
// decode holds them under the cap together with the library's own tables and rows (up to about
// 2 MiB, for a picture 65500 pixels wide): the sampled decode may run only where the full decode
// would fit, or it would give a picture where the full decode fails.
TEST(DecodePath, TakesTheSampledPathOnlyWhereTheFullDecodeFitsUnderTheCodecsCap) {
  constexpr std::int64_t kCap = std::numeric_limits<std::int32_t>::max();
  struct Case {
    const char* label;
    bool progressive;
    int height;         // 4:4:4, 32776 pixels wide: 4097 blocks of 128 bytes a row and component
    std::int64_t room;  // the cap less the three components' arrays
    PathReason reason;
  };
  const Case cases[] = {
      {"progressive, arrays just under the cap", true, 8 * 1365, 127, PathReason::kMemory},
      {"progressive, 33 MiB left of the cap", true, 8 * 1343, 34611583, PathReason::kSampled},
      // A sequential file holds a few block rows at a time, never its whole arrays.
      {"sequential, arrays just under the cap", false, 8 * 1365, 127, PathReason::kSampled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(kCap - std::int64_t{3} * 4097 * (c.height / 8) * 128, c.room);
    const JpegLayout layout = Layout(8 * 4097, c.height, 1, 1, c.progressive);
    const DecodeRequest request = Request(8 * 4097, c.height, 8 * 4097 / 10, c.height / 10);
    const PathReason reason = ChooseDecodePath(layout, request, DecodeSwitches());
    EXPECT_EQ(reason, c.reason) << PathReasonName(reason);
  }
}

}  // namespace
}  // namespace bildgroesse
