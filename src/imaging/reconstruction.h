// The reconstruction of the picked pixels of a sampled decode from their coefficients, away from
// the libjpeg boundary: libjpeg-turbo's float inverse DCT as its SSE2 code computes it (the same
// instructions on x86-64 and i686), its fancy upsampling and its YCbCr-to-RGB conversion, each
// at the picked samples only, so that each pixel is, to the bit, what the library's full decode
// gives on x86. The coefficients come a row of 8x8 blocks of a component at a time, once they
// are final (CoefficientRows, or the own entropy decoding). The forms that compute it for an
// instruction set are chosen once, as a value (SelectForms); what they share is in
// reconstruction_forms.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/decode_path.h"

namespace bildgroesse {

struct FormFunctions;
struct PlaneSamples;

// The forms this build and processor run best: AVX2 where both have it (and the switches do not
// ask for SSE2), else SSE2 where the build has it, else the portable forms (which the switches
// may also ask for), or none where the build's float arithmetic cannot give their bits (x87
// code: the full decode then, PathReason::kNoSimd).
ReconstructionForms SelectForms(const DecodeSwitches& switches);

// The source index of each of `target_count` positions over `source_count` (SourceIndexOf).
std::vector<int> PickedIndices(int target_count, int source_count);

struct PlaneGeometry {
  int h_ratio = 1, v_ratio = 1;  // the largest sampling factor over the component's, 1 or 2
  int width = 0, height = 0;     // samples of the component inside the picture
  int block_rows = 0;            // rows of blocks of its coefficient array
};

class SampledPicture {
 public:
  // The picture's pixels at rows[i], columns[j] (ascending) are to be reconstructed. `planes`
  // are Y, Cb, Cr, or R, G, B when `rgb`. `streamed`: the components' block rows come in
  // step, a row of MCUs at a time (a single-scan file, and any file the own entropy decodings
  // take), so that only a few of them need to be held.
  // `forms`: SelectForms's, or any other form the build has (the tests run each). With `seconds`,
  // the time spent in BlockRowDone and Finish is added to *seconds; without, no clock is read.
  SampledPicture(const std::vector<PlaneGeometry>& planes, bool rgb, std::vector<int> rows,
                 std::vector<int> columns, bool streamed, ReconstructionForms forms,
                 double* seconds = nullptr);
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
  void WriteReadyRows();
  void WriteRow(std::size_t i);

  std::vector<PlaneSamples> planes_;
  const FormFunctions& functions_;
  bool rgb_;
  std::vector<int> rows_, columns_;
  std::uint8_t* memory_ = nullptr;  // the samples of every component
  std::size_t memory_bytes_ = 0;
  std::uint8_t* raster_ = nullptr;
  std::size_t pitch_ = 0;
  std::size_t next_row_ = 0;  // the first picked row not written yet
  bool overrun_ = false;
  double* seconds_;
};

}  // namespace bildgroesse
