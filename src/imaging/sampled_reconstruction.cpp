// The reconstruction of the picked pixels from the coefficients: libjpeg-turbo's float inverse
// DCT as its SSE2 code computes it (the same instructions on x86-64 and i686), its fancy
// upsampling and its YCbCr-to-RGB conversion, each at the picked samples only.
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

// The samples of one block as the library's SSE2 float IDCT makes them, for the halves of the
// block (rows 0-3, rows 4-7) set in `halves`. out[half * 32 + column * 4 + row % 4].
void InverseDct(const std::int16_t* coef, const float* multipliers, unsigned halves,
                std::uint8_t out[64]) {
  // Four coefficients at a time, as the library tests them.
  std::uint64_t fours[16];
  std::memcpy(fours, coef, sizeof fours);
  std::uint64_t any_ac = fours[0] & ~std::uint64_t{0xFFFF};
  for (int i = 1; i < 16; ++i) any_ac |= fours[i];
  if (any_ac == 0) {
    // Only a DC term: both passes only add zeros to it and multiply zeros, so every sample is
    // the rounding of the dequantized DC term (zeros' signs never reach a sample).
    const __m128 dc =
        _mm_mul_ss(_mm_cvtsi32_ss(_mm_setzero_ps(), coef[0]), _mm_load_ss(multipliers));
    const int bits = _mm_cvtsi128_si32(_mm_castps_si128(_mm_add_ss(dc, kRoundMagic)));
    const int word = static_cast<std::int16_t>(static_cast<std::uint16_t>(bits & 0xFFFF));
    std::memset(out, (word < -128 ? -128 : word > 127 ? 127 : word) + 128, 64);
    return;
  }
  alignas(16) float work[8][8];  // [row][column] after the column pass
  for (int group = 0; group < 2; ++group) {
    const std::int16_t* column = coef + 4 * group;
    const float* q = multipliers + 4 * group;
    std::uint64_t ac = 0;
    for (int k = 1; k < 8; ++k) ac |= fours[2 * k + group];
    __m128 data[8];
    if (ac == 0) {
      // No AC term in these four columns: every row is the dequantized DC term, as the full
      // pass would give exactly (it only adds and multiplies zeros).
      const __m128i dc = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(column));
      const __m128 in0 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(dc, dc), 16)),
                                    _mm_loadu_ps(q));
      for (__m128& d : data) d = in0;
    } else {
      __m128 in[8];
      for (int k = 0; k < 8; ++k) {
        if (fours[2 * k + group] == 0) {
          in[k] = _mm_setzero_ps();  // the bits of 0 times a multiplier, which is not negative
          continue;
        }
        const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(column + 8 * k));
        in[k] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(c, c), 16)),
                           _mm_loadu_ps(q + 8 * k));
      }
      Idct8<Lanes4>(in, data);
    }
    for (int row = 0; row < 8; ++row) _mm_store_ps(&work[row][4 * group], data[row]);
  }
  for (int half = 0; half < 2; ++half) {
    if ((halves & (1u << half)) == 0) continue;
    // Lanes are now the four rows of the half; in[k] holds column k of each.
    __m128 in[8];
    for (int k = 0; k < 8; k += 4) {
      __m128 r0 = _mm_load_ps(&work[4 * half + 0][k]);
      __m128 r1 = _mm_load_ps(&work[4 * half + 1][k]);
      __m128 r2 = _mm_load_ps(&work[4 * half + 2][k]);
      __m128 r3 = _mm_load_ps(&work[4 * half + 3][k]);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      in[k] = r0;
      in[k + 1] = r1;
      in[k + 2] = r2;
      in[k + 3] = r3;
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
    const __m128i centre = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i low =
        _mm_packs_epi16(_mm_packs_epi32(words[0], words[1]), _mm_packs_epi32(words[2], words[3]));
    const __m128i high =
        _mm_packs_epi16(_mm_packs_epi32(words[4], words[5]), _mm_packs_epi32(words[6], words[7]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * half), _mm_add_epi8(low, centre));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * half + 16), _mm_add_epi8(high, centre));
  }
}

