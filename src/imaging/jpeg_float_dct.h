// The tool's own float DCTs (float_dct.h) put into libjpeg's pipeline in place of the library's,
// whose results differ between processors (SIMD code on x86 only; plain C elsewhere, perhaps
// compiled with fused multiply-adds). Everything else of the pipeline stays the library's: its
// integer steps give the same bytes on every processor. Private to the codec's rooms, like
// jpeg_library.h.
#pragma once

#include "imaging/jpeg_library.h"

namespace bildgroesse {

// The float IDCT's multipliers of a quantization table (InverseDctMultipliers); no table gives
// zeros, as the library's table starts.
void FloatMultipliers(const JQUANT_TBL* quant, float* table);

// The full decode's float IDCT as the tool's own, for every component the library would give
// its float IDCT at full size (the scaled sizes keep the library's integer ones). Set up before
// jpeg_start_decompress: once the library has made its modules, the output pass's set-up picks
// the tool's method after its own each time it runs. Takes the codec's client_data; `own` must
// outlive the decode.
struct OwnInverseDct {
  void (*library_realize)(j_common_ptr) = nullptr;
  void (*library_start_pass)(j_decompress_ptr) = nullptr;
  float multipliers[MAX_COMPONENTS][DCTSIZE2] = {};
};
void UseOwnInverseDct(jpeg_decompress_struct& codec, OwnInverseDct& own);

// The encoder's float FDCT and quantization as the tool's own, after jpeg_start_compress (with
// the float DCT method), for every pass to come. `own` must outlive the encode.
struct OwnForwardDct {
  jpeg_forward_dct pub;  // first member: the library calls through codec.fdct
  float divisors[NUM_QUANT_TBLS][DCTSIZE2];
  // Each block's coefficients in code (zigzag) order rather than natural order, for the own
  // progressive entropy coding (entropy_encode.h), the only reader of the blocks then.
  bool code_order = false;
};
void UseOwnForwardDct(jpeg_compress_struct& codec, OwnForwardDct& own);

}  // namespace bildgroesse
