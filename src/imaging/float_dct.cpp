// The block steps are written once, over a lane type of four floats (the width of the library's
// SSE registers: the passes run as its code does, four columns or four rows at a time), and built
// twice: the portable lanes of GCC's and clang's vector types, which every processor has (NEON on
// ARM, plain instructions elsewhere), and on x86 the SSE2 lanes, which the compiler does not make
// of the portable ones as well as they are written here. Both give the same bits: each lane
// rounds as a float of its own would, with no contraction and no reordering.
// Both DCTs stand in this one room, a little over the size of the others: they share the lane
// type, its rounding steps and the tables' scale factors, which only make sense together.
#include "imaging/float_dct.h"

#include <bit>
#include <cfloat>
#include <cstring>

#include "imaging/reconstruction_forms.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bildgroesse {
namespace {

// Every float operation must round to float, as the SSE unit does: not so on the x87 unit, whose
// extended precision would give other bits (the 32-bit builds use -mfpmath=sse).
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must round each operation to float");
#if defined(__FAST_MATH__)
#error "the float steps need IEEE arithmetic as written: no -ffast-math"
#endif
static_assert(std::endian::native == std::endian::little, "lanes are read as x86 orders them");

// The AA&N scale factors of the rows and columns, as the library has them.
constexpr double kAanScale[8] = {1.0, 1.387039845, 1.306562965, 1.175875602,
                                 1.0, 0.785694958, 0.541196100, 0.275899379};

// Added to a value below 2^22 and taken away again, it rounds the value to an integer, ties to
// even, as cvtps2dq does: its ulp is 1.
constexpr float kIntegerMagic = 12582912.0f;  // 1.5 * 2^23

template <typename V, typename T>
V Load(const T* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The portable lanes. Besides the arithmetic, each lane type has the steps at the block's edges.
// DequantizeRow: coefficients row[0 .. 7] times multipliers[0 .. 7], as columns 0 .. 3, 4 .. 7.
// Transpose: rows a, b, c, d of a 4 x 4 tile become its columns.
// StoreSamples: out[c] holds column c of four rows (lanes: the rows); the SSE2 code's rounding
// (the low 16 bits of value + kRoundMagic as a signed word, saturated to a signed byte, plus 128
// with wrap-around) into rows[i][column .. column + 7].
// LoadSamples: samples[0 .. 7] less 128, as columns 0 .. 3 and 4 .. 7.
// QuantizeRow: columns 0 .. 3 and 4 .. 7 of one row times divisors[0 .. 7], rounded to the
// nearest integer, ties to even, saturated to 16 bits (cvtps2dq, packssdw) into out[0 .. 7].
struct PortableLanes {
  using V = float __attribute__((vector_size(16)));
  using I4 = std::int32_t __attribute__((vector_size(16)));
  using S8 = std::int16_t __attribute__((vector_size(16)));
  using B16 = std::uint8_t __attribute__((vector_size(16)));

  static V Add(V a, V b) { return a + b; }
  static V Sub(V a, V b) { return a - b; }
  static V Mul(V a, V b) { return a * b; }
  static V Set1(float x) { return V{x, x, x, x}; }

  // mask (all ones or zeros per lane) ? a : b
  static I4 Select(I4 mask, I4 a, I4 b) { return (a & mask) | (b & ~mask); }
  // The low 16 bits of the lanes of a, then of b.
  static S8 LowWords(I4 a, I4 b) {
    return __builtin_shufflevector(std::bit_cast<S8>(a), std::bit_cast<S8>(b), 0, 2, 4, 6, 8, 10,
                                   12, 14);
  }

  template <typename T>
  static void Transpose(T& a, T& b, T& c, T& d) {
    const T ab_low = __builtin_shufflevector(a, b, 0, 4, 1, 5);
    const T ab_high = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const T cd_low = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const T cd_high = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector(ab_low, cd_low, 0, 1, 4, 5);
    b = __builtin_shufflevector(ab_low, cd_low, 2, 3, 6, 7);
    c = __builtin_shufflevector(ab_high, cd_high, 0, 1, 4, 5);
    d = __builtin_shufflevector(ab_high, cd_high, 2, 3, 6, 7);
  }

  static void DequantizeRow(const std::int16_t* row, const float* multipliers, V& low, V& high) {
    const S8 c = Load<S8>(row);
    const I4 c_low = std::bit_cast<I4>(__builtin_shufflevector(c, c, 0, 0, 1, 1, 2, 2, 3, 3)) >> 16;
    const I4 c_high =
        std::bit_cast<I4>(__builtin_shufflevector(c, c, 4, 4, 5, 5, 6, 6, 7, 7)) >> 16;
    low = __builtin_convertvector(c_low, V) * Load<V>(multipliers);
    high = __builtin_convertvector(c_high, V) * Load<V>(multipliers + 4);
  }

  static void StoreSamples(const V out[8], std::uint8_t* const rows[4], std::size_t column) {
    const I4 low = {-128, -128, -128, -128}, high = {127, 127, 127, 127};
    I4 samples[8];
    for (int c = 0; c < 8; ++c) {
      I4 word = (std::bit_cast<I4>(out[c] + Set1(kRoundMagic)) << 16) >> 16;
      word = Select(word < low, low, word);
      word = Select(word > high, high, word);
      samples[c] = word + 128;
    }
    // Lanes: columns; samples[i] and samples[4 + i] are row i.
    Transpose(samples[0], samples[1], samples[2], samples[3]);
    Transpose(samples[4], samples[5], samples[6], samples[7]);
    for (int i = 0; i < 4; ++i) {
      const S8 words = LowWords(samples[i], samples[4 + i]);
      for (int c = 0; c < 8; ++c) rows[i][column + c] = static_cast<std::uint8_t>(words[c]);
    }
  }

  static void LoadSamples(const std::uint8_t* samples, V& low, V& high) {
    I4 l, h;
    for (int i = 0; i < 4; ++i) {
      l[i] = samples[i];
      h[i] = samples[4 + i];
    }
    low = __builtin_convertvector(l, V) - 128.0f;
    high = __builtin_convertvector(h, V) - 128.0f;
  }

  // Clamping first gives what cvtps2dq and packssdw give: every value outside the range rounds
  // to its side's end. A NaN, which cvtps2dq makes 0x80000000, cannot come from samples, but
  // clamps to that end too.
  static I4 Quantize(V value) {
    const V low = Set1(-32768.0f), high = Set1(32767.0f);
    value =
        std::bit_cast<V>(Select(value >= low, std::bit_cast<I4>(value), std::bit_cast<I4>(low)));
    value =
        std::bit_cast<V>(Select(value > high, std::bit_cast<I4>(high), std::bit_cast<I4>(value)));
    return __builtin_convertvector((value + Set1(kIntegerMagic)) - Set1(kIntegerMagic), I4);
  }
  static void QuantizeRow(V low, V high, const float* divisors, std::int16_t* out) {
    const S8 words =
        LowWords(Quantize(low * Load<V>(divisors)), Quantize(high * Load<V>(divisors + 4)));
    std::memcpy(out, &words, sizeof words);
  }
};

#if defined(__SSE2__)
// The SSE2 lanes: the library's own instructions for each step.
struct Sse2Lanes {
  using V = __m128;

  static V Add(V a, V b) { return _mm_add_ps(a, b); }
  static V Sub(V a, V b) { return _mm_sub_ps(a, b); }
  static V Mul(V a, V b) { return _mm_mul_ps(a, b); }
  static V Set1(float x) { return _mm_set1_ps(x); }

  static void Transpose(V& a, V& b, V& c, V& d) { _MM_TRANSPOSE4_PS(a, b, c, d); }

  static void DequantizeRow(const std::int16_t* row, const float* multipliers, V& low, V& high) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
    low = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(c, c), 16)),
                     _mm_loadu_ps(multipliers));
    high = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(c, c), 16)),
                      _mm_loadu_ps(multipliers + 4));
  }

  // As jidctflt-sse2.asm packs them: columns 0 and 1 (2 and 3, ...) as pairs of words per row,
  // saturated to signed bytes, moved by 128, then unpacked into rows.
  static void StoreSamples(const V out[8], std::uint8_t* const rows[4], std::size_t column) {
    const V magic = _mm_set1_ps(kRoundMagic);
    const __m128i low_words = _mm_srli_epi32(_mm_set1_epi32(-1), 16);
    __m128i bits[8];
    for (int c = 0; c < 8; ++c) bits[c] = _mm_castps_si128(_mm_add_ps(out[c], magic));
    auto pair = [&](int c) {
      return _mm_or_si128(_mm_and_si128(bits[c], low_words), _mm_slli_epi32(bits[c + 1], 16));
    };
    const __m128i centre = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i c0145 = _mm_add_epi8(_mm_packs_epi16(pair(0), pair(4)), centre);
    const __m128i c2367 = _mm_add_epi8(_mm_packs_epi16(pair(2), pair(6)), centre);
    const __m128i c0123 = _mm_unpacklo_epi16(c0145, c2367);
    const __m128i c4567 = _mm_unpackhi_epi16(c0145, c2367);
    const __m128i rows01 = _mm_unpacklo_epi32(c0123, c4567);
    const __m128i rows23 = _mm_unpackhi_epi32(c0123, c4567);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[0] + column), rows01);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[1] + column),
                     _mm_unpackhi_epi64(rows01, rows01));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[2] + column), rows23);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[3] + column),
                     _mm_unpackhi_epi64(rows23, rows23));
  }

  static void LoadSamples(const std::uint8_t* samples, V& low, V& high) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i words =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples)), zero);
    const V centre = _mm_set1_ps(128.0f);
    low = _mm_sub_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero)), centre);
    high = _mm_sub_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(words, zero)), centre);
  }

  static void QuantizeRow(V low, V high, const float* divisors, std::int16_t* out) {
    const __m128i l = _mm_cvtps_epi32(_mm_mul_ps(low, _mm_loadu_ps(divisors)));
    const __m128i h = _mm_cvtps_epi32(_mm_mul_ps(high, _mm_loadu_ps(divisors + 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(l, h));
  }
};
using NativeLanes = Sse2Lanes;
#else
using NativeLanes = PortableLanes;
#endif

// One 1-D pass of the AA&N float FDCT over the lanes of V, in the order of operations of
// libjpeg-turbo's SSE code (the same as its C code's).
template <typename Ops, typename V>
inline void Fdct8(const V in[8], V out[8]) {
  const V tmp0 = Ops::Add(in[0], in[7]);
  const V tmp7 = Ops::Sub(in[0], in[7]);
  const V tmp1 = Ops::Add(in[1], in[6]);
  const V tmp6 = Ops::Sub(in[1], in[6]);
  const V tmp2 = Ops::Add(in[2], in[5]);
  const V tmp5 = Ops::Sub(in[2], in[5]);
  const V tmp3 = Ops::Add(in[3], in[4]);
  const V tmp4 = Ops::Sub(in[3], in[4]);
  // Even part
  const V tmp10 = Ops::Add(tmp0, tmp3);
  const V tmp13 = Ops::Sub(tmp0, tmp3);
  const V tmp11 = Ops::Add(tmp1, tmp2);
  const V tmp12 = Ops::Sub(tmp1, tmp2);
  out[0] = Ops::Add(tmp10, tmp11);
  out[4] = Ops::Sub(tmp10, tmp11);
  const V z1 = Ops::Mul(Ops::Add(tmp12, tmp13), Ops::Set1(0.707106781186547524400844f));
  out[2] = Ops::Add(tmp13, z1);
  out[6] = Ops::Sub(tmp13, z1);
  // Odd part
  const V odd10 = Ops::Add(tmp4, tmp5);
  const V odd11 = Ops::Add(tmp5, tmp6);
  const V odd12 = Ops::Add(tmp6, tmp7);
  const V z5 = Ops::Mul(Ops::Sub(odd10, odd12), Ops::Set1(0.382683432365089771728460f));
  const V z2 = Ops::Add(Ops::Mul(odd10, Ops::Set1(0.541196100146196984399723f)), z5);
  const V z4 = Ops::Add(Ops::Mul(odd12, Ops::Set1(1.306562964876376527856643f)), z5);
  const V z3 = Ops::Mul(odd11, Ops::Set1(0.707106781186547524400844f));
  const V z11 = Ops::Add(tmp7, z3);
  const V z13 = Ops::Sub(tmp7, z3);
  out[5] = Ops::Add(z13, z2);
  out[3] = Ops::Sub(z13, z2);
  out[1] = Ops::Add(z11, z4);
  out[7] = Ops::Sub(z11, z4);
}

// The four rows 4 h .. 4 h + 3 of work[0] (their columns 0 .. 3) and work[1] (4 .. 7), turned so
// that tiles[k] holds column k of the four rows.
template <typename L, typename V>
[[gnu::always_inline]] inline void TurnRows(const V work[2][8], int h, V tiles[8]) {
  for (int g = 0; g < 2; ++g) {
    V* tile = tiles + 4 * g;
    for (int i = 0; i < 4; ++i) tile[i] = work[g][4 * h + i];
    L::Transpose(tile[0], tile[1], tile[2], tile[3]);
  }
}

template <typename L>
void InverseDctBlockWith(const std::int16_t coefficients[64], const float multipliers[64],
                         std::uint8_t* const rows[8], std::size_t column) {
  using V = typename L::V;
  // The column pass, four columns at a time: work[g][r] holds row r of columns 4 g .. 4 g + 3.
  // Four columns without AC terms give their dequantized DC term in every row, as the library's
  // code shortcuts them (the whole pass would give the same: it adds and multiplies zeros).
  std::uint64_t ac[2] = {0, 0};
  for (int k = 1; k < 8; ++k) {
    for (int g = 0; g < 2; ++g) ac[g] |= Load<std::uint64_t>(coefficients + 8 * k + 4 * g);
  }
  const bool rows_alike = (ac[0] | ac[1]) == 0;
  V in[2][8];
  for (int k = 0; k < (rows_alike ? 1 : 8); ++k) {
    L::DequantizeRow(coefficients + 8 * k, multipliers + 8 * k, in[0][k], in[1][k]);
  }
  V work[2][8];
  for (int g = 0; g < 2; ++g) {
    if (ac[g] != 0) {
      Idct8<L>(in[g], work[g]);
      continue;
    }
    for (int r = 0; r < 8; ++r) work[g][r] = in[g][0];
  }
  // The row pass, four rows at a time. Without AC terms below coefficient row 0 every row of
  // the work is the same, and so is every row of samples: the first four give the others.
  for (int h = 0; h < 2; ++h) {
    if (h == 1 && rows_alike) {
      for (int r = 4; r < 8; ++r) std::memcpy(rows[r] + column, rows[0] + column, 8);
      break;
    }
    V tiles[8], out[8];
    TurnRows<L>(work, h, tiles);
    Idct8<L>(tiles, out);
    L::StoreSamples(out, rows + 4 * h, column);
  }
}

template <typename L>
void ForwardDctQuantizeWith(const std::uint8_t* const rows[8], std::size_t column,
                            const float divisors[64], std::int16_t coefficients[64]) {
  using V = typename L::V;
  // The row pass, four rows at a time: work[g][k] holds column k of rows 4 g .. 4 g + 3.
  V work[2][8];
  for (int g = 0; g < 2; ++g) {
    V in[8];
    for (int i = 0; i < 4; ++i) L::LoadSamples(rows[4 * g + i] + column, in[i], in[4 + i]);
    L::Transpose(in[0], in[1], in[2], in[3]);
    L::Transpose(in[4], in[5], in[6], in[7]);
    Fdct8<L>(in, work[g]);
  }
  // The column pass, four columns at a time: out[h][r] holds row r of columns 4 h .. 4 h + 3.
  V out[2][8];
  for (int h = 0; h < 2; ++h) {
    V tiles[8];
    TurnRows<L>(work, h, tiles);
    Fdct8<L>(tiles, out[h]);
  }
  for (int r = 0; r < 8; ++r) {
    L::QuantizeRow(out[0][r], out[1][r], divisors + 8 * r, coefficients + 8 * r);
  }
}

}  // namespace

