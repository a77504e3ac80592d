// What the forms of the reconstruction share (reconstruction.h): the planes' samples as the
// picture holds them, the upsampling's view of one row, the fixed-point colour conversion, the
// float IDCT's order of operations and rounding, the loop over a block row's chunks of blocks,
// the four-block layout of the SSE2 and the portable forms, and the functions each form gives.
// Each form is one file with every helper of its width: reconstruction_sse2.cpp (four blocks,
// eight pixels at a time), reconstruction_avx2.cpp (eight blocks, sixteen pixels), compiled for
// their instruction sets, and reconstruction_portable.cpp (plain C++, four blocks, any number of
// pixels, every processor); FunctionsOf (reconstruction_forms.cpp) is the one place that says
// which a build has.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/decode_path.h"

namespace bildgroesse {

// How a component's values at the picked columns come from its samples.
enum class Filter {
  kCopy,  // the sample itself: full size, or box replication
  kH2v1,  // 3/4 nearer + 1/4 further sample across columns
  kH1v2,  // the same across rows
  kH2v2,  // both: across rows first, then across columns
};

// A component's row for one picked row, as the upsampling reads it.
struct RowSource {
  Filter filter;
  const std::uint8_t* near;  // the entries of the nearest sample row
  const std::uint8_t* far;   // those of the next nearest
  const std::int16_t* bias;  // per picked column (kH2v1, kH2v2)
  int row_bias;              // kH1v2: 1 or 2
};

// The library's YCbCr-to-RGB conversion in fixed point (16 fraction bits, the same as its SIMD
// conversion): R = Y + (kCrR * (Cr - 128) + kHalf) >> 16, B = Y + (kCbB * (Cb - 128) + kHalf) >>
// 16, G = Y + (-kCbG * (Cb - 128) + kHalf - kCrG * (Cr - 128)) >> 16, each clamped to 0 .. 255.
constexpr int kScaleBits = 16;
constexpr std::int32_t kHalf = std::int32_t{1} << (kScaleBits - 1);
constexpr std::int32_t Fix(double x) {
  return static_cast<std::int32_t>(x * (1 << kScaleBits) + 0.5);
}
constexpr std::int32_t kCrR = Fix(1.40200), kCbB = Fix(1.77200);
constexpr std::int32_t kCrG = Fix(0.71414), kCbG = Fix(0.34414);
// The factors split so that each part fits a signed word: kCrR * x as (x, 4 * x) times
// (kCrR % 4, kCrR / 4), kCbB the same, kCrG * x as 2 * x times kCrG / 2.
static_assert(kCrR / 4 < 32768 && kCbB / 4 < 32768 && kCbG < 32768 && kCrG % 2 == 0 &&
              kCrG / 2 < 32768);

// Added to an output of the float IDCT's row pass, it leaves round(value / 8), ties to even, in
// the low 16 bits of the float, which are the sample as a signed word, as the library's SSE2 code
// takes them (every form and the full decode's own IDCT, float_dct.cpp).
constexpr float kRoundMagic = 100663296.0f;  // 1.5 * 2^26, (float)(0x00C00000 << 3)

// One 1-D pass of the AA&N float IDCT over the lanes of V, in the order of operations of
// libjpeg-turbo's SSE2 code (each operation rounds to float, so the order is what makes the bits
// the same), computing only the outputs out[r] whose bit r is set in `wanted` (and perhaps the
// other one of their pair r, 7 - r); the others are left as they are. Ops gives V's Add, Sub,
// Mul and Set1 (a broadcast); each user has its own, compiled for its own instruction set. The
// operations left out are those no wanted output depends on, so every computed value has the
// bits of the full pass.
template <typename Ops, typename V>
inline void Idct8Outputs(const V in[8], V out[8], unsigned wanted) {
  const bool pair0 = (wanted & 0x81u) != 0;  // out[0], out[7]
  const bool pair1 = (wanted & 0x42u) != 0;  // out[1], out[6]
  const bool pair2 = (wanted & 0x24u) != 0;  // out[2], out[5]
  const bool pair3 = (wanted & 0x18u) != 0;  // out[3], out[4]
  const V k1_414 = Ops::Set1(1.414213562373095048801689f);
  // Even part
  const V tmp13 = Ops::Add(in[2], in[6]);
  V tmp10{}, tmp11{}, tmp12{};
  if (pair0 || pair3) tmp10 = Ops::Add(in[0], in[4]);
  if (pair1 || pair2) {
    tmp11 = Ops::Sub(in[0], in[4]);
    tmp12 = Ops::Sub(Ops::Mul(Ops::Sub(in[2], in[6]), k1_414), tmp13);
  }
  // Odd part
  const V z11 = Ops::Add(in[1], in[7]);
  const V z13 = Ops::Add(in[5], in[3]);
  const V tmp7 = Ops::Add(z11, z13);
  if (pair0) {
    const V tmp0 = Ops::Add(tmp10, tmp13);
    out[0] = Ops::Add(tmp0, tmp7);
    out[7] = Ops::Sub(tmp0, tmp7);
  }
  if (!(pair1 || pair2 || pair3)) return;
  const V z12 = Ops::Sub(in[1], in[7]);
  const V z10 = Ops::Sub(in[5], in[3]);
  const V z5 = Ops::Mul(Ops::Add(z10, z12), Ops::Set1(1.847759065022573512256366f));
  const V odd12 = Ops::Add(Ops::Mul(z10, Ops::Set1(-2.613125929752753055713286f)), z5);
  const V tmp6 = Ops::Sub(odd12, tmp7);
  if (pair1) {
    const V tmp1 = Ops::Add(tmp11, tmp12);
    out[1] = Ops::Add(tmp1, tmp6);
    out[6] = Ops::Sub(tmp1, tmp6);
  }
  if (!(pair2 || pair3)) return;
  const V odd11 = Ops::Mul(Ops::Sub(z11, z13), k1_414);
  const V tmp5 = Ops::Sub(odd11, tmp6);
  if (pair2) {
    const V tmp2 = Ops::Sub(tmp11, tmp12);
    out[2] = Ops::Add(tmp2, tmp5);
    out[5] = Ops::Sub(tmp2, tmp5);
  }
  if (!pair3) return;
  const V odd10 = Ops::Sub(Ops::Mul(z12, Ops::Set1(1.082392200292393968799446f)), z5);
  const V tmp4 = Ops::Add(odd10, tmp5);
  const V tmp3 = Ops::Sub(tmp10, tmp13);
  out[4] = Ops::Add(tmp3, tmp4);
  out[3] = Ops::Sub(tmp3, tmp4);
}

// The whole 1-D pass: every output.
template <typename Ops, typename V>
inline void Idct8(const V in[8], V out[8]) {
  Idct8Outputs<Ops>(in, out, 0xFFu);
}

// What one row of eight blocks' samples (as InverseDctRowsAvx2 leaves them) gives to 16 entries
// of a needed row, starting at `entry` (a multiple of 16): take[k][t] is where entry + t finds
// its sample in the row's bytes 16 k .. 16 k + 15, 0x80 where not there; keep[t] is 0xFF where
// entry + t is not these blocks' to write.
struct ShuffleGroup {
  std::uint32_t entry = 0;
  alignas(16) std::uint8_t take[4][16];
  alignas(16) std::uint8_t keep[16];
};

// Where a picked picture row finds its sample rows in one component: the nearest row and the
// next nearest (the same one at the edges), as slots of the needed rows, and whether the row is
// the upper one of its pair.
struct Tap {
  int near_slot, far_slot;
  bool first;
};

// The samples of one component that some picked pixel needs. A needed row holds them in the
// order the upsampling reads them: per picked column its nearest sample, and when the filter
// works across columns the next nearest right after it (an "entry" each; a sample two picked
// columns read is held twice).
struct PlaneSamples {
  Filter filter = Filter::kCopy;
  std::vector<Tap> row_taps;  // per picked row
  std::vector<int> rows;      // the needed sample rows, ascending
  std::size_t pitch = 0;      // bytes per row: the entries and up to 15 more, never read
  // The entries of the needed rows, `ring` rows at a time (slot % ring), in the picture's
  // memory: all of them, or in a streamed file a few block rows' worth, as the rows before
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
  std::vector<int> item_entry;   // per item: the entry it fills
  std::vector<int> item_column;  // per item: its sample's column
  // Per item, where the form's inverse DCT leaves its sample in a row of its blocks
  // (FormFunctions::prepare).
  std::vector<int> item_offset;
  // The AVX2 forms': what each eight block columns that have entries (a "chunk") give to a row,
  // groups [chunk_groups[k], chunk_groups[k + 1]) for chunk k.
  std::vector<ShuffleGroup> groups;
  std::vector<int> chunk_groups;
  // Per picked column, the rounding of the filter across columns: h2v1 1 or 2, h2v2 8 or 7.
  std::vector<std::int16_t> bias;
};

// What a form gives the picture. Every form computes the same bits.
struct FormFunctions {
  // After the plane's items and block columns are known: item_offset (and what else the form
  // keeps per plane).
  void (*prepare)(PlaneSamples& s);
  // The needed entries of one block row's needed rows, from its blocks, 64 coefficients each in
  // natural order; `multipliers` the dequantization as the library's float IDCT takes it.
  void (*reconstruct_rows)(PlaneSamples& s, const PlaneSamples::RowSpan& span,
                           const std::int16_t* blocks, const float* multipliers);
  // Upsamples, converts (unless `rgb`: then the planes are red, green, blue) and stores as
  // blue, green, red the picked pixels `first` .. `count` - 1 of one row into `row`.
  void (*write_row)(const RowSource source[3], bool rgb, std::size_t first, std::size_t count,
                    std::uint8_t* row);
};

// The functions of `forms`, which the build must have (SelectForms).
const FormFunctions& FunctionsOf(ReconstructionForms forms);

// The forms' own files give these; FunctionsOf names only those the build has.
extern const FormFunctions kPortableFunctions;
extern const FormFunctions kSse2Functions;
extern const FormFunctions kAvx2Functions;

// Whether the portable forms give the SSE2 forms' bits in this build: each float operation is
// rounded to single precision at once (not so in x87 code, which keeps more bits), and as
// written (not so with -ffast-math, which lets the compiler reorder them).
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0 && !defined(__FAST_MATH__)
inline constexpr bool kPortableFormsExact = true;
#else
inline constexpr bool kPortableFormsExact = false;
#endif

// The forms whose inverse DCT runs on four blocks at a time (SSE2, portable) leave sample column
// `column` of their block `block` at byte Lane4Offset(column, block) of a row's 32 bytes.
constexpr int Lane4Offset(int column, int block) { return column * 4 + block; }

// Each item's place in a row of the `blocks` blocks a form's inverse DCT makes at a time, where
// it leaves sample column c of its block b at offset(c, b) (for FormFunctions::prepare).
void SetItemOffsets(PlaneSamples& s, int blocks, int (*offset)(int column, int block));

// FormFunctions::prepare of those forms.
void PrepareFourBlocks(PlaneSamples& s);

// FormFunctions::reconstruct_rows of a form whose inverse DCT makes `Blocks` blocks at a time
// (a "chunk" of the plane's block columns). InverseDct, a function of the form's own file (so that
// each form has its own instance and may inline it), makes the samples at rows[0 .. row_count)
// (ascending, below 8; `wanted` has their bits) of `count` (1 to Blocks) blocks: row rows[i] of
// the blocks at out[i * 8 * Blocks ..], in the form's order. StoreChunk(s, chunk, count, span,
// out) then gives the entries of block columns chunk .. chunk + count - 1 to the needed rows
// span.first on.
template <int Blocks, auto InverseDct, auto StoreChunk>
void ReconstructRowsInChunks(PlaneSamples& s, const PlaneSamples::RowSpan& span,
                             const std::int16_t* blocks, const float* multipliers) {
  int rows_in_block[8];
  const int row_count = span.end - span.first;
  for (int r = 0; r < row_count; ++r) {
    rows_in_block[r] = s.rows[static_cast<std::size_t>(span.first + r)] % 8;
  }
  alignas(32) std::uint8_t samples[8 * 8 * Blocks];
  for (std::size_t chunk = 0; chunk < s.block_columns.size(); chunk += Blocks) {
    const int count =
        static_cast<int>(std::min<std::size_t>(Blocks, s.block_columns.size() - chunk));
    const std::int16_t* chunk_blocks[Blocks];
    for (int e = 0; e < count; ++e) {
      chunk_blocks[e] = blocks + 64 * static_cast<std::size_t>(s.block_columns[chunk + e].block);
    }
    InverseDct(chunk_blocks, count, multipliers, span.wanted, rows_in_block, row_count, samples);
    StoreChunk(s, chunk, count, span, samples);
  }
}

// StoreChunk of the four-block forms, whose inverse DCT leaves sample (rows[i], column c) of
// block b at out[i * 32 + Lane4Offset(c, b)]: each item from its place (item_offset) to its entry.
inline void StoreFourBlocks(PlaneSamples& s, std::size_t chunk, int count,
                            const PlaneSamples::RowSpan& span, const std::uint8_t* samples) {
  const int* entry = s.item_entry.data();
  const int* offset = s.item_offset.data();
  const int first = s.block_columns[chunk].first;
  const int end = s.block_columns[chunk + static_cast<std::size_t>(count) - 1].end;
  for (int r = 0; r < span.end - span.first; ++r) {
    std::uint8_t* target = s.Row(span.first + r);
    const std::uint8_t* from = samples + 32 * r;
    for (int c = first; c < end; ++c) target[entry[c]] = from[offset[c]];
  }
}

// The row writers that a wider one leaves the pixels to that do not fill its width: the SSE2
// forms' (eight pixels at a time, the rest to the portable one) and the portable forms' (any
// number).
void WriteRowSse2(const RowSource source[3], bool rgb, std::size_t first, std::size_t count,
                  std::uint8_t* row);
void WriteRowPortable(const RowSource source[3], bool rgb, std::size_t first, std::size_t count,
                      std::uint8_t* row);

}  // namespace bildgroesse
