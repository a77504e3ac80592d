// The reconstruction of the picked pixels from the coefficients: libjpeg-turbo's float inverse
// DCT as its SSE2 code computes it (the same instructions on x86-64 and i686), its fancy
// upsampling and its YCbCr-to-RGB conversion, each at the picked samples only. SSE2 here (four
// blocks, eight pixels at a time); where the processor has AVX2, the forms of
// sampled_idct_avx.cpp (eight blocks, sixteen pixels).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <new>

#include "imaging/raster_memory.h"
#include "imaging/sampled_decode.h"
#include "imaging/sampled_idct.h"
#include "imaging/stretch.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bildgroesse {
namespace {

#if defined(__SSE2__)

// Added to a value, it leaves round(value / 8), ties to even, in the low bits of the float.
const __m128 kRoundMagic = _mm_set1_ps(100663296.0f);  // (float)(0x00C00000 << 3)

// Four lanes, as in the library's SSE2 code (Idct8 in sampled_idct.h).
struct Lanes4 {
  static __m128 Add(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
  static __m128 Sub(__m128 a, __m128 b) { return _mm_sub_ps(a, b); }
  static __m128 Mul(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
  static __m128 Set1(float v) { return _mm_set1_ps(v); }
};

// Where InverseDctRows4 puts sample column `column` of its block `block` in a row's 32 bytes.
constexpr int Lane4Offset(int column, int block) { return column * 4 + block; }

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
    // The low 16 bits of value + magic are round(value / 8) as a signed word; saturated to a
    // signed byte and moved by 128 (wrapping), as packsswb and paddb do.
    __m128i words[8];
    for (int c = 0; c < 8; ++c) {
      const __m128i bits = _mm_castps_si128(_mm_add_ps(data[c], kRoundMagic));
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

#else
// Without SSE2 the library's float IDCT is another one, and every decode is a full one
// (ChooseDecodePath); nothing calls this.
constexpr int Lane4Offset(int column, int block) { return column * 4 + block; }
void InverseDctRows4(const std::int16_t* const[4], int, const float*, unsigned, const int*,
                     int row_count, std::uint8_t* out) {
  std::memset(out, 0, 32 * static_cast<std::size_t>(row_count));
}
#endif

// How one component comes to the picture's resolution, as the library picks it.
struct Upsampling {
  bool fancy_h = false;  // 3/4 nearer sample, 1/4 further one, across columns
  bool fancy_v = false;  // the same across rows (context rows)
};

Upsampling UpsamplingOf(const PlaneGeometry& plane) {
  Upsampling u;
  if (plane.h_ratio == 2 && plane.v_ratio == 2) {
    u.fancy_h = u.fancy_v = plane.width > 2;  // else box replication
  } else if (plane.h_ratio == 2) {
    u.fancy_h = plane.width > 2;
  } else if (plane.v_ratio == 2) {
    u.fancy_v = true;
  }
  return u;
}

// Where a picked picture row finds its sample rows in one component: the nearest row and the
// next nearest (the same one at the edges), as slots of the needed rows, and whether the row is
// the upper one of its pair.
struct Tap {
  int near_slot, far_slot;
  bool first;
};

Filter FilterOf(const Upsampling& up) {
  if (up.fancy_h) return up.fancy_v ? Filter::kH2v2 : Filter::kH2v1;
  return up.fancy_v ? Filter::kH1v2 : Filter::kCopy;
}

// The samples of one component that some picked pixel needs. A needed row holds them in the
// order the upsampling reads them: per picked column its nearest sample, and when the filter
// works across columns the next nearest right after it (an "entry" each; a sample two picked
// columns read is held twice).
struct PlaneSamples {
  Filter filter = Filter::kCopy;
  std::vector<Tap> row_taps;  // per picked row
  std::vector<int> rows;      // the needed sample rows, ascending
  std::size_t stride = 0;     // entries per row
  std::size_t pitch = 0;      // bytes per row: the entries and up to 15 more, never read
  // The entries of the needed rows, `ring` rows at a time (slot % ring), in the picture's
  // memory: all of them, or in a single-scan file a few block rows' worth, as the rows before
  // are upsampled once they are final.
  std::uint8_t* values = nullptr;
  int ring = 1;
  std::vector<int> slots_before_block_row_end;  // per block row: the slots of rows above its end
  int ready = 0;                                // slots final so far
  std::uint8_t* Row(int slot) const {
    return values + static_cast<std::size_t>(slot % ring) * pitch;
  }
  // Per block row: the first needed row's slot, the end of them, and the rows of the block.
  struct RowSpan {
    int first = 0, end = 0;
    unsigned wanted = 0;  // bit r: row r of the block is needed
  };
  std::vector<RowSpan> block_row_spans;
  // The entries ordered by their sample's column ("items"), and which of them each block column
  // that has any fills: items [first, end) of block `block`.
  struct BlockColumn {
    int block, first, end;
  };
  std::vector<BlockColumn> block_columns;
  std::vector<int> item_entry;     // per item: the entry it fills
  std::vector<int> column_offset;  // per item: where its sample is in four blocks' row
  std::vector<int> lane_offset;    // the same in the row of eight blocks (AVX2)
  // Where the processor has AVX2: what each eight block columns that have entries (a "chunk")
  // give to a row, groups [chunk_groups[k], chunk_groups[k + 1]) for chunk k.
  std::vector<ShuffleGroup> groups;
  std::vector<int> chunk_groups;
  // Per picked column, the rounding of the filter across columns: h2v1 1 or 2, h2v2 8 or 7.
  std::vector<std::int16_t> bias;
};

#if defined(BG_SAMPLED_IDCT_AVX2)
bool UseAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

#if defined(BG_SAMPLED_IDCT_AVX2)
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
      const int offset = s.lane_offset[static_cast<std::size_t>(item)];
      g->take[offset / 16][entry % 16] = static_cast<std::uint8_t>(offset % 16);
      g->keep[entry % 16] = 0;
    }
    s.chunk_groups.push_back(static_cast<int>(s.groups.size()));
  }
}
#endif

// The row taps of picked rows `picked` for a component of `samples` rows at `ratio`, and the
// sample rows they need, ascending, in `needed`.
std::vector<Tap> RowTapsOf(const std::vector<int>& picked, int ratio, bool fancy, int samples,
                           std::vector<int>& needed) {
  std::vector<int> slot_of(static_cast<std::size_t>(samples), -1);
  std::vector<std::array<int, 2>> wanted;
  wanted.reserve(picked.size());
  for (int position : picked) {
    const int nearest = ratio == 2 ? position / 2 : position;
    int further = nearest;
    if (ratio == 2 && fancy) {
      further = position % 2 == 0 ? std::max(nearest - 1, 0) : std::min(nearest + 1, samples - 1);
    }
    slot_of[static_cast<std::size_t>(nearest)] = 0;
    slot_of[static_cast<std::size_t>(further)] = 0;
    wanted.push_back({nearest, further});
  }
  needed.clear();
  for (int s = 0; s < samples; ++s) {
    if (slot_of[static_cast<std::size_t>(s)] == 0) {
      slot_of[static_cast<std::size_t>(s)] = static_cast<int>(needed.size());
      needed.push_back(s);
    }
  }
  std::vector<Tap> taps;
  taps.reserve(picked.size());
  for (std::size_t i = 0; i < picked.size(); ++i) {
    taps.push_back({slot_of[static_cast<std::size_t>(wanted[i][0])],
                    slot_of[static_cast<std::size_t>(wanted[i][1])], picked[i] % 2 == 0});
  }
  return taps;
}

// The sample column of each entry of a row, for picked columns `picked` of a component of
// `samples` columns at `ratio` (entries as PlaneSamples holds them).
std::vector<int> EntryColumnsOf(const std::vector<int>& picked, int ratio, bool fancy,
                                int samples) {
  std::vector<int> columns;
  columns.reserve(picked.size() * (fancy ? 2 : 1));
  for (int position : picked) {
    const int nearest = ratio == 2 ? position / 2 : position;
    columns.push_back(nearest);
    if (fancy) {
      columns.push_back(position % 2 == 0 ? std::max(nearest - 1, 0)
                                          : std::min(nearest + 1, samples - 1));
    }
  }
  return columns;
}

RowSource SourceOf(const PlaneSamples& p, std::size_t i) {
  const Tap& ty = p.row_taps[i];
  return {p.filter, p.Row(ty.near_slot), p.Row(ty.far_slot), p.bias.data(), ty.first ? 1 : 2};
}

// The component's value at picked column j, upsampled as the library does.
inline int UpsampledAt(const RowSource& s, std::size_t j) {
  switch (s.filter) {
    case Filter::kH2v2: {
      const int near = 3 * s.near[2 * j] + s.far[2 * j];
      const int far = 3 * s.near[2 * j + 1] + s.far[2 * j + 1];
      return (3 * near + far + s.bias[j]) >> 4;
    }
    case Filter::kH2v1:
      return (3 * s.near[2 * j] + s.near[2 * j + 1] + s.bias[j]) >> 2;
    case Filter::kH1v2:
      return (3 * s.near[j] + s.far[j] + s.row_bias) >> 2;
    case Filter::kCopy:
      break;
  }
  return s.near[j];
}

#if defined(__SSE2__)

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

#endif

inline std::uint8_t Clamp(int value) {
  return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// The same as the library's tables, for the columns the eight-at-a-time form leaves.
struct ColourTables {
  int cr_r[256], cb_b[256];
  std::int32_t cr_g[256], cb_g[256];
  std::uint8_t limit[1024];  // limit[384 + v]: v clamped to 0 .. 255
  ColourTables() {
    for (int v = -384; v < 640; ++v) limit[v + 384] = Clamp(v);
    for (int i = 0; i < 256; ++i) {
      const std::int32_t x = i - 128;
      cr_r[i] = static_cast<int>((kCrR * x + kHalf) >> kScaleBits);
      cb_b[i] = static_cast<int>((kCbB * x + kHalf) >> kScaleBits);
      cr_g[i] = -kCrG * x;
      cb_g[i] = -kCbG * x + kHalf;
    }
  }
};

#if defined(__SSE2__)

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

#endif

// Block rows of each component whose needed samples a single-scan file holds at a time.
constexpr int kRingBlockRows = 4;

thread_local double reconstruction_seconds = 0;

// Adds the time from its making to its end to reconstruction_seconds.
class ReconstructionClock {
 public:
  ReconstructionClock() : start_(std::chrono::steady_clock::now()) {}
  ~ReconstructionClock() {
    reconstruction_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  ReconstructionClock(const ReconstructionClock&) = delete;
  ReconstructionClock& operator=(const ReconstructionClock&) = delete;

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

double SampledReconstructionSeconds() { return reconstruction_seconds; }

std::vector<int> PickedIndices(int target_count, int source_count) {
  std::vector<int> picked(static_cast<std::size_t>(target_count));
  for (int i = 0; i < target_count; ++i) {
    picked[static_cast<std::size_t>(i)] = SourceIndexOf(i, target_count, source_count);
  }
  return picked;
}

struct SampledPicture::Plane {
  PlaneGeometry geometry;
  Upsampling up;
  PlaneSamples samples;
};

SampledPicture::SampledPicture(const std::vector<PlaneGeometry>& planes, bool rgb,
                               std::vector<int> rows, std::vector<int> columns, bool streamed)
    : planes_(planes.size()), rgb_(rgb), rows_(std::move(rows)), columns_(std::move(columns)) {
  for (std::size_t p = 0; p < planes.size(); ++p) {
    Plane& plane = planes_[p];
    plane.geometry = planes[p];
    plane.up = UpsamplingOf(plane.geometry);
    PlaneSamples& s = plane.samples;
    s.filter = FilterOf(plane.up);
    s.row_taps =
        RowTapsOf(rows_, plane.geometry.v_ratio, plane.up.fancy_v, plane.geometry.height, s.rows);
    const std::vector<int> entry_columns =
        EntryColumnsOf(columns_, plane.geometry.h_ratio, plane.up.fancy_h, plane.geometry.width);
    s.stride = entry_columns.size();
    s.pitch = (s.stride + 15) / 16 * 16;
    for (int column : columns_) {
      const bool first = column % 2 == 0;
      s.bias.push_back(
          static_cast<std::int16_t>(s.filter == Filter::kH2v2 ? (first ? 8 : 7) : (first ? 1 : 2)));
    }
    s.block_row_spans.assign(static_cast<std::size_t>(plane.geometry.block_rows), {});
    for (int slot = 0; slot < static_cast<int>(s.rows.size()); ++slot) {
      const int row = s.rows[static_cast<std::size_t>(slot)];
      PlaneSamples::RowSpan& span = s.block_row_spans[static_cast<std::size_t>(row / 8)];
      if (span.wanted == 0) span.first = slot;
      span.end = slot + 1;
      span.wanted |= 1u << (row % 8);
    }
    std::vector<int> items(entry_columns.size());
    for (std::size_t e = 0; e < items.size(); ++e) items[e] = static_cast<int>(e);
    std::sort(items.begin(), items.end(), [&](int x, int y) {
      const int column_x = entry_columns[static_cast<std::size_t>(x)];
      const int column_y = entry_columns[static_cast<std::size_t>(y)];
      return column_x != column_y ? column_x < column_y : x < y;
    });
    for (int item = 0; item < static_cast<int>(items.size()); ++item) {
      const int entry = items[static_cast<std::size_t>(item)];
      const int column = entry_columns[static_cast<std::size_t>(entry)];
      const int block = column / 8;
      s.item_entry.push_back(entry);
      if (s.block_columns.empty() || s.block_columns.back().block != block) {
        s.block_columns.push_back({block, item, item + 1});
      } else {
        s.block_columns.back().end = item + 1;
      }
      const int index = static_cast<int>(s.block_columns.size() - 1);
      s.column_offset.push_back(Lane4Offset(column % 8, index % 4));
      s.lane_offset.push_back(AvxLaneOffset(column % 8, index % 8));
    }
#if defined(BG_SAMPLED_IDCT_AVX2)
    if (UseAvx2()) MakeShuffleGroups(s);
#endif
  }
  for (Plane& plane : planes_) {
    PlaneSamples& s = plane.samples;
    const int block_rows = plane.geometry.block_rows;
    s.slots_before_block_row_end.assign(static_cast<std::size_t>(block_rows), 0);
    int slot = 0;
    for (int b = 0; b < block_rows; ++b) {
      while (slot < static_cast<int>(s.rows.size()) &&
             s.rows[static_cast<std::size_t>(slot)] < 8 * (b + 1)) {
        ++slot;
      }
      s.slots_before_block_row_end[static_cast<std::size_t>(b)] = slot;
    }
    // A single-scan file hands over the block rows of all components in step, an MCU row at a
    // time, and the picked rows are upsampled as soon as their samples are final: the slots of
    // a few block rows hold every row still needed (kRingBlockRows); other files, all of them.
    s.ring = std::max<int>(1, static_cast<int>(s.rows.size()));
    if (streamed) {
      int most = 0;
      for (int b = 0; b < block_rows; ++b) {
        const int first =
            b >= kRingBlockRows
                ? s.slots_before_block_row_end[static_cast<std::size_t>(b - kRingBlockRows)]
                : 0;
        most = std::max(most, s.slots_before_block_row_end[static_cast<std::size_t>(b)] - first);
      }
      s.ring = std::min(s.ring, most + 2);
    }
  }
  // Every entry is written before it is read (each needed row lies in a block row that is
  // reconstructed), so the memory needs no clearing. From the thread's kept raster memory, as the
  // rasters are, so that it is not fresh pages per photo.
  for (const Plane& plane : planes_) {
    memory_bytes_ += static_cast<std::size_t>(plane.samples.ring) * plane.samples.pitch;
  }
  memory_ = AllocateRaster(memory_bytes_);
  if (memory_ == nullptr) throw std::bad_alloc();
  std::size_t offset = 0;
  for (Plane& plane : planes_) {
    plane.samples.values = memory_ + offset;
    offset += static_cast<std::size_t>(plane.samples.ring) * plane.samples.pitch;
  }
}

SampledPicture::~SampledPicture() { FreeRaster(memory_, memory_bytes_); }

namespace {
void ReconstructRows(PlaneSamples& s, const PlaneSamples::RowSpan& span, const std::int16_t* blocks,
                     const float* multipliers);
}  // namespace

void SampledPicture::BlockRowDone(int plane, int block_row, const std::int16_t* blocks,
                                  const float* multipliers) noexcept {
  PlaneSamples& s = planes_[static_cast<std::size_t>(plane)].samples;
  if (block_row < 0 || static_cast<std::size_t>(block_row) >= s.block_row_spans.size()) return;
  const ReconstructionClock clock;
  const PlaneSamples::RowSpan& span = s.block_row_spans[static_cast<std::size_t>(block_row)];
  if (span.wanted != 0) {
    // The slots written must not come round to one that a row still to be written needs.
    if (next_row_ < rows_.size()) {
      const Tap& oldest = s.row_taps[next_row_];
      if (span.end - 1 - std::min(oldest.near_slot, oldest.far_slot) >= s.ring) overrun_ = true;
    }
    ReconstructRows(s, span, blocks, multipliers);
  }
  s.ready = std::max(s.ready, s.slots_before_block_row_end[static_cast<std::size_t>(block_row)]);
  WriteReadyRows();
}

namespace {

// The needed entries of one block row's needed rows, from its blocks.
void ReconstructRows(PlaneSamples& s, const PlaneSamples::RowSpan& span, const std::int16_t* blocks,
                     const float* multipliers) {
  const int* entry = s.item_entry.data();
#if defined(BG_SAMPLED_IDCT_AVX2)
  if (UseAvx2()) {
    // Eight blocks at a time, and of them only the rows needed.
    int rows_in_block[8];
    const int row_count = span.end - span.first;
    for (int r = 0; r < row_count; ++r) {
      rows_in_block[r] = s.rows[static_cast<std::size_t>(span.first + r)] % 8;
    }
    alignas(32) std::uint8_t samples[8 * 64];
    for (std::size_t chunk = 0; chunk < s.block_columns.size(); chunk += 8) {
      const int count = static_cast<int>(std::min<std::size_t>(8, s.block_columns.size() - chunk));
      const std::int16_t* chunk_blocks[8];
      for (int e = 0; e < count; ++e) {
        chunk_blocks[e] = blocks + 64 * static_cast<std::size_t>(s.block_columns[chunk + e].block);
      }
      InverseDctRowsAvx2(chunk_blocks, count, multipliers, rows_in_block, row_count, samples);
      const int first_group = s.chunk_groups[chunk / 8];
      const ShuffleGroup* groups = s.groups.data() + first_group;
      const int group_count = s.chunk_groups[chunk / 8 + 1] - first_group;
      for (int r = 0; r < row_count; ++r) {
        ScatterRowAvx2(samples + 64 * r, groups, group_count, s.Row(span.first + r));
      }
    }
    return;
  }
#endif
  // Four blocks at a time, and of them only the rows needed.
  int rows_in_block[8];
  const int row_count = span.end - span.first;
  for (int r = 0; r < row_count; ++r) {
    rows_in_block[r] = s.rows[static_cast<std::size_t>(span.first + r)] % 8;
  }
  alignas(16) std::uint8_t samples[8 * 32];
  const int* offset = s.column_offset.data();
  for (std::size_t chunk = 0; chunk < s.block_columns.size(); chunk += 4) {
    const int count = static_cast<int>(std::min<std::size_t>(4, s.block_columns.size() - chunk));
    const std::int16_t* chunk_blocks[4];
    for (int e = 0; e < count; ++e) {
      chunk_blocks[e] = blocks + 64 * static_cast<std::size_t>(s.block_columns[chunk + e].block);
    }
    InverseDctRows4(chunk_blocks, count, multipliers, span.wanted, rows_in_block, row_count,
                    samples);
    const int first = s.block_columns[chunk].first;
    const int end = s.block_columns[chunk + static_cast<std::size_t>(count) - 1].end;
    for (int r = 0; r < row_count; ++r) {
      std::uint8_t* target = s.Row(span.first + r);
      const std::uint8_t* from = samples + 32 * r;
      for (int c = first; c < end; ++c) target[entry[c]] = from[offset[c]];
    }
  }
}

}  // namespace

void SampledPicture::SetRaster(std::uint8_t* raster, std::size_t pitch) {
  raster_ = raster;
  pitch_ = pitch;
}

bool SampledPicture::Finish() {
  const ReconstructionClock clock;
  WriteReadyRows();
  return next_row_ == rows_.size() && !overrun_;
}

void SampledPicture::WriteReadyRows() {
  while (next_row_ < rows_.size()) {
    for (const Plane& plane : planes_) {
      const Tap& t = plane.samples.row_taps[next_row_];
      if (std::max(t.near_slot, t.far_slot) >= plane.samples.ready) return;
    }
    WriteRow(next_row_++);
  }
}

void SampledPicture::WriteRow(std::size_t i) {
  static const ColourTables tables;
  const RowSource source[3] = {SourceOf(planes_[0].samples, i), SourceOf(planes_[1].samples, i),
                               SourceOf(planes_[2].samples, i)};
  std::uint8_t* out = raster_ + pitch_ * i;
  const std::size_t count = columns_.size();
  std::size_t j = 0;
#if defined(BG_SAMPLED_IDCT_AVX2)
  if (UseAvx2()) {
    j = WriteRowAvx2(source, rgb_, count, out);
    out += 3 * j;
  }
#endif
#if defined(__SSE2__)
  // Eight pixels at a time, the rest one by one.
  for (; j + 8 <= count; j += 8, out += 24) {
    const __m128i first = Upsampled8(source[0], j);
    const __m128i second = Upsampled8(source[1], j);
    const __m128i third = Upsampled8(source[2], j);
    __m128i b, g, r;
    if (rgb_) {
      const __m128i zero = _mm_setzero_si128();
      b = _mm_packus_epi16(third, zero);
      g = _mm_packus_epi16(second, zero);
      r = _mm_packus_epi16(first, zero);
    } else {
      ConvertYcc8(first, second, third, b, g, r);
    }
    Store8(b, g, r, out);
  }
#endif
  const std::uint8_t* limit = tables.limit + 384;
  for (; j < count; ++j, out += 3) {
    const int first = UpsampledAt(source[0], j);
    const int second = UpsampledAt(source[1], j);
    const int third = UpsampledAt(source[2], j);
    if (rgb_) {
      out[0] = static_cast<std::uint8_t>(third);
      out[1] = static_cast<std::uint8_t>(second);
      out[2] = static_cast<std::uint8_t>(first);
      continue;
    }
    const int y = first, cb = second, cr = third;
    out[0] = limit[y + tables.cb_b[cb]];
    out[1] = limit[y + static_cast<int>((tables.cb_g[cb] + tables.cr_g[cr]) >> 16)];
    out[2] = limit[y + tables.cr_r[cr]];
  }
}

}  // namespace bildgroesse
