// The AVX2 forms of the reconstruction (reconstruction_forms.h; no FMA): the float inverse DCT on
// eight lanes, the same operations in the same order on each lane, so the same bits (the column
// pass runs on one block at a time, its eight columns in the lanes; the row pass then on one row of
// eight blocks at a time, and only on the rows some picked pixel needs); the byte shuffles that
// give a row its entries; the upsampling and conversion of sixteen pixels at a time. Compiled with
// AVX2 for this file alone; called only where the processor has it.
#include "imaging/reconstruction_forms.h"

#if defined(BG_RECONSTRUCTION_AVX2)
#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace bildgroesse {
namespace {

// Where InverseDctRowsAvx2 puts sample column `column` of its block `block` in a row's 64 bytes:
// the order in which the packing of the eight lanes leaves them.
constexpr int AvxLaneOffset(int column, int block) {
  return column / 4 * 32 + block / 4 * 16 + column % 4 * 4 + block % 4;
}

// Eight lanes (Idct8 in reconstruction_forms.h).
struct Lanes8 {
  static __m256 Add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
  static __m256 Sub(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }
  static __m256 Mul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
  static __m256 Set1(float v) { return _mm256_set1_ps(v); }
};

inline void Transpose8(__m256 r[8]) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// The low 16 bits of value + kRoundMagic are round(value / 8) as a signed word (the library's
// rounding), here alone in their lane, so that an unsigned pack to words keeps their bits.
inline __m256i Words(__m256 value) {
  const __m256i bits = _mm256_castps_si256(_mm256_add_ps(value, _mm256_set1_ps(kRoundMagic)));
  return _mm256_and_si256(bits, _mm256_set1_epi32(0xFFFF));
}

// The samples at rows[0 .. row_count) (ascending, below 8; `wanted` has their bits) of `count`
// (1 to 8) blocks of one component: sample (rows[i], column c) of blocks[b] at
// out[i * 64 + AvxLaneOffset(c, b)]. Bit for bit what the library's SSE2 float IDCT gives. The
// column pass makes only the rows the row pass reads.
void InverseDctRowsAvx2(const std::int16_t* const blocks[8], int count, const float* multipliers,
                        unsigned wanted, const int* rows, int row_count, std::uint8_t* out) {
  alignas(32) float work[8][8][8];  // [block][row][column] after the column pass
  for (int b = 0; b < 8; ++b) {
    __m256 in[8];
    if (b >= count) {
      for (int i = 0; i < row_count; ++i) _mm256_store_ps(work[b][rows[i]], _mm256_setzero_ps());
      continue;
    }
    const __m128i* coef = reinterpret_cast<const __m128i*>(blocks[b]);
    const __m128i upper =
        _mm_or_si128(_mm_or_si128(_mm_loadu_si128(coef + 1), _mm_loadu_si128(coef + 2)),
                     _mm_loadu_si128(coef + 3));
    const __m128i lower =
        _mm_or_si128(_mm_or_si128(_mm_loadu_si128(coef + 4), _mm_loadu_si128(coef + 5)),
                     _mm_or_si128(_mm_loadu_si128(coef + 6), _mm_loadu_si128(coef + 7)));
    const __m128i ac_rows = _mm_or_si128(upper, lower);
    in[0] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_loadu_si128(coef))),
                          _mm256_loadu_ps(multipliers));
    if (_mm_testz_si128(ac_rows, ac_rows)) {
      // Only the first row of coefficients: every row of the pass is in[0], as the full pass
      // gives it exactly (it only adds and multiplies zeros, whose signs never reach a sample).
      for (int i = 0; i < row_count; ++i) _mm256_store_ps(work[b][rows[i]], in[0]);
      continue;
    }
    // Rows of coefficients that are all zero dequantize to zeros (the multipliers are not
    // negative); the pass itself runs in full.
    const auto dequantized = [&](int k) {
      return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_loadu_si128(coef + k))),
                           _mm256_loadu_ps(multipliers + 8 * k));
    };
    in[1] = dequantized(1);
    in[2] = dequantized(2);
    in[3] = dequantized(3);
    if (_mm_testz_si128(lower, lower)) {
      in[4] = in[5] = in[6] = in[7] = _mm256_setzero_ps();
    } else {
      in[4] = dequantized(4);
      in[5] = dequantized(5);
      in[6] = dequantized(6);
      in[7] = dequantized(7);
    }
    // Straight into the rows of `work` (and the other row of each pair computed).
    Idct8Outputs<Lanes8>(in, reinterpret_cast<__m256*>(work[b]), wanted);
  }
  const __m256i centre = _mm256_set1_epi8(static_cast<char>(0x80));
  for (int i = 0; i < row_count; ++i) {
    const int r = rows[i];
    __m256 in[8];
    for (int b = 0; b < 8; ++b) in[b] = _mm256_load_ps(work[b][r]);
    Transpose8(in);  // in[k]: column k of row r over the blocks
    __m256 data[8];
    Idct8<Lanes8>(in, data);  // data[c]: sample (r, c) over the blocks
    // Saturated to signed bytes and moved by 128, as packsswb and paddb do, left in the order
    // the packing gives (AvxLaneOffset).
    __m256i w[8];
    for (int c = 0; c < 8; ++c) w[c] = Words(data[c]);
    const __m256i w01 = _mm256_packus_epi32(w[0], w[1]), w23 = _mm256_packus_epi32(w[2], w[3]);
    const __m256i w45 = _mm256_packus_epi32(w[4], w[5]), w67 = _mm256_packus_epi32(w[6], w[7]);
    // Lanes per 128 bits: w01 = [c0 b0-3, c1 b0-3 | c0 b4-7, c1 b4-7].
    const __m256i b0123 = _mm256_packs_epi16(w01, w23);  // [c0 b0-3 c1 b0-3 c2 b0-3 c3 b0-3 | b4-7]
    const __m256i b4567 = _mm256_packs_epi16(w45, w67);
    __m256i* row_out = reinterpret_cast<__m256i*>(out + 64 * i);
    _mm256_storeu_si256(row_out, _mm256_add_epi8(b0123, centre));
    _mm256_storeu_si256(row_out + 1, _mm256_add_epi8(b4567, centre));
  }
  _mm256_zeroupper();
}

