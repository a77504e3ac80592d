// The eight-lane float inverse DCT of the sampled decode, in a file of its own that is compiled
// with AVX2 (sampled_idct_avx.cpp); BG_SAMPLED_IDCT_AVX2 says that the build has it.
#pragma once

#include <cstdint>

namespace bildgroesse {

// One 1-D pass of the AA&N float IDCT over the lanes of V, in the order of operations of
// libjpeg-turbo's SSE2 code (each operation rounds to float, so the order is what makes the bits
// the same). Ops gives V's Add, Sub, Mul and Set1 (a broadcast); each user has its own, compiled
// for its own instruction set.
template <typename Ops, typename V>
inline void Idct8(const V in[8], V out[8]) {
  const V k1_414 = Ops::Set1(1.414213562373095048801689f);
  const V k1_847 = Ops::Set1(1.847759065022573512256366f);
  const V k1_082 = Ops::Set1(1.082392200292393968799446f);
  const V kM2_613 = Ops::Set1(-2.613125929752753055713286f);
  // Even part
  const V tmp10 = Ops::Add(in[0], in[4]);
  const V tmp11 = Ops::Sub(in[0], in[4]);
  const V tmp13 = Ops::Add(in[2], in[6]);
  const V tmp12 = Ops::Sub(Ops::Mul(Ops::Sub(in[2], in[6]), k1_414), tmp13);
  const V tmp0 = Ops::Add(tmp10, tmp13);
  const V tmp3 = Ops::Sub(tmp10, tmp13);
  const V tmp1 = Ops::Add(tmp11, tmp12);
  const V tmp2 = Ops::Sub(tmp11, tmp12);
  // Odd part
  const V z11 = Ops::Add(in[1], in[7]);
  const V z13 = Ops::Add(in[5], in[3]);
  const V z12 = Ops::Sub(in[1], in[7]);
  const V z10 = Ops::Sub(in[5], in[3]);
  const V tmp7 = Ops::Add(z11, z13);
  const V odd11 = Ops::Mul(Ops::Sub(z11, z13), k1_414);
  const V z5 = Ops::Mul(Ops::Add(z10, z12), k1_847);
  const V odd12 = Ops::Add(Ops::Mul(z10, kM2_613), z5);
  const V odd10 = Ops::Sub(Ops::Mul(z12, k1_082), z5);
  const V tmp6 = Ops::Sub(odd12, tmp7);
  const V tmp5 = Ops::Sub(odd11, tmp6);
  const V tmp4 = Ops::Add(odd10, tmp5);
  out[0] = Ops::Add(tmp0, tmp7);
  out[7] = Ops::Sub(tmp0, tmp7);
  out[1] = Ops::Add(tmp1, tmp6);
  out[6] = Ops::Sub(tmp1, tmp6);
  out[2] = Ops::Add(tmp2, tmp5);
  out[5] = Ops::Sub(tmp2, tmp5);
  out[4] = Ops::Add(tmp3, tmp4);
  out[3] = Ops::Sub(tmp3, tmp4);
}

#if defined(BG_SAMPLED_IDCT_AVX2)
// The samples at rows[0 .. row_count) (ascending, below 8) of `count` (1 to 8) blocks of one
// component: sample (rows[i], column c) of blocks[b] at out[i * 64 + c * 8 + b]. Bit for bit
// what the library's SSE2 float IDCT gives. Only where the processor has AVX2.
void InverseDctRowsAvx2(const std::int16_t* const blocks[8], int count, const float* multipliers,
                        const int* rows, int row_count, std::uint8_t* out);
#endif

}  // namespace bildgroesse
