#include "imaging/decode_path.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "imaging/raster.h"

namespace bildgroesse {
namespace {

// What the library takes besides the coefficient arrays, generously.
constexpr std::uint64_t kCodecOverhead = std::uint64_t{16} << 20;

constexpr std::uint64_t kBlockBytes = 64 * sizeof(std::int16_t);
constexpr std::uint64_t kSmallDecode = std::uint64_t{1} << 20;
constexpr std::uint64_t kSmallPicture = std::uint64_t{1} << 16;

std::uint64_t RowBytes(std::uint64_t width, std::uint64_t bytes_per_pixel) {
  return (width * bytes_per_pixel + 3) / 4 * 4;
}

bool SamplingCovered(const JpegLayout& layout) {
  for (const JpegLayout::Component& c : layout.component) {
    if (c.h <= 0 || c.v <= 0 || layout.max_h % c.h != 0 || layout.max_v % c.v != 0) return false;
    const int h_ratio = layout.max_h / c.h, v_ratio = layout.max_v / c.v;
    if (h_ratio > 2 || v_ratio > 2) return false;
  }
  return true;
}

// Whole arrays for a progressive file; a sequential file writes each block row once, so a few
// block rows per component are held at a time.
std::uint64_t CoefficientBytes(const JpegLayout& layout, bool whole) {
  std::uint64_t bytes = 0;
  for (const JpegLayout::Component& c : layout.component) {
    const std::uint64_t rows = whole ? c.blocks_high : static_cast<std::uint64_t>(c.v);
    bytes += static_cast<std::uint64_t>(c.blocks_wide) * rows * kBlockBytes;
  }
  return bytes;
}

// What a sampled decode holds besides the target: its coefficient rows (for a progressive file
// the whole arrays libjpeg's decoding keeps where the own one stops, which holds a row of MCUs),
// the samples of each component at the rows and columns a picked pixel needs, and the sampled
// raster.
std::uint64_t SampledBytes(const JpegLayout& layout, int width, int height, int new_width,
                           int new_height) {
  const auto nw = static_cast<std::uint64_t>(new_width);
  const auto nh = static_cast<std::uint64_t>(new_height);
  std::uint64_t bytes = CoefficientBytes(layout, layout.progressive) + RowBytes(nw, 3) * nh;
  for (const JpegLayout::Component& c : layout.component) {
    const int h_ratio = layout.max_h / c.h, v_ratio = layout.max_v / c.v;
    const std::uint64_t samples_wide =
        (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(c.h) + layout.max_h - 1) /
        static_cast<std::uint64_t>(layout.max_h);
    const std::uint64_t samples_high =
        (static_cast<std::uint64_t>(height) * static_cast<std::uint64_t>(c.v) + layout.max_v - 1) /
        static_cast<std::uint64_t>(layout.max_v);
    // A needed row holds one entry per picked column, two when it is upsampled across columns,
    // and up to 15 bytes more.
    const std::uint64_t entries = h_ratio == 1 ? nw : 2 * nw;
    const std::uint64_t rows = v_ratio == 1 ? nh : std::min(2 * nh, samples_high);
    // The entries, and the taps, slots and shuffles that find them (a few ints per position).
    bytes += rows * (entries + 15) + 40 * nw + 16 * nh + 4 * (samples_wide + samples_high);
  }
  return bytes;
}

// What a full decode holds besides the target: the decoded raster (8 or 24 bits per pixel),
// the whole-image coefficient arrays of a file of several scans, the library's row buffers.
std::uint64_t FullBytes(const JpegLayout& layout, bool default_settings, int width, int height) {
  const auto w = static_cast<std::uint64_t>(width < 0 ? 0 : width);
  const auto h = static_cast<std::uint64_t>(height < 0 ? 0 : height);
  const bool gray = layout.components == 1 || !default_settings;
  const std::uint64_t raster = RowBytes(w, gray ? 1 : 3) * h;
  const std::uint64_t arrays = layout.multiple_scans ? CoefficientBytes(layout, true) : 0;
  const std::uint64_t rows = 16 * RowBytes(w, 4) * 4;
  return raster + arrays + rows;
}

}  // namespace

const char* ReconstructionFormsName(ReconstructionForms forms) {
  switch (forms) {
    case ReconstructionForms::kPortable:
      return "portable";
    case ReconstructionForms::kSse2:
      return "SSE2";
    case ReconstructionForms::kAvx2:
      return "AVX2";
    case ReconstructionForms::kNone:
      break;
  }
  return "none";
}

const char* EntropyDecoderName(EntropyDecoder decoder) {
  switch (decoder) {
    case EntropyDecoder::kOwn:
      return "own";
    case EntropyDecoder::kSwitchedOff:
      return "libjpeg: forced";
    case EntropyDecoder::kScans:
      return "libjpeg: several scans";
    case EntropyDecoder::kCoding:
      return "libjpeg: other coding";
    case EntropyDecoder::kStopped:
      return "libjpeg: own decoding stopped";
  }
  return "?";
}

const char* PathReasonName(PathReason reason) {
  switch (reason) {
    case PathReason::kSampled:
      return "sampled";
    case PathReason::kSwitchedOff:
      return "full decode forced";
    case PathReason::kNoReduction:
      return "no reduction";
    case PathReason::kSettings:
      return "decode settings";
    case PathReason::kColourSpace:
      return "colour space";
    case PathReason::kSampling:
      return "sampling factors";
    case PathReason::kNoSimd:
      return "no exact float forms";
    case PathReason::kMemory:
      return "memory";
    case PathReason::kLittleReduction:
      return "little reduction";
    case PathReason::kBlockSmoothing:
      return "block smoothing";
    case PathReason::kSampledFailed:
      return "sampled decode failed";
  }
  return "?";
}

DecodeSwitches DecodeSwitchesFromEnvironment() {
  DecodeSwitches switches;
  switches.full_decode = std::getenv(kFullDecodeVariable) != nullptr;
  switches.library_entropy = std::getenv(kLibraryEntropyVariable) != nullptr;
  switches.sse2_forms = std::getenv(kSse2FormsVariable) != nullptr;
  switches.portable_forms = std::getenv(kPortableFormsVariable) != nullptr;
  return switches;
}

PathReason ChooseDecodePath(const JpegLayout& layout, const DecodeRequest& request,
                            const DecodeSwitches& switches) {
  const int width = request.width, height = request.height;
  const int new_width = request.new_width, new_height = request.new_height;
  if (switches.full_decode) return PathReason::kSwitchedOff;
  if (new_width <= 0 || new_height <= 0 || new_width > width || new_height > height) {
    return PathReason::kNoReduction;
  }
  if (!request.default_settings) return PathReason::kSettings;
  if (layout.components != 3 ||
      (layout.colour != JpegLayout::Colour::kYCbCr && layout.colour != JpegLayout::Colour::kRgb)) {
    return PathReason::kColourSpace;
  }
  if (!SamplingCovered(layout)) return PathReason::kSampling;
  if (request.forms == ReconstructionForms::kNone) return PathReason::kNoSimd;
  // A raster beyond the rule fails by the rule, in the full decode; coefficient arrays beyond
  // the codec's cap would fail where the full decode might not.
  if (!RasterBytes(width, height, 24).has_value() ||
      CoefficientBytes(layout, layout.progressive) + kCodecOverhead >
          static_cast<std::uint64_t>(kMaxCodecMemory)) {
    return PathReason::kMemory;
  }
  // Keeping many of the pixels, the sampled decode costs more than the full one, which
  // upsamples and converts whole rows with SIMD code: it pays from about one pixel in eight on
  // (a small picture costs little either way, unless it keeps every pixel: a folder of tiny
  // files at their own size would pay the sampled path's set-up on each one for nothing).
  // Keeping most of them, it would also hold more.
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  const std::uint64_t picked =
      static_cast<std::uint64_t>(new_width) * static_cast<std::uint64_t>(new_height);
  const std::uint64_t sampled = SampledBytes(layout, width, height, new_width, new_height);
  if (((pixels > kSmallPicture || picked == pixels) && picked * 8 > pixels) ||
      (sampled > kSmallDecode && sampled > FullBytes(layout, true, width, height))) {
    return PathReason::kLittleReduction;
  }
  return PathReason::kSampled;
}

std::uint64_t DecodeAndStretchBytes(const JpegLayout& layout, const DecodeRequest& request,
                                    PathReason reason) {
  const auto nw = static_cast<std::uint64_t>(request.new_width < 0 ? 0 : request.new_width);
  const auto nh = static_cast<std::uint64_t>(request.new_height < 0 ? 0 : request.new_height);
  const std::uint64_t target = RowBytes(nw, 4) * nh;
  if (reason == PathReason::kSampled) {
    return SampledBytes(layout, request.width, request.height, request.new_width,
                        request.new_height) +
           target;
  }
  return FullBytes(layout, request.default_settings, request.width, request.height) + target;
}

EntropyDecoder ChooseEntropyDecoder(const ScanLayout& scan, const DecodeSwitches& switches) {
  // The format's limit of components in one scan.
  constexpr int kMaxScanComponents = 4;
  if (switches.library_entropy) return EntropyDecoder::kSwitchedOff;
  if (scan.progressive) {
    // The own progressive decoding (entropy_progressive.h) checks every scan's fields and tables
    // itself as it meets them.
    return scan.arithmetic || scan.precision != 8 || scan.components < 1 ||
                   scan.components > kMaxScanComponents
               ? EntropyDecoder::kCoding
               : EntropyDecoder::kOwn;
  }
  if (scan.scan_components != scan.components) return EntropyDecoder::kScans;
  if (scan.arithmetic || scan.precision != 8 || scan.components < 2 ||
      scan.components > kMaxScanComponents || scan.ss != 0 || scan.se != 63 || scan.ah != 0 ||
      scan.al != 0 || !scan.tables_given) {
    return EntropyDecoder::kCoding;
  }
  return EntropyDecoder::kOwn;
}

}  // namespace bildgroesse