// The values of a component at picked columns j .. j + 15, upsampled as the library does, as
// words (the same arithmetic as Upsampled8 in reconstruction_sse2.cpp).
inline __m256i Upsampled16(const RowSource& s, std::size_t j) {
  // Word pairs (3, 1): 3 * the nearer + the further of two neighbouring words.
  const __m256i three_one = _mm256_set1_epi32(0x00010003);
  const auto words = [](const std::uint8_t* from) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
  };
  // Two sets of eight sums over the entries of sixteen pixels, packed back in pixel order.
  const auto across = [&](__m256i first, __m256i second) {
    const __m256i packed = _mm256_packs_epi32(_mm256_madd_epi16(first, three_one),
                                              _mm256_madd_epi16(second, three_one));
    return _mm256_permute4x64_epi64(packed, 0xD8);
  };
  switch (s.filter) {
    case Filter::kH2v2: {
      const auto sums = [&](std::size_t e) {
        const __m256i n = words(s.near + e);
        return _mm256_add_epi16(_mm256_add_epi16(n, _mm256_add_epi16(n, n)), words(s.far + e));
      };
      const __m256i bias = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.bias + j));
      return _mm256_srli_epi16(_mm256_add_epi16(across(sums(2 * j), sums(2 * j + 16)), bias), 4);
    }
    case Filter::kH2v1: {
      const __m256i bias = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.bias + j));
      return _mm256_srli_epi16(
          _mm256_add_epi16(across(words(s.near + 2 * j), words(s.near + 2 * j + 16)), bias), 2);
    }
    case Filter::kH1v2: {
      const __m256i n = words(s.near + j);
      const __m256i sums =
          _mm256_add_epi16(_mm256_add_epi16(n, _mm256_add_epi16(n, n)), words(s.far + j));
      return _mm256_srli_epi16(
          _mm256_add_epi16(sums, _mm256_set1_epi16(static_cast<std::int16_t>(s.row_bias))), 2);
    }
    case Filter::kCopy:
      break;
  }
  return words(s.near + j);
}

// Word pairs (low, high) for _mm256_madd_epi16.
inline __m256i WordPairs(std::int32_t low, std::int32_t high) {
  return _mm256_set1_epi32(static_cast<std::int32_t>((static_cast<std::uint32_t>(high) << 16) |
                                                     (static_cast<std::uint32_t>(low) & 0xFFFFu)));
}

