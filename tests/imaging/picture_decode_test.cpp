// The decode ladder against the full decode: the same output bytes, or the same failure, for
// every kind of file the sampled decode takes, with each form of the reconstruction the build
// and processor have; the full decode for every kind it must not take; and a bug of the sampled
// decode never hidden.
#include "imaging/picture_decode.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/raster_memory.h"
#include "imaging/reconstruction.h"
#include "support/jpeg_maker.h"
#include "support/own_coefficients.h"
#include "support/resize_both_ways.h"

namespace bildgroesse {
namespace {

using namespace testing_support;

// Gives back the raster memory a test's decodes left this thread, for the tests after it.
class PictureDecode : public testing::Test {
 protected:
  void TearDown() override { ReleaseKeptRasterMemory(); }
};

using Size = std::pair<int, int>;

// Whether the build has a form of the reconstruction, without which every decode is a full one
// (PathReason::kNoSimd) and there is no sampled decode to test.
bool HasForms() { return SelectForms(DecodeSwitches()) != ReconstructionForms::kNone; }

TargetOf Fixed(Size size) {
  return [size](int, int) { return size; };
}

// The switches that run each form of the reconstruction the build and processor have: the
// chosen one, and the SSE2 and the portable forms where they are not the chosen ones.
std::vector<DecodeSwitches> EveryForm() {
  std::vector<DecodeSwitches> every = {DecodeSwitches()};
  DecodeSwitches sse2, portable;
  sse2.sse2_forms = true;
  portable.portable_forms = true;
  for (const DecodeSwitches& other : {sse2, portable}) {
    bool new_form = true;
    for (const DecodeSwitches& known : every) {
      if (SelectForms(other) == SelectForms(known)) new_form = false;
    }
    if (new_form) every.push_back(other);
  }
  return every;
}

// Both ways at each size; the sampled one's path and entropy decoder.
void ExpectSameBothWays(const std::string& file, const std::vector<Size>& sizes,
                        PathReason expected, const std::string& label,
                        EntropyDecoder entropy = EntropyDecoder::kOwn,
                        const DecodeSwitches& switches = DecodeSwitches(),
                        const std::function<void(TJPEGSettings&)>& settings = nullptr) {
  for (const Size& size : sizes) {
    const std::string where = label + " " + std::to_string(size.first) + "x" +
                              std::to_string(size.second) + " " +
                              ReconstructionFormsName(SelectForms(switches));
    const BothWays both = ResizeBothWays(file, Fixed(size), switches, settings);
    EXPECT_EQ(both.sampled.decode.reason, expected)
        << where << ": " << PathReasonName(both.sampled.decode.reason);
    if (expected == PathReason::kSampled) {
      EXPECT_EQ(both.sampled.decode.entropy, entropy)
          << where << ": " << EntropyDecoderName(both.sampled.decode.entropy);
    }
    EXPECT_FALSE(both.sampled.decode.bug) << where;
    EXPECT_EQ(both.full.decode.reason, PathReason::kSwitchedOff) << where;
    EXPECT_EQ(both.sampled.failure, both.full.failure) << where;
    EXPECT_TRUE(both.sampled.bytes == both.full.bytes) << where;
  }
}

// Reductions that keep few enough pixels for the sampled decode to hold less.
std::vector<Size> Reductions(int width, int height) {
  return {{1, 1},
          {(width + 2) / 3, (height + 2) / 3},
          {(width + 6) / 7, height / 5 + 1},
          {width / 4 + 1, height / 8 + 1}};
}

TEST_F(PictureDecode, GivesTheFullDecodesBytesForEveryLayoutItTakesInEveryForm) {
  if (!HasForms()) GTEST_SKIP() << "no form of the reconstruction in this build";
  using Sampling = std::vector<std::pair<int, int>>;
  struct Case {
    const char* label;
    JpegRequest request;
    EntropyDecoder entropy = EntropyDecoder::kOwn;
  };
  const Case cases[] = {
      {"4:2:0", {.width = 67, .height = 45}},
      {"4:4:4", {.width = 67, .height = 45, .sampling = Sampling{{1, 1}, {1, 1}, {1, 1}}}},
      {"4:2:2", {.width = 67, .height = 45, .sampling = Sampling{{2, 1}, {1, 1}, {1, 1}}}},
      {"4:4:0", {.width = 67, .height = 45, .sampling = Sampling{{1, 2}, {1, 1}, {1, 1}}}},
      {"chroma above luma",
       {.width = 41, .height = 30, .sampling = Sampling{{1, 1}, {2, 2}, {2, 2}}}},
      {"mixed", {.width = 53, .height = 35, .sampling = Sampling{{2, 2}, {2, 1}, {1, 2}}}},
      {"progressive 4:2:0", {.width = 67, .height = 45, .progressive = true}},
      {"progressive 4:4:4",
       {.width = 50,
        .height = 70,
        .progressive = true,
        .sampling = Sampling{{1, 1}, {1, 1}, {1, 1}}}},
      {"progressive with restarts",
       {.width = 90, .height = 60, .progressive = true, .restart_rows = 1}},
      {"RGB", {.width = 40, .height = 33, .rgb_colour_space = true}},
      {"restarts", {.width = 90, .height = 60, .restart_rows = 1}},
      {"one scan per component",
       {.width = 61, .height = 37, .separate_scans = true},
       EntropyDecoder::kScans},
      {"2x2 to one pixel", {.width = 2, .height = 2}},
      {"4 wide: chroma replicated", {.width = 4, .height = 19}},
      {"one row", {.width = 300, .height = 1}},
      {"one column", {.width = 1, .height = 200}},
  };
  for (const DecodeSwitches& switches : EveryForm()) {
    for (const Case& c : cases) {
      JpegRequest request = c.request;
      request.pixel = NoisyPixel;
      const std::string file = MakeJpeg(request);
      ExpectSameBothWays(file, Reductions(request.width, request.height), PathReason::kSampled,
                         c.label, c.entropy, switches);
    }
  }
}

// Each shortcut of the inverse DCT's forms (a block of DC alone, a group of columns or a row of
// coefficients without AC terms) against the library's: one block for each AC position, that
// coefficient alone beside the DC term, in every component, and one of DC alone.
TEST_F(PictureDecode, ReconstructsEveryCoefficientPositionAsTheLibraryDoes) {
  if (!HasForms()) GTEST_SKIP() << "no form of the reconstruction in this build";
  const std::string file =
      MakeCoefficientJpeg(8, 8, [](int component, int x, int y, std::int16_t block[64]) {
        const int position = 8 * y + x;  // block 0: DC alone
        block[0] = static_cast<std::int16_t>(40 * component - 60 + position);
        if (position != 0) block[position] = static_cast<std::int16_t>(component == 1 ? -70 : 90);
      });
  for (const DecodeSwitches& switches : EveryForm()) {
    ExpectSameBothWays(file, {{63, 63}, {21, 21}, {8, 8}, {64, 3}, {3, 64}}, PathReason::kSampled,
                       "one block per coefficient", EntropyDecoder::kOwn, switches);
    DecodeSwitches library = switches;
    library.library_entropy = true;
    ExpectSameBothWays(file, {{21, 21}}, PathReason::kSampled, "one block per coefficient",
                       EntropyDecoder::kSwitchedOff, library);
  }
}

TEST_F(PictureDecode, LeavesToTheFullDecodeWhatItCannotPromise) {
  if (!HasForms()) GTEST_SKIP() << "no form of the reconstruction in this build";
  const std::string colour = MakeJpeg({.width = 40, .height = 30, .pixel = NoisyPixel});
  const std::string large = MakeJpeg({.width = 800, .height = 600});
  const std::string progressive =
      MakeJpeg({.width = 80, .height = 64, .progressive = true, .pixel = NoisyPixel});
  DecodeSwitches full, library;
  full.full_decode = true;
  library.library_entropy = true;
  using Settings = std::function<void(TJPEGSettings&)>;
  struct Case {
    const char* label;
    std::string file;
    Size size;
    PathReason reason;
    DecodeSwitches switches = DecodeSwitches();
    EntropyDecoder entropy = EntropyDecoder::kOwn;
    Settings settings = nullptr;
  };
  const Case cases[] = {
      {"gray, dithered over the rows",
       MakeJpeg({.components = 1, .pixel = NoisyPixel}),
       {5, 5},
       PathReason::kColourSpace},
      {"CMYK", MakeJpeg({.components = 4, .pixel = NoisyPixel}), {5, 5}, PathReason::kColourSpace},
      {"4:1:1",
       MakeJpeg({.width = 64, .height = 16, .sampling = {{4, 1}, {1, 1}, {1, 1}}}),
       {10, 3},
       PathReason::kSampling},
      {"enlargement", colour, {41, 30}, PathReason::kNoReduction},
      {"the same size", large, {800, 600}, PathReason::kLittleReduction},
      {"a small picture at its own size", colour, {40, 30}, PathReason::kLittleReduction},
      {"one column less", large, {799, 600}, PathReason::kLittleReduction},
      {"a side of 0", colour, {0, 30}, PathReason::kNoReduction},
      {"switched off", colour, {20, 15}, PathReason::kSwitchedOff, full},
      // The settings a screen of 8 bits or fewer, or the user's own choice, gives.
      {"8-bit pixel format",
       colour,
       {20, 15},
       PathReason::kSettings,
       {},
       EntropyDecoder::kOwn,
       [](TJPEGSettings& s) { s.PixelFormat = TJPEGPixelFormat::jf8Bit; }},
      {"grayscale output",
       colour,
       {20, 15},
       PathReason::kSettings,
       {},
       EntropyDecoder::kOwn,
       [](TJPEGSettings& s) { s.Grayscale = true; }},
      {"scaled by the library",
       colour,
       {10, 7},
       PathReason::kSettings,
       {},
       EntropyDecoder::kOwn,
       [](TJPEGSettings& s) { s.Scale = 1; }},
      {"best speed",
       colour,
       {20, 15},
       PathReason::kSettings,
       {},
       EntropyDecoder::kOwn,
       [](TJPEGSettings& s) { s.Performance = TJPEGPerformance::jpBestSpeed; }},
      {"incomplete progressive file",
       CutAt(progressive, progressive.size() / 2),
       {20, 16},
       PathReason::kBlockSmoothing},
      // Clean to the end of the image, which the own decoding sees as the library would.
      {"progressive file without its last scans",
       CutAt(progressive, ScanHeader(progressive, 6)) + "\xFF\xD9",
       {20, 16},
       PathReason::kBlockSmoothing},
      {"incomplete progressive file, no smoothing",
       CutAt(progressive, progressive.size() / 2),
       {20, 16},
       PathReason::kBlockSmoothing,
       {},
       EntropyDecoder::kOwn,
       [](TJPEGSettings& s) { s.Smoothing = false; }},
      {"damaged scan",
       CutAt(colour, colour.size() * 2 / 3) + std::string(200, '\x13'),
       {20, 15},
       PathReason::kSampled,
       {},
       EntropyDecoder::kStopped},
      {"own entropy decoding switched off",
       colour,
       {20, 15},
       PathReason::kSampled,
       library,
       EntropyDecoder::kSwitchedOff},
  };
  for (const Case& c : cases) {
    ExpectSameBothWays(c.file, {c.size}, c.reason, c.label, c.entropy, c.switches, c.settings);
  }
}

// A bug of the sampled decode (here: forms that no build has) leaves the decode, but for the
// tool, which falls back to the full decode and says so.
TEST_F(PictureDecode, ABugOfTheSampledDecodeIsNeverSilent) {
  const std::string file = MakeJpeg({.width = 40, .height = 30, .pixel = NoisyPixel});
  DecodeRequest request;
  request.width = 40;
  request.height = 30;
  request.new_width = 10;
  request.new_height = 10;
  request.forms = ReconstructionForms::kNone;
  const auto* data = reinterpret_cast<const std::uint8_t*>(file.data());
  std::unique_ptr<TBitmap> bitmap;
  DecodeReport report;
  EXPECT_THROW(DecodePicture(data, file.size(), request, PathReason::kSampled, DecodeSettings(),
                             DecodeSwitches(), bitmap, report),
               std::logic_error);

  DecodeSwitches tool;
  tool.fall_back_on_bugs = true;
  DecodePicture(data, file.size(), request, PathReason::kSampled, DecodeSettings(), tool, bitmap,
                report);
  EXPECT_EQ(report.reason, PathReason::kSampledFailed);
  EXPECT_TRUE(report.bug);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_FALSE(bitmap->Image()->Sampled());
  EXPECT_EQ(bitmap->Width(), 40);

  // The codec's own failure is no bug: the full decode gives the outcome, and its failure.
  const std::string cut = CutAt(file, 30);
  DecodeRequest cut_request = request;
  cut_request.forms = SelectForms(DecodeSwitches());
  EXPECT_ANY_THROW(DecodePicture(reinterpret_cast<const std::uint8_t*>(cut.data()), cut.size(),
                                 cut_request, PathReason::kSampled, DecodeSettings(),
                                 DecodeSwitches(), bitmap, report));
  EXPECT_EQ(report.reason, PathReason::kSampledFailed);
  EXPECT_FALSE(report.bug);
}

}  // namespace
}  // namespace bildgroesse
