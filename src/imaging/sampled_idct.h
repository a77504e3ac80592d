// The eight-lane float inverse DCT of the sampled decode, in a file of its own that is compiled
// with AVX2 (sampled_idct_avx.cpp); BG_SAMPLED_IDCT_AVX2 says that the build has it.
#pragma once

#include <cstdint>

namespace bildgroesse {

#if defined(BG_SAMPLED_IDCT_AVX2)
// The samples at rows[0 .. row_count) (ascending, below 8) of `count` (1 to 8) blocks of one
// component: sample (rows[i], column c) of blocks[b] at out[i * 64 + c * 8 + b]. Bit for bit
// what the library's SSE2 float IDCT gives. Only where the processor has AVX2.
void InverseDctRowsAvx2(const std::int16_t* const blocks[8], int count, const float* multipliers,
                        const int* rows, int row_count, std::uint8_t* out);
#endif

}  // namespace bildgroesse