void InverseDctMultipliers(const std::uint16_t* quant, float multipliers[64]) {
  for (int row = 0, i = 0; row < 8; ++row) {
    for (int col = 0; col < 8; ++col, ++i) {
      multipliers[i] =
          quant == nullptr
              ? 0.0f
              : static_cast<float>(static_cast<double>(quant[i]) * kAanScale[row] * kAanScale[col]);
    }
  }
}

void ForwardDctDivisors(const std::uint16_t* quant, float divisors[64]) {
  for (int row = 0, i = 0; row < 8; ++row) {
    for (int col = 0; col < 8; ++col, ++i) {
      divisors[i] = static_cast<float>(
          1.0 / (static_cast<double>(quant[i]) * kAanScale[row] * kAanScale[col] * 8.0));
    }
  }
}

void InverseDctBlock(const std::int16_t coefficients[64], const float multipliers[64],
                     std::uint8_t* const rows[8], std::size_t column) {
  InverseDctBlockWith<NativeLanes>(coefficients, multipliers, rows, column);
}

void ForwardDctQuantize(const std::uint8_t* const rows[8], std::size_t column,
                        const float divisors[64], std::int16_t coefficients[64]) {
  ForwardDctQuantizeWith<NativeLanes>(rows, column, divisors, coefficients);
}

void InverseDctBlockPortable(const std::int16_t coefficients[64], const float multipliers[64],
                             std::uint8_t* const rows[8], std::size_t column) {
  InverseDctBlockWith<PortableLanes>(coefficients, multipliers, rows, column);
}

void ForwardDctQuantizePortable(const std::uint8_t* const rows[8], std::size_t column,
                                const float divisors[64], std::int16_t coefficients[64]) {
  ForwardDctQuantizeWith<PortableLanes>(rows, column, divisors, coefficients);
}

}  // namespace bildgroesse