// (a * low + b * high + kHalf) >> 16 for sixteen word pairs (a, b), exactly, as words.
inline __m256i ScaledSum(__m256i a, __m256i b, __m256i pairs) {
  const __m256i half = _mm256_set1_epi32(kHalf);
  const __m256i low = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pairs), half);
  const __m256i high =
      _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pairs), half);
  return _mm256_packs_epi32(_mm256_srai_epi32(low, kScaleBits),
                            _mm256_srai_epi32(high, kScaleBits));
}

// Sixteen words clamped to 0 .. 255, as bytes in order.
inline __m128i Bytes(__m256i words) {
  const __m256i packed = _mm256_packus_epi16(words, _mm256_setzero_si256());
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08));
}

// Sixteen pixels at a time from `first`, the rest of them as WriteRowSse2 writes them.
void WriteRow(const RowSource source[3], bool rgb, std::size_t first, std::size_t count,
              std::uint8_t* row) {
  std::uint8_t* out = row + 3 * first;
  // Where each of the 48 bytes of sixteen pixels takes its byte from: blue, green or red
  // (0x80: none), per 16 bytes of output.
  alignas(16) static const std::uint8_t kFrom[3][3][16] = {
      {{0, 0x80, 0x80, 1, 0x80, 0x80, 2, 0x80, 0x80, 3, 0x80, 0x80, 4, 0x80, 0x80, 5},
       {0x80, 0, 0x80, 0x80, 1, 0x80, 0x80, 2, 0x80, 0x80, 3, 0x80, 0x80, 4, 0x80, 0x80},
       {0x80, 0x80, 0, 0x80, 0x80, 1, 0x80, 0x80, 2, 0x80, 0x80, 3, 0x80, 0x80, 4, 0x80}},
      {{0x80, 0x80, 6, 0x80, 0x80, 7, 0x80, 0x80, 8, 0x80, 0x80, 9, 0x80, 0x80, 10, 0x80},
       {5, 0x80, 0x80, 6, 0x80, 0x80, 7, 0x80, 0x80, 8, 0x80, 0x80, 9, 0x80, 0x80, 10},
       {0x80, 5, 0x80, 0x80, 6, 0x80, 0x80, 7, 0x80, 0x80, 8, 0x80, 0x80, 9, 0x80, 0x80}},
      {{0x80, 11, 0x80, 0x80, 12, 0x80, 0x80, 13, 0x80, 0x80, 14, 0x80, 0x80, 15, 0x80, 0x80},
       {0x80, 0x80, 11, 0x80, 0x80, 12, 0x80, 0x80, 13, 0x80, 0x80, 14, 0x80, 0x80, 15, 0x80},
       {10, 0x80, 0x80, 11, 0x80, 0x80, 12, 0x80, 0x80, 13, 0x80, 0x80, 14, 0x80, 0x80, 15}}};
  std::size_t j = first;
  for (; j + 16 <= count; j += 16, out += 48) {
    const __m256i first = Upsampled16(source[0], j);
    const __m256i second = Upsampled16(source[1], j);
    const __m256i third = Upsampled16(source[2], j);
    __m128i bgr[3];
    if (rgb) {
      bgr[0] = Bytes(third);
      bgr[1] = Bytes(second);
      bgr[2] = Bytes(first);
    } else {
      const __m256i centre = _mm256_set1_epi16(128);
      const __m256i cbx = _mm256_sub_epi16(second, centre), crx = _mm256_sub_epi16(third, centre);
      bgr[0] = Bytes(_mm256_add_epi16(
          first, ScaledSum(cbx, _mm256_slli_epi16(cbx, 2), WordPairs(kCbB % 4, kCbB / 4))));
      bgr[1] = Bytes(_mm256_add_epi16(
          first, ScaledSum(cbx, _mm256_add_epi16(crx, crx), WordPairs(-kCbG, -kCrG / 2))));
      bgr[2] = Bytes(_mm256_add_epi16(
          first, ScaledSum(crx, _mm256_slli_epi16(crx, 2), WordPairs(kCrR % 4, kCrR / 4))));
    }
    for (int part = 0; part < 3; ++part) {
      __m128i bytes = _mm_setzero_si128();
      for (int colour = 0; colour < 3; ++colour) {
        bytes = _mm_or_si128(
            bytes, _mm_shuffle_epi8(bgr[colour], _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                     kFrom[part][colour]))));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * part), bytes);
    }
  }
  _mm256_zeroupper();
  WriteRowSse2(source, rgb, j, count, row);
}

