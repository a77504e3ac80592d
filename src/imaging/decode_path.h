// Which decode a picture takes, and why: pure functions of a few plain fields of the header, the
// request and the switches, with no libjpeg in them. The ladder (picture_decode.h) carries out
// the choice; the picture makes it once (TJPEGImage::PlanStretch) and the memory estimate takes
// it from there.
//
// For a reduction, the rows and columns the nearest-neighbour stretch picks are known before
// decoding (SourceIndexOf), and the sampled decode reconstructs only those pixels
// (reconstruction.h): each, to the bit, what the library's full decode gives on x86. Whatever
// the sampled path cannot promise takes the full decode, as before.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace bildgroesse {

// What the header says about how the picture is coded, as far as the choice of path needs it.
struct JpegLayout {
  enum class Colour { kOther, kGray, kYCbCr, kRgb, kCmyk, kYcck };
  Colour colour = Colour::kOther;
  int components = 0;
  bool progressive = false;
  bool multiple_scans = false;
  int max_h = 1, max_v = 1;  // the largest sampling factors
  struct Component {
    int h = 1, v = 1;                                // sampling factors
    std::uint32_t blocks_wide = 0, blocks_high = 0;  // of its coefficient array, padded to the MCU
  };
  std::vector<Component> component;
};

// The codec may use at most this much working memory; a codec that needs more fails as out of
// memory (the library then asks for backing store, which this build does not have). The choice
// of path keeps within it too.
inline constexpr long kMaxCodecMemory = std::numeric_limits<std::int32_t>::max();

// The reconstruction's forms this build and processor run (SelectForms, reconstruction.h):
// each gives the same bits; kNone where the build has none, and every decode is a full one.
enum class ReconstructionForms { kNone, kPortable, kSse2, kAvx2 };

// The forms' name, for the tests and the benchmark.
const char* ReconstructionFormsName(ReconstructionForms forms);

// The switches of the decode, read once at start-up (InitDecodeSwitches, jpeg_image.h) and
// passed in from there; the tests pass their own. All off, every decode takes the path its
// picture allows. For the tests and the benchmark, which compare the paths and measure them; not
// meant for users. Set (to anything) in the environment, each variable sets its switch.
inline constexpr const char* kFullDecodeVariable = "BILDGROESSE_FULL_DECODE";
inline constexpr const char* kLibraryEntropyVariable = "BILDGROESSE_LIBRARY_ENTROPY";
inline constexpr const char* kSse2FormsVariable = "BILDGROESSE_SSE2_FORMS";
inline constexpr const char* kPortableFormsVariable = "BILDGROESSE_PORTABLE_FORMS";
struct DecodeSwitches {
  bool full_decode = false;      // kFullDecodeVariable: every decode a full one
  bool library_entropy = false;  // kLibraryEntropyVariable: the entropy decoding of a sampled
                                 // decode left to libjpeg
  bool sse2_forms = false;       // kSse2FormsVariable: the SSE2 forms of the reconstruction
                                 // where the processor has AVX2
  bool portable_forms = false;   // kPortableFormsVariable: the portable forms, as a processor
                                 // without SSE2 runs them
  // Not from the environment. The benchmark's stage profile: the time of the reconstruction
  // measured (DecodeReport::reconstruction_seconds); no clock is read without it.
  bool profile = false;
  // The tool's: a bug of the sampled decode (any exception but the codec's own failures) gives
  // the full decode's outcome and DecodeReport::bug. Without it (the tests, the fuzz target),
  // the bug leaves the decode.
  bool fall_back_on_bugs = false;
};
// The switches the environment sets; `profile` and `fall_back_on_bugs` off.
DecodeSwitches DecodeSwitchesFromEnvironment();

