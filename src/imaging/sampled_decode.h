// The sampled decode: how the imaging layer carries out "decode the picture, then stretch it"
// for a reduction without reconstructing the pixels the stretch leaves out.
//
// ResizeJPEG tells the picture the stretch it is about to serve (TJPEGImage::PlanStretch). When
// that stretch is a reduction, the rows and columns the nearest-neighbour mapping picks are
// known before decoding (SourceIndexOf). The decode lets libjpeg read the markers; the
// coefficients of the commonest photo (one baseline scan) come from the tool's own entropy
// decoding (entropy_baseline.h), which leaves every file it cannot decode cleanly to libjpeg's
// (jpeg_read_coefficients: every marker, table, restart, scan, warning and failure stays the
// library's). The decode then reconstructs only the picked pixels: the float inverse DCT
// of the blocks that hold a picked sample, only as far as the rows it needs, then the library's
// fancy upsampling and YCbCr-to-RGB conversion at the picked pixels alone. Each reconstructed
// pixel is, to the bit, what the library's full decode gives on x86 (its SSE2 float IDCT,
// sampled_reconstruction.cpp). The source bitmap then holds a sampled raster: the picked pixels
// only, in the target's size, standing for the whole picture (TBitmapImage::Sampled); the
// stretch onto the target copies them one to one.
//
// Whatever the path cannot promise takes the full decode, as before (ChooseDecodePath); a
// sampled decode that fails for any reason is done again in full, so that every failure is the
// full decode's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bildgroesse {

// Set (to anything) in the environment, it makes every decode a full one. For the tests and
// the benchmark that compare the two paths; not meant for users.
inline constexpr const char* kFullDecodeVariable = "BILDGROESSE_FULL_DECODE";
// Set (to anything), it leaves the entropy decoding of a sampled decode to libjpeg even where
// the tool's own would do it (entropy_baseline.h). For the tests and the benchmark, like the above.
inline constexpr const char* kLibraryEntropyVariable = "BILDGROESSE_LIBRARY_ENTROPY";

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

enum class DecodePath { kFull, kSampled };

// Why a decode takes the path it takes; the first reason that applies.
enum class PathReason {
  kSampled,
  kSwitchedOff,        // kFullDecodeVariable is set
  kNoReduction,        // a side of the target is 0, negative or larger than the picture's
  kSettings,           // grayscale, scaled, fast or 8-bit decoding
  kColourSpace,        // not three-component YCbCr or RGB (gray output is dithered over the rows)
  kSampling,           // a sampling ratio other than 1 or 2 in a direction
  kLibrarySimdChoice,  // an environment variable changes libjpeg's choice of SIMD code
  kNoSimd,             // not built for x86 with SSE2
  kMemory,             // the coefficient arrays would pass the codec's cap, or the raster the rule
  kLittleReduction,    // more than one pixel in eight kept (of a small picture: all of them):
                       // slower, or holding more, sampled
  // Known only once the coefficients are read: the full decode then runs after all.
  kBlockSmoothing,  // an incomplete progressive file, which the library smooths
  kSampledFailed,   // the sampled decode failed; the full decode gives the outcome
};

// The reason's name, for the tests and the benchmark.
const char* PathReasonName(PathReason reason);

struct PathChoice {
  DecodePath path;
  PathReason reason;
};

// The path of one decode of a picture of `width` x `height` (with that layout) for a stretch onto
// `new_width` x `new_height`; `default_settings` when the decode settings are the defaults
// (24-bit colour at full size, best quality).
PathChoice ChooseDecodePath(const JpegLayout& layout, bool default_settings, int width, int height,
                            int new_width, int new_height);

// The bytes one entry holds at most while it is decoded and stretched onto `new_width` x
// `new_height` on the path it takes, without the compressed file itself: the codec's arrays,
// the decoded (or sampled) raster and the target raster. 64-bit, so that it cannot wrap.
std::uint64_t DecodeAndStretchBytes(const JpegLayout& layout, bool default_settings, int width,
                                    int height, int new_width, int new_height);

// The source index of each of `target_count` positions over `source_count` (SourceIndexOf).
std::vector<int> PickedIndices(int target_count, int source_count);

// Who decoded the entropy-coded data of this thread's last sampled decode: the tool itself
// (entropy_baseline.h), or libjpeg, and then why.
enum class EntropyDecoder {
  kOwn,
  kSwitchedOff,  // kLibraryEntropyVariable is set
  kProgressive,
  kScans,    // the components come in several scans
  kCoding,   // arithmetic coding, 12-bit samples, a table the file leaves to the library,
             // scan fields of no sequential scan
  kStopped,  // the own decoding met what only the library handles (damaged data, a restart
             // marker out of turn, bytes it would skip, more after the scan)
};

const char* EntropyDecoderName(EntropyDecoder decoder);
EntropyDecoder LastEntropyDecoder();

// The time this thread's sampled decodes spent reconstructing pixels (inverse DCT, upsampling,
// colour conversion), in seconds since it started: the rest of a sampled decode is libjpeg's
// reading and entropy decoding. For the benchmark's stage profile.
double SampledReconstructionSeconds();

// The reconstruction of the picked pixels, away from the libjpeg boundary: jpeg_codec.cpp hands
// over each component's coefficients a row of 8x8 blocks at a time, once they are final.
struct PlaneGeometry {
  int h_ratio = 1, v_ratio = 1;  // the largest sampling factor over the component's, 1 or 2
  int width = 0, height = 0;     // samples of the component inside the picture
  int block_rows = 0;            // rows of blocks of its coefficient array
};

class SampledPicture {
 public:
  // The picture's pixels at rows[i], columns[j] (ascending) are to be reconstructed. `planes`
  // are Y, Cb, Cr, or R, G, B when `rgb`. `streamed`: a single-scan file, whose components'
  // block rows come in step, so that only a few of them need to be held.
  SampledPicture(const std::vector<PlaneGeometry>& planes, bool rgb, std::vector<int> rows,
                 std::vector<int> columns, bool streamed);
  ~SampledPicture();
  SampledPicture(const SampledPicture&) = delete;
  SampledPicture& operator=(const SampledPicture&) = delete;

  // Where the picked pixels go, before the first block row: picked row i at row i, blue, green,
  // red, `pitch` bytes per row.
  void SetRaster(std::uint8_t* raster, std::size_t pitch);
  // Block row `block_row` of plane `plane` is final: `blocks` holds its blocks, 64 coefficients
  // each in natural order, `multipliers` the dequantization as the library's float IDCT takes
  // it. Reconstructs the samples of the row that a picked pixel needs, and upsamples and converts
  // the picked rows whose samples are all final now. Every block row of every plane comes once,
  // in order. Runs inside the library's calls, so it never throws.
  void BlockRowDone(int plane, int block_row, const std::int16_t* blocks,
                    const float* multipliers) noexcept;
  // After the last block row: whether every picked row was written (false: the block rows came
  // otherwise than promised, and the pixels cannot be trusted).
  bool Finish();

 private:
  struct Plane;
  void WriteReadyRows();
  void WriteRow(std::size_t i);

  std::vector<Plane> planes_;
  bool rgb_;
  std::vector<int> rows_, columns_;
  std::uint8_t* memory_ = nullptr;  // the samples of every component
  std::size_t memory_bytes_ = 0;
  std::uint8_t* raster_ = nullptr;
  std::size_t pitch_ = 0;
  std::size_t next_row_ = 0;  // the first picked row not written yet
  bool overrun_ = false;
};

}  // namespace bildgroesse
