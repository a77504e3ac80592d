// The tool's own progressive entropy decoding (entropy_progressive.h) on the library's side of
// the boundary: what the header read left for it (the frame, the tables before the first scan,
// the first scan's fields), the whole coefficient arrays it fills, and their hand-over to the
// reconstruction. Private to the codec's rooms, like jpeg_library.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/decode_path.h"
#include "imaging/entropy_progressive.h"
#include "imaging/jpeg_library.h"
#include "imaging/reconstruction.h"

namespace bildgroesse {

// The frame points into the tables this holds; the quantization tables are the codec's, as the
// header left them (the decoding stops at any table defined between scans).
struct OwnProgressive {
  ProgressiveFrame frame;
  ProgressiveScanHeader first;
  HuffmanTable dc_tables[NUM_HUFF_TBLS], ac_tables[NUM_HUFF_TBLS];
  const JQUANT_TBL* quant[MAX_COMPS_IN_SCAN] = {};
  const std::uint8_t* data = nullptr;  // the first scan's entropy-coded data, to the end
  const std::uint8_t* end = nullptr;
};

// The frame and first scan of a progressive file ChooseEntropyDecoder gives to the own decoding
// (EntropyDecoder::kOwn), without arrays.
void PrepareOwnProgressive(const jpeg_decompress_struct& codec, const JpegLayout& layout,
                           OwnProgressive& own);

// The frame's whole coefficient arrays, zeroed, with the cap the library's have
// (CoefficientRows). They come as one block of the thread's raster memory, so that the next
// photo of a batch finds it kept and touches no fresh pages.
class ProgressiveArrays {
 public:
  explicit ProgressiveArrays(ProgressiveFrame& frame);
  ~ProgressiveArrays();
  ProgressiveArrays(const ProgressiveArrays&) = delete;
  ProgressiveArrays& operator=(const ProgressiveArrays&) = delete;

  // False when the memory cannot be had, or an array would pass the cap.
  bool Ready() const { return memory_ != nullptr; }

 private:
  std::uint8_t* memory_ = nullptr;
  std::size_t bytes_ = 0;
};

// Every block row of the decoded arrays to `picture`, component by component, as
// CoefficientRows::Finish hands over a progressive file's.
void HandOverProgressive(const OwnProgressive& own, SampledPicture& picture);

}  // namespace bildgroesse