#else
// Without SSE2 the library's float IDCT is another one, and every decode is a full one
// (ChooseDecodePath); nothing calls this.
void InverseDct(const std::int16_t*, const float*, unsigned, std::uint8_t out[64]) {
  std::memset(out, 0, 64);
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

// Where a picked picture position finds its samples in one component: the nearest sample and
// the next nearest (the same one at the edges), and whether the position is the upper or left
// one of its pair.
struct Tap {
  int near_slot, far_slot;
  bool first;
};

// The samples of one component at the rows and columns some picked pixel needs.
struct PlaneSamples {
  std::vector<Tap> row_taps, column_taps;  // per picked row and column
  std::vector<int> rows, columns;          // the needed sample rows and columns, ascending
  // The samples of the needed rows, `ring` of them at a time (slot % ring), in the picture's
  // memory: all of them, or in a single-scan file a few block rows' worth, as the rows before
  // are upsampled once they are final.
  std::uint8_t* values = nullptr;
  int ring = 1;
  std::vector<int> slots_before_block_row_end;  // per block row: the slots of rows above its end
  int ready = 0;                                // slots final so far
  std::uint8_t* Row(int slot) const {
    return values + static_cast<std::size_t>(slot % ring) * stride;
  }
  std::size_t stride = 0;
  // Per block row: the first needed row's slot, the end of them, and which halves they are in.
  struct RowSpan {
    int first = 0, end = 0;
    unsigned halves = 0;
  };
  std::vector<RowSpan> block_row_spans;
  // The needed columns by block column: the slots [first, end) of each block column that has any.
  struct BlockColumn {
    int block, first, end;
  };
  std::vector<BlockColumn> block_columns;
  std::vector<int> column_offset;  // per needed column: where its samples are in a block's output
  std::vector<int> lane_offset;    // the same in the output of eight blocks at a time
  bool identity_columns = false;   // column_taps[j].near_slot == j for every j
  // column_taps again, one array per field, and the rounding of each picked column in the two
  // horizontal filters (h2v1: 1 or 2; h2v2: 8 or 7).
  std::vector<int> near_columns, far_columns;
  std::vector<std::uint8_t> bias_h2v1, bias_h2v2;
  std::uint8_t At(int row_slot, int column_slot) const { return Row(row_slot)[column_slot]; }
};

// The taps of picked positions `picked` (picture coordinates) for a component of `samples`
// positions at `ratio`, and the sample positions they need, ascending, in `needed`.
std::vector<Tap> TapsOf(const std::vector<int>& picked, int ratio, bool fancy, int samples,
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

// The component's values at picked row i, upsampled as the library does, one per picked column.
void UpsampledRow(const PlaneSamples& p, const Upsampling& up, std::size_t i, std::uint8_t* out,
                  std::int16_t* sums) {
  const Tap& ty = p.row_taps[i];
  const std::uint8_t* near_row = p.Row(ty.near_slot);
  const std::uint8_t* far_row = p.Row(ty.far_slot);
  const std::size_t count = p.column_taps.size();
  const int* near = p.near_columns.data();
  const int* far = p.far_columns.data();
  if (up.fancy_h && up.fancy_v) {
    // h2v2: column sums of 3 nearer + 1 further row, then 3/4 + 1/4 across, biased 8 and 7.
    for (std::size_t s = 0; s < p.stride; ++s) {
      sums[s] = static_cast<std::int16_t>(3 * near_row[s] + far_row[s]);
    }
    const std::uint8_t* bias = p.bias_h2v2.data();
    for (std::size_t j = 0; j < count; ++j) {
      out[j] = static_cast<std::uint8_t>((3 * sums[near[j]] + sums[far[j]] + bias[j]) >> 4);
    }
  } else if (up.fancy_h) {  // h2v1
    const std::uint8_t* bias = p.bias_h2v1.data();
    for (std::size_t j = 0; j < count; ++j) {
      out[j] = static_cast<std::uint8_t>((3 * near_row[near[j]] + near_row[far[j]] + bias[j]) >> 2);
    }
  } else if (up.fancy_v) {  // h1v2
    const int bias = ty.first ? 1 : 2;
    for (std::size_t j = 0; j < count; ++j) {
      out[j] = static_cast<std::uint8_t>((3 * near_row[near[j]] + far_row[near[j]] + bias) >> 2);
    }
  } else if (p.identity_columns) {  // full size: the needed columns are the picked ones
    std::memcpy(out, near_row, count);
  } else {  // box replication
    for (std::size_t j = 0; j < count; ++j) out[j] = near_row[near[j]];
  }
}

inline std::uint8_t Clamp(int value) {
  return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// The library's YCbCr-to-RGB tables (16 fraction bits, the same as its SIMD conversion).
struct ColourTables {
  int cr_r[256], cb_b[256];
  std::int32_t cr_g[256], cb_g[256];
  std::uint8_t limit[1024];  // limit[384 + v]: v clamped to 0 .. 255
  ColourTables() {
    for (int v = -384; v < 640; ++v) limit[v + 384] = Clamp(v);
    constexpr int kScaleBits = 16;
    constexpr std::int32_t kHalf = std::int32_t{1} << (kScaleBits - 1);
    auto fix = [](double x) { return static_cast<std::int32_t>(x * (1 << kScaleBits) + 0.5); };
    for (int i = 0; i < 256; ++i) {
      const std::int32_t x = i - 128;
      cr_r[i] = static_cast<int>((fix(1.40200) * x + kHalf) >> kScaleBits);
      cb_b[i] = static_cast<int>((fix(1.77200) * x + kHalf) >> kScaleBits);
      cr_g[i] = -fix(0.71414) * x;
      cb_g[i] = -fix(0.34414) * x + kHalf;
    }
  }
};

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
    s.row_taps =
        TapsOf(rows_, plane.geometry.v_ratio, plane.up.fancy_v, plane.geometry.height, s.rows);
    s.column_taps =
        TapsOf(columns_, plane.geometry.h_ratio, plane.up.fancy_h, plane.geometry.width, s.columns);
    s.stride = s.columns.size();
    s.identity_columns = s.columns == columns_;
    for (const Tap& t : s.column_taps) {
      s.near_columns.push_back(t.near_slot);
      s.far_columns.push_back(t.far_slot);
      s.bias_h2v1.push_back(t.first ? 1 : 2);
      s.bias_h2v2.push_back(t.first ? 8 : 7);
    }
    s.block_row_spans.assign(static_cast<std::size_t>(plane.geometry.block_rows), {});
    for (int slot = 0; slot < static_cast<int>(s.rows.size()); ++slot) {
      const int row = s.rows[static_cast<std::size_t>(slot)];
      PlaneSamples::RowSpan& span = s.block_row_spans[static_cast<std::size_t>(row / 8)];
      if (span.halves == 0) span.first = slot;
      span.end = slot + 1;
      span.halves |= 1u << ((row % 8) / 4);
    }
    for (int slot = 0; slot < static_cast<int>(s.columns.size()); ++slot) {
      const int block = s.columns[static_cast<std::size_t>(slot)] / 8;
      s.column_offset.push_back(s.columns[static_cast<std::size_t>(slot)] % 8 * 4);
      if (s.block_columns.empty() || s.block_columns.back().block != block) {
        s.block_columns.push_back({block, slot, slot + 1});
      } else {
        s.block_columns.back().end = slot + 1;
      }
      const int lane = static_cast<int>((s.block_columns.size() - 1) % 8);
      s.lane_offset.push_back(s.columns[static_cast<std::size_t>(slot)] % 8 * 8 + lane);
    }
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
  // Every sample is written before it is read (each needed row lies in a block row that is
  // reconstructed), so the memory needs no clearing. From the thread's kept raster memory, as the
  // rasters are, so that it is not fresh pages per photo.
  for (const Plane& plane : planes_) {
    memory_bytes_ += static_cast<std::size_t>(plane.samples.ring) * plane.samples.stride;
  }
  memory_ = AllocateRaster(memory_bytes_);
  if (memory_ == nullptr) throw std::bad_alloc();
  std::size_t offset = 0;
  for (Plane& plane : planes_) {
    plane.samples.values = memory_ + offset;
    offset += static_cast<std::size_t>(plane.samples.ring) * plane.samples.stride;
  }
  std::size_t widest = 0;
  for (const Plane& plane : planes_) widest = std::max(widest, plane.samples.stride);
  sums_.resize(widest);
  lines_.resize(3 * columns_.size());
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
  if (span.halves != 0) {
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

// The needed samples of one block row's needed rows, from its blocks.
void ReconstructRows(PlaneSamples& s, const PlaneSamples::RowSpan& span, const std::int16_t* blocks,
                     const float* multipliers) {
#if defined(BG_SAMPLED_IDCT_AVX2)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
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
      const int first = s.block_columns[chunk].first;
      const int end = s.block_columns[chunk + static_cast<std::size_t>(count) - 1].end;
      const int* offset = s.lane_offset.data();
      for (int r = 0; r < row_count; ++r) {
        std::uint8_t* target = s.Row(span.first + r);
        const std::uint8_t* from = samples + 64 * r;
        for (int c = first; c < end; ++c) target[c] = from[offset[c]];
      }
    }
    return;
  }
#endif
  alignas(16) std::uint8_t block[64];
  for (const PlaneSamples::BlockColumn& bc : s.block_columns) {
    InverseDct(blocks + 64 * static_cast<std::size_t>(bc.block), multipliers, span.halves, block);
    for (int r = span.first; r < span.end; ++r) {
      std::uint8_t* target = s.Row(r);
      const int row_in_block = s.rows[static_cast<std::size_t>(r)] % 8;
      const std::uint8_t* from = block + (row_in_block >> 2) * 32 + (row_in_block & 3);
      for (int c = bc.first; c < bc.end; ++c) {
        target[c] = from[s.column_offset[static_cast<std::size_t>(c)]];
      }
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
  std::uint8_t* const line[3] = {lines_.data(), lines_.data() + columns_.size(),
                                 lines_.data() + 2 * columns_.size()};
  for (std::size_t p = 0; p < 3; ++p) {
    UpsampledRow(planes_[p].samples, planes_[p].up, i, line[p], sums_.data());
  }
  std::uint8_t* out = raster_ + pitch_ * i;
  if (rgb_) {
    for (std::size_t j = 0; j < columns_.size(); ++j, out += 3) {
      out[0] = line[2][j];
      out[1] = line[1][j];
      out[2] = line[0][j];
    }
    return;
  }
  const std::uint8_t* limit = tables.limit + 384;
  for (std::size_t j = 0; j < columns_.size(); ++j, out += 3) {
    const int y = line[0][j], cb = line[1][j], cr = line[2][j];
    out[0] = limit[y + tables.cb_b[cb]];
    out[1] = limit[y + static_cast<int>((tables.cb_g[cb] + tables.cr_g[cr]) >> 16)];
    out[2] = limit[y + tables.cr_r[cr]];
  }
}

}  // namespace bildgroesse
