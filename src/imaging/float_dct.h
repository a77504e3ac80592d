// The float steps of the codec that decide output bytes, as the tool's own: the inverse DCT of
// the full decode and the encoder's forward DCT with its quantization. Each computes exactly what
// libjpeg-turbo's x86 SIMD code computes (jidctflt-sse2, jfdctflt-sse, jquantf-sse2: the same
// instructions on x86-64 and i686), every operation rounded to float in the same order, so that
// every processor writes the bytes an x86-64 build writes. Plain C++ compiled without contraction
// (-ffp-contract=off); no libjpeg in here (jpeg_float_dct.h is the glue).
#pragma once

#include <cstddef>
#include <cstdint>

namespace bildgroesse {

// The 64 entries of a quantization table, in natural (row-major) order.
using QuantTable = std::uint16_t[64];

// The inverse DCT's multipliers for a table, as the library makes them for its float IDCT: each
// entry times the AA&N scale factors of its row and column, in double, then cut to float. No
// table (nullptr) gives zeros, as the library's multipliers start.
void InverseDctMultipliers(const std::uint16_t* quant, float multipliers[64]);

// The forward DCT's divisors for a table, as the library makes them for its float FDCT: 1 over
// the entry times the AA&N scale factors of its row and column times 8, in double, cut to float.
void ForwardDctDivisors(const std::uint16_t* quant, float divisors[64]);

// One block: the coefficients (natural order) dequantized by `multipliers`, the 2-D inverse DCT,
// and each sample rounded as the SSE2 code rounds it (round(value / 8) to even, its low 16 bits
// saturated to a signed byte, plus 128 with wrap-around) into rows[r][column .. column + 7].
void InverseDctBlock(const std::int16_t coefficients[64], const float multipliers[64],
                     std::uint8_t* const rows[8], std::size_t column);

// One block of samples, rows[r][column .. column + 7], less 128, through the 2-D forward DCT,
// times `divisors` and rounded to the nearest integer (ties to even, saturated to 16 bits) into
// `coefficients` (natural order).
void ForwardDctQuantize(const std::uint8_t* const rows[8], std::size_t column,
                        const float divisors[64], std::int16_t coefficients[64]);

// The same two in the portable form, which every processor without SSE2 runs (the functions
// above are these there): for the tests, which compare both forms on x86.
void InverseDctBlockPortable(const std::int16_t coefficients[64], const float multipliers[64],
                             std::uint8_t* const rows[8], std::size_t column);
void ForwardDctQuantizePortable(const std::uint8_t* const rows[8], std::size_t column,
                                const float divisors[64], std::int16_t coefficients[64]);

}  // namespace bildgroesse
