// The sampled decode against the full decode: the same output bytes, or the same failure, for
// every kind of file it takes, and the full decode for every kind it must not take.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/decode_path.h"
#include "imaging/jpeg_image.h"
#include "imaging/raster_memory.h"
#include "imaging/resize_jpeg.h"
#include "runtime/failures.h"
#include "support/environment.h"
#include "support/jpeg_maker.h"

namespace bildgroesse {
namespace {

using namespace testing_support;

// An empty failure means the run succeeded. A failed run leaves bytes empty, because they are
// assigned last, and entropy at kOwn, because the handler does not read it.
struct Outcome {
  std::string bytes;
  std::string failure;
  PathReason path = PathReason::kNoReduction;
  EntropyDecoder entropy = EntropyDecoder::kOwn;  // of a sampled decode
};

// Sets a variable to "1" for one scope. The destructor passes a null value even if the constructor
// set nothing, and no earlier value is kept or put back. The name is held as a pointer and must
// outlive the object.
class EnvironmentVariable {
 public:
  EnvironmentVariable(const char* name, bool set) : name_(name) {
    if (set) SetEnvironment(name, "1");
  }
  ~EnvironmentVariable() { SetEnvironment(name_, nullptr); }

 private:
  const char* name_;
};

// Loads and resizes under the chosen switch and turns an Exception into data, so that two failures
// can be compared like two results.
Outcome Resize(const std::string& file, int width, int height, bool full) {
  const EnvironmentVariable forced(kFullDecodeVariable, full);
  Outcome outcome;
  // Declared outside the try block because the handler still asks it which path the failed decode
  // took.
  TJPEGImage image;
  try {
    ByteBuffer bytes;
    bytes.Resize(file.size());
    std::copy(file.begin(), file.end(), bytes.Data());
    image.LoadFromBytes(std::move(bytes));
    ResizeJPEG(image, width, height);
    outcome.path = image.LastDecode().reason;
    outcome.entropy = image.LastDecode().entropy;
    const ByteBuffer& encoded = image.CompressedBytes();
    outcome.bytes.assign(reinterpret_cast<const char*>(encoded.Data()), encoded.Size());
  } catch (const Exception& e) {
    outcome.path = image.LastDecode().reason;
    // The code position is part of the text, so two failures are equal only if class, message and
    // raise site all agree.
    outcome.failure = std::string(e.ClassName()) + " " + std::string(e.Message()) + " " +
                      std::to_string(e.CodePosition());
  }
  return outcome;
}

// Gives back the raster memory a test's decodes left this thread, for the tests after it.
class SampledDecode : public testing::Test {
 protected:
  void TearDown() override { ReleaseKeptRasterMemory(); }
};

// Both ways at each size; the sampled one's path.
void ExpectSameBothWays(const std::string& file, const std::vector<std::pair<int, int>>& sizes,
                        PathReason expected, const std::string& label,
                        EntropyDecoder entropy = EntropyDecoder::kOwn) {
  for (const auto& [width, height] : sizes) {
    // The sampled run has to come first. If the caller has set kFullDecodeVariable itself, the
    // object inside Resize clears it when this run ends; the full run sets it again for itself,
    // but a second size would no longer see the caller's setting. Such a case can therefore have
    // one size only.
    const Outcome sampled = Resize(file, width, height, false);
    const Outcome full = Resize(file, width, height, true);
    EXPECT_EQ(sampled.path, expected)
        << label << " " << width << "x" << height << ": " << PathReasonName(sampled.path);
    // Because a failed run reports kOwn, a case that expects another decoder also demands that the
    // sampled run succeeds.
    if (expected == PathReason::kSampled) {
      EXPECT_EQ(sampled.entropy, entropy) << label << ": " << EntropyDecoderName(sampled.entropy);
    }
    // Expected whatever reason the sampled run gave, so the switch has to win over colour space,
    // sampling and size.
    EXPECT_EQ(full.path, PathReason::kSwitchedOff) << label;
    EXPECT_EQ(sampled.failure, full.failure) << label << " " << width << "x" << height;
    // Compared inside EXPECT_TRUE, so a mismatch prints the label and size instead of two binary
    // files.
    EXPECT_TRUE(sampled.bytes == full.bytes) << label << " " << width << "x" << height;
  }
}

// Reductions that keep few enough pixels for the sampled decode to hold less.
std::vector<std::pair<int, int>> Reductions(int width, int height) {
  // The divisions are rounded so that no side becomes 0 or exceeds the source: 67x45 gives 1x1,
  // 23x15, 10x10 and 17x6, while 2x2 gives 1x1 four times and 300x1 keeps its one row.
  return {{1, 1},
          {(width + 2) / 3, (height + 2) / 3},
          {(width + 6) / 7, height / 5 + 1},
          {width / 4 + 1, height / 8 + 1}};
}

TEST_F(SampledDecode, GivesTheFullDecodesBytesForEveryLayoutItTakes) {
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
      {"progressive 4:2:0",
       {.width = 67, .height = 45, .progressive = true},
       EntropyDecoder::kProgressive},
      {"progressive 4:4:4",
       {.width = 50,
        .height = 70,
        .progressive = true,
        .sampling = Sampling{{1, 1}, {1, 1}, {1, 1}}},
       EntropyDecoder::kProgressive},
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
  for (const Case& c : cases) {
    JpegRequest request = c.request;
    request.pixel = NoisyPixel;
    const std::string file = MakeJpeg(request);
    ExpectSameBothWays(file, Reductions(request.width, request.height), PathReason::kSampled,
                       c.label, c.entropy);
  }
}

// The output must agree both ways even where sampling is refused. The last two rows are no
// refusals: they stay on kSampled and only the entropy decoder changes, to kStopped for damaged
// data and to kSwitchedOff for the variable.
TEST_F(SampledDecode, LeavesToTheFullDecodeWhatItCannotPromise) {
  const std::string colour = MakeJpeg({.width = 40, .height = 30, .pixel = NoisyPixel});
  const std::string large = MakeJpeg({.width = 800, .height = 600});
  // Cut in half below. libjpeg smooths across block borders while a progressive file's
  // coefficients are incomplete, so a block's pixels then depend on its neighbours.
  const std::string progressive =
      MakeJpeg({.width = 80, .height = 64, .progressive = true, .pixel = NoisyPixel});
  struct Case {
    const char* label;
    std::string file;
    std::pair<int, int> size;
    PathReason reason;
    const char* variable = nullptr;
    EntropyDecoder entropy = EntropyDecoder::kOwn;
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
      {"switched off", colour, {20, 15}, PathReason::kSwitchedOff, kFullDecodeVariable},
      {"libjpeg told to use no SIMD",
       colour,
       {20, 15},
       PathReason::kLibrarySimdChoice,
       "JSIMD_FORCENONE"},
      {"incomplete progressive file",
       CutAt(progressive, progressive.size() / 2),
       {20, 16},
       PathReason::kBlockSmoothing},
      {"damaged scan",
       CutAt(colour, colour.size() * 2 / 3) + std::string(200, '\x13'),
       {20, 15},
       PathReason::kSampled,
       nullptr,
       EntropyDecoder::kStopped},
      {"own entropy decoding switched off",
       colour,
       {20, 15},
       PathReason::kSampled,
       kLibraryEntropyVariable,
       EntropyDecoder::kSwitchedOff},
  };
  for (const Case& c : cases) {
    // The destructor uses the name even when the case has no variable, so it cannot be null. The
    // object has to live through both runs.
    const EnvironmentVariable variable(c.variable != nullptr ? c.variable : "BG_UNUSED",
                                       c.variable != nullptr);
    ExpectSameBothWays(c.file, {c.size}, c.reason, c.label, c.entropy);
  }
}

TEST_F(SampledDecode, HoldsFarLessThanTheFullDecodeAndKeepsTheCodecsCap) {
  auto layout = [](int width, int height, int luma_h, int luma_v, bool progressive) {
    JpegLayout l;
    l.colour = JpegLayout::Colour::kYCbCr;
    l.components = 3;
    l.progressive = l.multiple_scans = progressive;
    l.max_h = luma_h;
    l.max_v = luma_v;
    for (int c = 0; c < 3; ++c) {
      const int h = c == 0 ? luma_h : 1, v = c == 0 ? luma_v : 1;
      // Blocks per row, rounded up to whole groups of luma_h. For the 6000 wide 2x2 photo, luma
      // gets (6000 + 15) / 16 * 2 = 750 in integer division, and chroma, 3000 samples wide, gets
      // (3000 + 15) / 16 * 2 = 376.
      const auto wide =
          static_cast<std::uint32_t>((width * h / luma_h + 8 * luma_h - 1) / (8 * luma_h) * luma_h);
      const auto high = static_cast<std::uint32_t>((height * v / luma_v + 8 * luma_v - 1) /
                                                   (8 * luma_v) * luma_v);
      l.component.push_back({h, v, wide, high});
    }
    return l;
  };
  auto request = [](int width, int height, int new_width, int new_height) {
    DecodeRequest r;
    r.width = width;
    r.height = height;
    r.new_width = new_width;
    r.new_height = new_height;
    r.forms = ReconstructionForms::kSse2;
    return r;
  };
  // The path is chosen first and the bytes are counted for that path, so a figure belongs to
  // whichever decode the request leads to.
  auto bytes = [&](const JpegLayout& l, const DecodeRequest& r) {
    return DecodeAndStretchBytes(l, r, ChooseDecodePath(l, r, DecodeSwitches()));
  };
  auto path = [&](const JpegLayout& l, const DecodeRequest& r) {
    return ChooseDecodePath(l, r, DecodeSwitches());
  };
  // A 24-megapixel baseline photo to h:600: a few block rows instead of a 72 MB raster.
  const JpegLayout photo = layout(6000, 4000, 2, 2, false);
  const std::uint64_t sampled = bytes(photo, request(6000, 4000, 900, 600));
  // One row more than the source makes this an enlargement, which rules out sampling. The bound 72
  // << 20 is 75,497,472 bytes, while the raster at three bytes a pixel takes 72,000,000, so the
  // figure must cover more than the raster.
  const std::uint64_t full = bytes(photo, request(6000, 4000, 6000, 4000 + 1));
  EXPECT_LT(sampled, 16u << 20);
  EXPECT_GT(full, 72u << 20);
  // Whole-image arrays of a progressive 4:4:4 file of 400 megapixels pass the codec's cap while
  // its raster keeps to the rule: the full decode, which fails or not as it always did.
  EXPECT_EQ(path(layout(20000, 20000, 1, 1, true), request(20000, 20000, 900, 900)),
            PathReason::kMemory);
  // The same dimensions without the progressive flag. At two bytes a coefficient the progressive
  // file needs 20000 * 20000 * 3 * 2 bytes, 2.4 GB, for its arrays; a baseline file in one scan
  // can be decoded without them.
  EXPECT_EQ(path(layout(20000, 20000, 1, 1, false), request(20000, 20000, 900, 900)),
            PathReason::kSampled);
  // A raster beyond the rule fails by the rule, in the full decode.
  EXPECT_EQ(path(layout(60000, 60000, 2, 2, false), request(60000, 60000, 900, 900)),
            PathReason::kMemory);
}

}  // namespace
}  // namespace bildgroesse