// Why a decode takes the path it takes; the first reason that applies. Only kSampled is the
// sampled path.
enum class PathReason {
  kSampled,
  kSwitchedOff,      // DecodeSwitches::full_decode
  kNoReduction,      // a side of the target is 0, negative or larger than the picture's
  kSettings,         // grayscale, scaled, fast or 8-bit decoding
  kColourSpace,      // not three-component YCbCr or RGB (gray output is dithered over the rows)
  kSampling,         // a sampling ratio other than 1 or 2 in a direction
  kNoSimd,           // no form of the reconstruction in this build (ReconstructionForms::kNone:
                     // its float arithmetic keeps more than single precision)
  kMemory,           // the coefficient arrays would pass the codec's cap, or the raster the rule
  kLittleReduction,  // more than one pixel in eight kept (of a small picture: all of them):
                     // slower, or holding more, sampled
  // Known only once the coefficients are read: the full decode then runs after all.
  kBlockSmoothing,  // an incomplete progressive file, which the library smooths
  kSampledFailed,   // the sampled decode failed (the codec's own failure, rows not all
                    // written, or a bug: DecodeReport::bug); the full decode gives the outcome
};

// The reason's name, for the tests and the benchmark.
const char* PathReasonName(PathReason reason);

// One decode of a picture of `width` x `height` for the one stretch onto `new_width` x
// `new_height` it serves (0 x 0: none planned).
struct DecodeRequest {
  int width = 0, height = 0;
  int new_width = 0, new_height = 0;
  bool default_settings = true;  // 24-bit colour at full size, best quality
  ReconstructionForms forms = ReconstructionForms::kNone;
  bool operator==(const DecodeRequest&) const = default;
};

PathReason ChooseDecodePath(const JpegLayout& layout, const DecodeRequest& request,
                            const DecodeSwitches& switches);

// The bytes one entry holds at most while it is decoded and stretched on the path `reason`
// chose, without the compressed file itself: the codec's arrays, the decoded (or sampled)
// raster and the target raster. 64-bit, so that it cannot wrap.
std::uint64_t DecodeAndStretchBytes(const JpegLayout& layout, const DecodeRequest& request,
                                    PathReason reason);

// Who decodes the entropy-coded data of a sampled decode: the tool itself (entropy_baseline.h for
// one baseline scan, entropy_progressive.h for a progressive file), or libjpeg, and then why.
enum class EntropyDecoder {
  kOwn,
  kSwitchedOff,  // DecodeSwitches::library_entropy
  kScans,        // the components come in several scans
  kCoding,       // arithmetic coding, 12-bit samples, more than four components, a table the file
                 // leaves to the library, scan fields of no sequential scan
  kStopped,      // the own decoding met what only the library handles (damaged data, a restart
                 // marker out of turn, bytes it would skip, more after the scan)
};

const char* EntropyDecoderName(EntropyDecoder decoder);

// What the first scan's header says, as far as the choice of entropy decoder needs it.
struct ScanLayout {
  bool progressive = false;
  int components = 0;       // of the frame
  int scan_components = 0;  // of the first scan
  bool arithmetic = false;
  int precision = 8;                    // bits per sample
  int ss = 0, se = 63, ah = 0, al = 0;  // spectral selection, successive approximation
  // Every Huffman and quantization table the scan names is given in the file, and its MCU rows
  // cover each component's block rows.
  bool tables_given = true;
};

EntropyDecoder ChooseEntropyDecoder(const ScanLayout& scan, const DecodeSwitches& switches);

// The outcome of one decode, kept by the picture (TJPEGImage::LastDecode): the path and why, who
// decoded the entropy-coded data of a sampled one, and whether a bug sent it to the full decode.
struct DecodeReport {
  PathReason reason = PathReason::kNoReduction;
  EntropyDecoder entropy = EntropyDecoder::kOwn;
  bool bug = false;  // kSampledFailed for a bug (DecodeSwitches::fall_back_on_bugs)
  // With DecodeSwitches::profile: the time the sampled decode spent reconstructing pixels
  // (inverse DCT, upsampling, colour conversion); the rest is libjpeg's reading and the entropy
  // decoding.
  double reconstruction_seconds = 0;
};

}  // namespace bildgroesse
