// The tool's own progressive entropy decoding (entropy_progressive.h) on the library's side of
// the boundary: what the header read left for it (the frame, the tables before the first scan,
// the first scan's fields), and the hand-over of its block rows to the reconstruction. Private to
// the codec's rooms, like jpeg_library.h.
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

// The own progressive decoding of `own`, each block row handed to `picture` as it is final.
// Where it stops, the rows handed over must be thrown away. Throws only std::bad_alloc.
ProgressiveResult DecodeOwnProgressive(const OwnProgressive& own, SampledPicture& picture);

}  // namespace bildgroesse
