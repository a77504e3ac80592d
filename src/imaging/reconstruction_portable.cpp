// The portable forms of the reconstruction (reconstruction_forms.h), for every processor: plain
// C++ that computes, bit for bit, what the SSE2 forms compute, so that a build without SSE2
// (arm64) writes the same files. The inverse DCT runs on float lanes, eight columns of a block in
// the column pass and four blocks in the row pass, as the SSE2 forms' is: each lane operation is
// one IEEE single-precision addition, subtraction or multiplication rounded to nearest, as each
// lane of addps, subps and mulps is, in the same order (Idct8Outputs), so that the bits are the
// same wherever each float operation rounds to single precision at once (kPortableFormsExact).
// The rounding of its outputs repeats the SSE2 forms' integer steps on the float's bits; the
// upsampling and the conversion are their integer arithmetic. Compiled without contraction, so
// that no multiply-add fuses two roundings into one; the compiler may keep the lanes in vector
// registers (NEON on arm64, SSE2 on x86, where the tests compare these forms with the others).
#include <algorithm>
#include <cstring>

#include "imaging/reconstruction_forms.h"

namespace bildgroesse {
namespace {

// N float lanes.
template <int N>
struct Floats {
  float lane[N];
};

template <int N>
struct PortableLanes {
  using V = Floats<N>;
  static V Add(const V& a, const V& b) {
    V r;
    for (int i = 0; i < N; ++i) r.lane[i] = a.lane[i] + b.lane[i];
    return r;
  }
  static V Sub(const V& a, const V& b) {
    V r;
    for (int i = 0; i < N; ++i) r.lane[i] = a.lane[i] - b.lane[i];
    return r;
  }
  static V Mul(const V& a, const V& b) {
    V r;
    for (int i = 0; i < N; ++i) r.lane[i] = a.lane[i] * b.lane[i];
    return r;
  }
  static V Set1(float v) {
    V r;
    for (int i = 0; i < N; ++i) r.lane[i] = v;
    return r;
  }
};

// A row of eight coefficients times their multipliers: the conversion of a 16-bit integer to
// float is exact, as cvtdq2ps's is.
inline Floats<8> Dequantized(const std::int16_t* coefficients, const float* multipliers) {
  Floats<8> r;
  for (int i = 0; i < 8; ++i) r.lane[i] = static_cast<float>(coefficients[i]) * multipliers[i];
  return r;
}

// The sample of an output of the row pass, as the SSE2 forms make it: value + kRoundMagic leaves
// round(value / 8), ties to even, in the low 16 bits of the float (for any value: the SSE2 forms
// take those bits whatever they are); sign-extended from 16 bits (pslld, psrad), saturated to a
// signed byte (packssdw keeps a 16-bit value, packsswb saturates) and moved by 128 (paddb).
inline std::uint8_t SampleOf(float value) {
  const float rounded = value + kRoundMagic;
  std::uint32_t bits;
  std::memcpy(&bits, &rounded, sizeof bits);
  const auto word = static_cast<std::int16_t>(static_cast<std::uint16_t>(bits & 0xFFFFu));
  return static_cast<std::uint8_t>(std::clamp<int>(word, -128, 127) + 128);
}

// The samples of four blocks as the SSE2 forms' InverseDctRows4 makes them (sample (rows[i],
// column c) of blocks[b] at out[i * 32 + Lane4Offset(c, b)]). The column pass runs on each
// block's eight columns at once, and only as far as the rows wanted. Where the SSE2 forms
// skip work (four columns without AC terms, four zeros), they give exactly what their full pass
// gives; the shortcuts here (a block without AC terms, a row of eight zeros) give it too: the
// full pass only adds zeros to the DC terms then, and the sign of a zero never reaches a sample
// (every zero becomes kRoundMagic in SampleOf, and a zero added to or multiplied into anything
// else leaves its value).
// Not inlined into the loop over the blocks: GCC makes worse vector code of it there.
[[gnu::noinline]] void InverseDctRows(const std::int16_t* const blocks[4], int count,
                                      const float* multipliers, unsigned wanted, const int* rows,
                                      int row_count, std::uint8_t* out) {
  Floats<8> work[4][8];  // [block][row], lanes: columns
  for (int b = 0; b < 4; ++b) {
    Floats<8>* data = work[b];
    if (b >= count) {
      for (int i = 0; i < row_count; ++i) data[rows[i]] = Floats<8>{};
      continue;
    }
    const std::int16_t* block = blocks[b];
    std::uint64_t quarters[16];  // of the coefficient rows
    std::memcpy(quarters, block, sizeof quarters);
    std::uint64_t ac = 0;
    for (int k = 2; k < 16; ++k) ac |= quarters[k];
    const Floats<8> in0 = Dequantized(block, multipliers);
    if (ac == 0) {
      for (int i = 0; i < row_count; ++i) data[rows[i]] = in0;
      continue;
    }
    Floats<8> in[8];
    in[0] = in0;
    for (int k = 1; k < 8; ++k) {
      in[k] = (quarters[2 * k] | quarters[2 * k + 1]) == 0
                  ? Floats<8>{}
                  : Dequantized(block + 8 * k, multipliers + 8 * k);
    }
    Idct8Outputs<PortableLanes<8>>(in, data, wanted);
  }
  for (int i = 0; i < row_count; ++i) {
    const int r = rows[i];
    // Lanes are now the four blocks; in[k] holds column k of row r of each.
    Floats<4> in[8];
    for (int k = 0; k < 8; ++k) {
      for (int b = 0; b < 4; ++b) in[k].lane[b] = work[b][r].lane[k];
    }
    Floats<4> data[8];
    Idct8<PortableLanes<4>>(in, data);
    std::uint8_t* row = out + 32 * i;
    for (int c = 0; c < 8; ++c) {
      for (int b = 0; b < 4; ++b) row[Lane4Offset(c, b)] = SampleOf(data[c].lane[b]);
    }
  }
}

// The conversion's factors as words, split as the SSE2 forms split them.
constexpr std::int16_t kCbBLow = kCbB % 4, kCbBHigh = kCbB / 4;
constexpr std::int16_t kCrRLow = kCrR % 4, kCrRHigh = kCrR / 4;
constexpr std::int16_t kCbGWord = -kCbG, kCrGWord = -kCrG / 2;

inline std::uint8_t Clamped(int value) {
  return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// Pixels WriteRowPortable upsamples and converts at a time: each step is one loop over them, which
// the compiler can turn into vector code (with loads and stores of interleaved lanes where the
// processor has them, as arm64 has).
constexpr std::size_t kRun = 256;

// The component's values at picked columns j .. j + n, upsampled as the SSE2 forms do (their
// word sums never exceed 16 bits).
inline void UpsampledRun(const RowSource& s, std::size_t j, std::size_t n, std::int16_t* values) {
  const std::uint8_t* near = s.near;
  const std::uint8_t* far = s.far;
  const std::int16_t* bias = s.bias + j;
  switch (s.filter) {
    case Filter::kH2v2:
      near += 2 * j;
      far += 2 * j;
      for (std::size_t k = 0; k < n; ++k) {
        const int nearer = 3 * near[2 * k] + far[2 * k];
        const int further = 3 * near[2 * k + 1] + far[2 * k + 1];
        values[k] = static_cast<std::int16_t>((3 * nearer + further + bias[k]) >> 4);
      }
      return;
    case Filter::kH2v1:
      near += 2 * j;
      for (std::size_t k = 0; k < n; ++k) {
        values[k] = static_cast<std::int16_t>((3 * near[2 * k] + near[2 * k + 1] + bias[k]) >> 2);
      }
      return;
    case Filter::kH1v2:
      near += j;
      far += j;
      for (std::size_t k = 0; k < n; ++k) {
        values[k] = static_cast<std::int16_t>((3 * near[k] + far[k] + s.row_bias) >> 2);
      }
      return;
    case Filter::kCopy:
      break;
  }
  near += j;
  for (std::size_t k = 0; k < n; ++k) values[k] = near[k];
}

}  // namespace

// kRun pixels at a time, the last ones fewer.
void WriteRowPortable(const RowSource source[3], bool rgb, std::size_t first, std::size_t count,
                      std::uint8_t* row) {
  std::uint8_t* out = row + 3 * first;
  for (std::size_t j = first; j < count; j += kRun) {
    const std::size_t n = std::min(kRun, count - j);
    std::int16_t planes[3][kRun];
    for (int p = 0; p < 3; ++p) UpsampledRun(source[p], j, n, planes[p]);
    const std::int16_t* first_plane = planes[0];
    const std::int16_t* second = planes[1];
    const std::int16_t* third = planes[2];
    if (rgb) {
      for (std::size_t k = 0; k < n; ++k) {
        out[3 * k] = static_cast<std::uint8_t>(third[k]);
        out[3 * k + 1] = static_cast<std::uint8_t>(second[k]);
        out[3 * k + 2] = static_cast<std::uint8_t>(first_plane[k]);
      }
      out += 3 * n;
      continue;
    }
    // The SSE2 forms' sums of products of words (pmaddwd), so that the compiler may multiply
    // words too.
    for (std::size_t k = 0; k < n; ++k) {
      const std::int16_t y = first_plane[k];
      const auto cb = static_cast<std::int16_t>(second[k] - 128);
      const auto cr = static_cast<std::int16_t>(third[k] - 128);
      const auto cb4 = static_cast<std::int16_t>(4 * cb), cr4 = static_cast<std::int16_t>(4 * cr);
      const auto cr2 = static_cast<std::int16_t>(2 * cr);
      out[3 * k] = Clamped(y + ((cb * kCbBLow + cb4 * kCbBHigh + kHalf) >> kScaleBits));
      out[3 * k + 1] = Clamped(y + ((cb * kCbGWord + cr2 * kCrGWord + kHalf) >> kScaleBits));
      out[3 * k + 2] = Clamped(y + ((cr * kCrRLow + cr4 * kCrRHigh + kHalf) >> kScaleBits));
    }
    out += 3 * n;
  }
}

const FormFunctions kPortableFunctions = {
    PrepareFourBlocks, ReconstructRowsInChunks<4, InverseDctRows, StoreFourBlocks>,
    WriteRowPortable};

}  // namespace bildgroesse