// Writes the entries `groups[0 .. count)` give from `samples` (64 bytes) into `row`.

void ScatterRow(const std::uint8_t* samples, const ShuffleGroup* groups, int count,
                std::uint8_t* row) {
  const __m128i* from = reinterpret_cast<const __m128i*>(samples);
  const __m128i s0 = _mm_loadu_si128(from), s1 = _mm_loadu_si128(from + 1);
  const __m128i s2 = _mm_loadu_si128(from + 2), s3 = _mm_loadu_si128(from + 3);
  for (const ShuffleGroup* g = groups; g != groups + count; ++g) {
    const __m128i* take = reinterpret_cast<const __m128i*>(g->take);
    const __m128i taken =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(s0, _mm_load_si128(take)),
                                  _mm_shuffle_epi8(s1, _mm_load_si128(take + 1))),
                     _mm_or_si128(_mm_shuffle_epi8(s2, _mm_load_si128(take + 2)),
                                  _mm_shuffle_epi8(s3, _mm_load_si128(take + 3))));
    __m128i* to = reinterpret_cast<__m128i*>(row + g->entry);
    const __m128i kept = _mm_and_si128(_mm_loadu_si128(to),
                                       _mm_load_si128(reinterpret_cast<const __m128i*>(g->keep)));
    _mm_storeu_si128(to, _mm_or_si128(kept, taken));
  }
}

// The shuffle groups of each chunk of `s`'s block columns (PlaneSamples::groups).
void MakeShuffleGroups(PlaneSamples& s) {
  s.groups.clear();
  s.chunk_groups.assign(1, 0);
  for (std::size_t chunk = 0; chunk < s.block_columns.size(); chunk += 8) {
    const std::size_t last = std::min(chunk + 8, s.block_columns.size()) - 1;
    const std::size_t begin = s.groups.size();
    for (int item = s.block_columns[chunk].first; item < s.block_columns[last].end; ++item) {
      const auto entry = static_cast<std::uint32_t>(s.item_entry[static_cast<std::size_t>(item)]);
      const std::uint32_t start = entry / 16 * 16;
      auto g = std::find_if(s.groups.begin() + static_cast<std::ptrdiff_t>(begin), s.groups.end(),
                            [&](const ShuffleGroup& x) { return x.entry == start; });
      if (g == s.groups.end()) {
        ShuffleGroup fresh;
        fresh.entry = start;
        std::memset(fresh.take, 0x80, sizeof fresh.take);
        std::memset(fresh.keep, 0xFF, sizeof fresh.keep);
        s.groups.push_back(fresh);
        g = s.groups.end() - 1;
      }
      const int offset = s.item_offset[static_cast<std::size_t>(item)];
      g->take[offset / 16][entry % 16] = static_cast<std::uint8_t>(offset % 16);
      g->keep[entry % 16] = 0;
    }
    s.chunk_groups.push_back(static_cast<int>(s.groups.size()));
  }
}

// Each item's place in its eight blocks' row, and the shuffle groups.
void Prepare(PlaneSamples& s) {
  SetItemOffsets(s, 8, AvxLaneOffset);
  MakeShuffleGroups(s);
}

// The entries of block columns chunk .. chunk + count - 1 from their eight blocks' rows of
// samples (64 bytes each) to the needed rows, through the chunk's shuffle groups.
void ScatterChunk(PlaneSamples& s, std::size_t chunk, int /*count*/,
                  const PlaneSamples::RowSpan& span, const std::uint8_t* samples) {
  const int first_group = s.chunk_groups[chunk / 8];
  const ShuffleGroup* groups = s.groups.data() + first_group;
  const int group_count = s.chunk_groups[chunk / 8 + 1] - first_group;
  for (int r = 0; r < span.end - span.first; ++r) {
    ScatterRow(samples + 64 * r, groups, group_count, s.Row(span.first + r));
  }
}

}  // namespace

// Eight blocks at a time, and of them only the rows needed.
const FormFunctions kAvx2Functions = {
    Prepare, ReconstructRowsInChunks<8, InverseDctRowsAvx2, ScatterChunk>, WriteRow};

}  // namespace bildgroesse
#endif
