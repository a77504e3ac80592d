// The SSE2 forms of the reconstruction (reconstruction_forms.h): the float inverse DCT on four
// lanes, as the library's SSE2 code computes it (the column pass on each block's columns, four at
// a time, and only as far as the rows wanted; the row pass on one row of four blocks at a time),
// and the upsampling and conversion of eight pixels at a time. SSE2 is part of every x86-64
// processor and of the 32-bit Windows build's target.
#include "imaging/reconstruction_forms.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>

namespace bildgroesse {
namespace {

// Four lanes, as in the library's SSE2 code (Idct8 in reconstruction_forms.h).
struct Lanes4 {
  static __m128 Add(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
  static __m128 Sub(__m128 a, __m128 b) { return _mm_sub_ps(a, b); }
  static __m128 Mul(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
  static __m128 Set1(float v) { return _mm_set1_ps(v); }
};

// The samples at rows[0 .. row_count) (ascending, below 8; `wanted` has their bits) of `count`
// (1 to 4) blocks of one component, as the library's SSE2 float IDCT makes them: sample
// (rows[i], column c) of blocks[b] at out[i * 32 + Lane4Offset(c, b)]. The column pass runs on
// each block's columns, four at a time, and makes only the rows wanted; the row pass on one row
// of the four blocks at a time.
void InverseDctRows4(const std::int16_t* const blocks[4], int count, const float* multipliers,
                     unsigned wanted, const int* rows, int row_count, std::uint8_t* out) {
  alignas(16) float work[4][2][8][4];  // [block][columns / 4][row][columns % 4]
  for (int b = 0; b < 4; ++b) {
    for (int group = 0; group < 2; ++group) {
      __m128* data = reinterpret_cast<__m128*>(work[b][group]);
      if (b >= count) {
        for (int i = 0; i < row_count; ++i) data[rows[i]] = _mm_setzero_ps();
        continue;
      }
      const std::int16_t* column = blocks[b] + 4 * group;
      const float* q = multipliers + 4 * group;
      // Four coefficients at a time, as the library tests them.
      std::uint64_t fours[8];
      for (int k = 0; k < 8; ++k) std::memcpy(&fours[k], column + 8 * k, sizeof fours[k]);
      std::uint64_t ac = 0;
      for (int k = 1; k < 8; ++k) ac |= fours[k];
      const __m128 in0 = _mm_mul_ps(
          _mm_cvtepi32_ps(_mm_srai_epi32(
              _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(column)),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(column))),
              16)),
          _mm_loadu_ps(q));
      if (ac == 0) {
        // No AC term in these four columns: every row is the dequantized DC term, as the full
        // pass would give exactly (it only adds and multiplies zeros).
        for (int i = 0; i < row_count; ++i) data[rows[i]] = in0;
        continue;
      }
      __m128 in[8];
      in[0] = in0;
      for (int k = 1; k < 8; ++k) {
        if (fours[k] == 0) {
          in[k] = _mm_setzero_ps();  // the bits of 0 times a multiplier, which is not negative
          continue;
        }
        const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(column + 8 * k));
        in[k] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(c, c), 16)),
                           _mm_loadu_ps(q + 8 * k));
      }
      Idct8Outputs<Lanes4>(in, data, wanted);
    }
  }
  const __m128 magic = _mm_set1_ps(kRoundMagic);
  const __m128i centre = _mm_set1_epi8(static_cast<char>(0x80));
  for (int i = 0; i < row_count; ++i) {
    const int r = rows[i];
    // Lanes are now the four blocks; in[k] holds column k of row r of each.
    __m128 in[8];
    for (int group = 0; group < 2; ++group) {
      __m128 r0 = _mm_load_ps(work[0][group][r]);
      __m128 r1 = _mm_load_ps(work[1][group][r]);
      __m128 r2 = _mm_load_ps(work[2][group][r]);
      __m128 r3 = _mm_load_ps(work[3][group][r]);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      in[4 * group] = r0;
      in[4 * group + 1] = r1;
      in[4 * group + 2] = r2;
      in[4 * group + 3] = r3;
    }
    __m128 data[8];
    Idct8<Lanes4>(in, data);
    // The low 16 bits of value + kRoundMagic are round(value / 8) as a signed word; saturated to a
    // signed byte and moved by 128 (wrapping), as packsswb and paddb do.
    __m128i words[8];
    for (int c = 0; c < 8; ++c) {
      const __m128i bits = _mm_castps_si128(_mm_add_ps(data[c], magic));
      words[c] = _mm_srai_epi32(_mm_slli_epi32(bits, 16), 16);
    }
    const __m128i low =
        _mm_packs_epi16(_mm_packs_epi32(words[0], words[1]), _mm_packs_epi32(words[2], words[3]));
    const __m128i high =
        _mm_packs_epi16(_mm_packs_epi32(words[4], words[5]), _mm_packs_epi32(words[6], words[7]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i), _mm_add_epi8(low, centre));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i + 16), _mm_add_epi8(high, centre));
  }
}

// The same at picked columns j .. j + 7, as words.
inline __m128i Upsampled8(const RowSource& s, std::size_t j) {
  const __m128i zero = _mm_setzero_si128();
  // Word pairs (3, 1): 3 * the nearer + the further of two neighbouring words.
  const __m128i three_one = _mm_set1_epi32(0x00010003);
  switch (s.filter) {
    case Filter::kH2v2: {
      const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.near + 2 * j));
      const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.far + 2 * j));
      const __m128i n_low = _mm_unpacklo_epi8(n, zero), n_high = _mm_unpackhi_epi8(n, zero);
      const __m128i sums_low = _mm_add_epi16(_mm_add_epi16(n_low, _mm_add_epi16(n_low, n_low)),
                                             _mm_unpacklo_epi8(f, zero));
      const __m128i sums_high = _mm_add_epi16(_mm_add_epi16(n_high, _mm_add_epi16(n_high, n_high)),
                                              _mm_unpackhi_epi8(f, zero));
      const __m128i across = _mm_packs_epi32(_mm_madd_epi16(sums_low, three_one),
                                             _mm_madd_epi16(sums_high, three_one));
      const __m128i bias = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.bias + j));
      return _mm_srli_epi16(_mm_add_epi16(across, bias), 4);
    }
    case Filter::kH2v1: {
      const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.near + 2 * j));
      const __m128i across = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(n, zero), three_one),
                                             _mm_madd_epi16(_mm_unpackhi_epi8(n, zero), three_one));
      const __m128i bias = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.bias + j));
      return _mm_srli_epi16(_mm_add_epi16(across, bias), 2);
    }
    case Filter::kH1v2: {
      const __m128i n =
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.near + j)), zero);
      const __m128i f =
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.far + j)), zero);
      const __m128i sums = _mm_add_epi16(_mm_add_epi16(n, _mm_add_epi16(n, n)), f);
      return _mm_srli_epi16(
          _mm_add_epi16(sums, _mm_set1_epi16(static_cast<std::int16_t>(s.row_bias))), 2);
    }
    case Filter::kCopy:
      break;
  }
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.near + j)), zero);
}

// Word pairs (low, high) for _mm_madd_epi16.
inline __m128i WordPairs(std::int32_t low, std::int32_t high) {
  return _mm_set1_epi32(static_cast<std::int32_t>((static_cast<std::uint32_t>(high) << 16) |
                                                  (static_cast<std::uint32_t>(low) & 0xFFFFu)));
}

// (a * low + b * high + kHalf) >> 16 for eight word pairs (a, b), exactly, as words.
inline __m128i ScaledSum(__m128i a, __m128i b, __m128i pairs) {
  const __m128i half = _mm_set1_epi32(kHalf);
  const __m128i low = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), pairs), half);
  const __m128i high = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), pairs), half);
  return _mm_packs_epi32(_mm_srai_epi32(low, kScaleBits), _mm_srai_epi32(high, kScaleBits));
}

// Blue, green, red of eight pixels from Y, Cb, Cr words: the bytes in the low halves.
inline void ConvertYcc8(__m128i y, __m128i cb, __m128i cr, __m128i& b, __m128i& g, __m128i& r) {
  const __m128i centre = _mm_set1_epi16(128);
  const __m128i cbx = _mm_sub_epi16(cb, centre), crx = _mm_sub_epi16(cr, centre);
  const __m128i red = ScaledSum(crx, _mm_slli_epi16(crx, 2), WordPairs(kCrR % 4, kCrR / 4));
  const __m128i blue = ScaledSum(cbx, _mm_slli_epi16(cbx, 2), WordPairs(kCbB % 4, kCbB / 4));
  const __m128i green = ScaledSum(cbx, _mm_add_epi16(crx, crx), WordPairs(-kCbG, -kCrG / 2));
  const __m128i zero = _mm_setzero_si128();
  b = _mm_packus_epi16(_mm_add_epi16(y, blue), zero);
  g = _mm_packus_epi16(_mm_add_epi16(y, green), zero);
  r = _mm_packus_epi16(_mm_add_epi16(y, red), zero);
}

// Four pixels of 0x00RRGGBB in the 12 low bytes, blue, green, red each.
inline __m128i Packed3(__m128i pixels) {
  const __m128i low24 = _mm_set1_epi64x(0xFFFFFF);
  const __m128i next24 = _mm_set1_epi64x(0xFFFFFF000000);
  const __m128i pairs =
      _mm_or_si128(_mm_and_si128(pixels, low24), _mm_and_si128(_mm_srli_epi64(pixels, 8), next24));
  return _mm_or_si128(_mm_move_epi64(pairs), _mm_slli_si128(_mm_srli_si128(pairs, 8), 6));
}

// Eight pixels from the bytes in the low halves of b, g, r to out[0 .. 24).
inline void Store8(__m128i b, __m128i g, __m128i r, std::uint8_t* out) {
  const __m128i bg = _mm_unpacklo_epi8(b, g);
  const __m128i r0 = _mm_unpacklo_epi8(r, _mm_setzero_si128());
  const __m128i first = Packed3(_mm_unpacklo_epi16(bg, r0));
  const __m128i second = Packed3(_mm_unpackhi_epi16(bg, r0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_or_si128(first, _mm_slli_si128(second, 12)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm_srli_si128(second, 4));
}

}  // namespace

void WriteRowSse2(const RowSource source[3], bool rgb, std::size_t first, std::size_t count,
                  std::uint8_t* row) {
  std::size_t j = first;
  for (std::uint8_t* out = row + 3 * j; j + 8 <= count; j += 8, out += 24) {
    const __m128i first_plane = Upsampled8(source[0], j);
    const __m128i second = Upsampled8(source[1], j);
    const __m128i third = Upsampled8(source[2], j);
    __m128i b, g, r;
    if (rgb) {
      const __m128i zero = _mm_setzero_si128();
      b = _mm_packus_epi16(third, zero);
      g = _mm_packus_epi16(second, zero);
      r = _mm_packus_epi16(first_plane, zero);
    } else {
      ConvertYcc8(first_plane, second, third, b, g, r);
    }
    Store8(b, g, r, out);
  }
  WriteRowPortable(source, rgb, j, count, row);
}

const FormFunctions kSse2Functions = {
    PrepareFourBlocks, ReconstructRowsInChunks<4, InverseDctRows4, StoreFourBlocks>, WriteRowSse2};

}  // namespace bildgroesse
#endif
