// The bit work of a refinement scan's blocks, for the progressive decoding
// (entropy_progressive.cpp): which coefficients of a block are nonzero, as a mask over code
// order; where the n-th zero of a band lies; the deposit of the next bits of the data onto the
// positions of a mask; and the corrections of the coefficients those bits raise. Each goes
// without a branch on the data's bits, which are as often 1 as 0, and each has a portable form
// beside any SSE2 one, with the same results.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/entropy_bits.h"
#include "imaging/entropy_tables.h"

namespace bildgroesse {
namespace refinement {

// For a row of 8 coefficients (natural order) and which of them are nonzero (bit c for column
// c), those coefficients' bits in a mask over code order.
struct ZigzagMasks {
  std::uint64_t of_row[8][256];
};

constexpr ZigzagMasks MakeZigzagMasks() {
  ZigzagMasks masks{};
  int code_order[64] = {};
  for (int k = 0; k < 64; ++k) code_order[kNaturalOrder[k]] = k;
  for (int row = 0; row < 8; ++row) {
    for (int columns = 0; columns < 256; ++columns) {
      std::uint64_t mask = 0;
      for (int column = 0; column < 8; ++column) {
        if ((columns >> column & 1) != 0) mask |= std::uint64_t{1} << code_order[row * 8 + column];
      }
      masks.of_row[row][columns] = mask;
    }
  }
  return masks;
}

inline constexpr ZigzagMasks kZigzagMasks = MakeZigzagMasks();

// Which of a row's 8 coefficients are nonzero (bit c for column c), four at a time in the 16-bit
// lanes of a word, without a comparison per coefficient: a lane's low 15 bits plus 0x7FFF carry
// into its high bit unless they are all zero, and the lane's own high bit covers the rest; one
// multiplication then gathers the eight high bits of the row's two words into a byte. The form
// of processors without SSE2.
[[maybe_unused]] inline unsigned NonzeroColumns(const std::int16_t* row) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kLow = 0x7FFF7FFF7FFF7FFFULL, kHigh = 0x8000800080008000ULL;
    // Moves bit 16i (from the first word) to 48 + i and bit 16i + 4 (from the second) to
    // 52 + i; no two products of its bits and the lanes' bits meet, so nothing carries.
    constexpr std::uint64_t kGather = std::uint64_t{1} << 48 | std::uint64_t{1} << 33 |
                                      std::uint64_t{1} << 18 | std::uint64_t{1} << 3;
    std::uint64_t first, second;
    std::memcpy(&first, row, sizeof first);
    std::memcpy(&second, row + 4, sizeof second);
    first = (((first & kLow) + kLow) | first) & kHigh;
    second = (((second & kLow) + kLow) | second) & kHigh;
    return static_cast<unsigned>(((first >> 15 | second >> 11) * kGather) >> 48) & 0xFF;
  } else {
    unsigned columns = 0;
    for (int column = 0; column < 8; ++column) {
      columns |= static_cast<unsigned>(row[column] != 0) << column;
    }
    return columns;
  }
}

// The nonzero coefficients of a block as a mask over code order (bit k for position k).
inline std::uint64_t NonzeroInCodeOrder(const std::int16_t* block) {
  std::uint64_t mask = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (int rows = 0; rows < 8; rows += 2) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * rows));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * rows + 8));
    // The saturating pack keeps every nonzero coefficient nonzero.
    const auto zeros =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_packs_epi16(a, b), zero)));
    mask |= kZigzagMasks.of_row[rows][~zeros & 0xFF] |
            kZigzagMasks.of_row[rows + 1][(~zeros >> 8) & 0xFF];
  }
#else
  for (int row = 0; row < 8; ++row) {
    mask |= kZigzagMasks.of_row[row][NonzeroColumns(block + 8 * row)];
  }
#endif
  return mask;
}

// For each byte value and each n below 16, the position of its set bit after n others; 8 where
// it has no more than n set bits (a run of a refinement code is below 16).
struct ByteSelect {
  std::uint8_t position[256][16];
};

constexpr ByteSelect MakeByteSelect() {
  ByteSelect select{};
  for (int byte = 0; byte < 256; ++byte) {
    int n = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if ((byte >> bit & 1) != 0) select.position[byte][n++] = static_cast<std::uint8_t>(bit);
    }
    for (; n < 16; ++n) select.position[byte][n] = 8;
  }
  return select;
}

inline constexpr ByteSelect kByteSelect = MakeByteSelect();

// For a mask of seven positions and the next seven bits of the data (the first the highest),
// the mask of the positions whose bit is 1: the first bit for its lowest position, and so on.
struct BitDeposit {
  std::uint8_t of[128][128];
};

constexpr BitDeposit MakeBitDeposit() {
  BitDeposit deposit{};
  for (int mask = 0; mask < 128; ++mask) {
    for (int bits = 0; bits < 128; ++bits) {
      int n = 0, out = 0;
      for (int position = 0; position < 7; ++position) {
        if ((mask >> position & 1) == 0) continue;
        if ((bits >> (6 - n) & 1) != 0) out |= 1 << position;
        ++n;
      }
      deposit.of[mask][bits] = static_cast<std::uint8_t>(out);
    }
  }
  return deposit;
}

inline constexpr BitDeposit kBitDeposit = MakeBitDeposit();

// The position of the set bit of `x` after `n` others; 64 when x has no more than n set bits.
// Without a loop: the runs of a refinement scan vary too much to predict.
inline int NthSetBit(std::uint64_t x, unsigned n) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  std::uint64_t counts = x - ((x >> 1) & 0x5555555555555555ULL);
  counts = (counts & 0x3333333333333333ULL) + ((counts >> 2) & 0x3333333333333333ULL);
  counts = (counts + (counts >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  const std::uint64_t through = counts * kOnes;  // byte i: the set bits of bytes 0 to i
  if ((through >> 56) <= n) return 64;
  // The high bit of each byte whose bytes up to it hold at most n set bits: those come first.
  const std::uint64_t before = ((kOnes * n) | kHigh) - through;
  const int byte = __builtin_ctzll(~before & kHigh) >> 3;
  const auto earlier = static_cast<unsigned>((through << 8) >> (8 * byte) & 0xFF);
  return 8 * byte + kByteSelect.position[(x >> (8 * byte)) & 0xFF][n - earlier];
}

// The positions from `k` on (k may be 64: none).
inline std::uint64_t From(int k) { return k >= 64 ? 0 : ~std::uint64_t{0} << k; }

// Appends a correction bit to each coefficient at the code-order positions of `mask`, in order:
// a 1 raises the coefficient's magnitude by `p1`, unless the bit is set already. Without
// branches on the bits, which are as often 1 as 0.
inline void Correct(BitReader& reader, std::int16_t* block, std::uint64_t mask, int p1) {
  while (mask != 0) {
    reader.Fill();
    unsigned bits = reader.Peek(32);
    int used = 0;
    do {
      const int k = __builtin_ctzll(mask);
      mask &= mask - 1;
      std::int16_t& coefficient = block[kNaturalOrder[k]];
      const int value = coefficient;
      const int sign = value >> 15;  // 0 or -1
      const int step = (p1 ^ sign) - sign;
      const int apply = static_cast<int>(bits >> 31) & static_cast<int>((value & p1) == 0);
      coefficient = static_cast<std::int16_t>(value + (step & -apply));
      bits <<= 1;
      ++used;
    } while (mask != 0 && used < 32);
    reader.Drop(used);
  }
}

// Raises the magnitude of each coefficient at the code-order positions of `mask` by `p1`, unless
// the bit is set already: the correction bits of 1 that Refine gathered for them.
inline void Raise(std::int16_t* block, std::uint64_t mask, int p1) {
  // The first without a branch on whether there is one, as there mostly is none or one: with
  // none, coefficient 63 is rewritten unchanged.
  bool present = mask != 0;
  do {
    std::int16_t& coefficient =
        block[kNaturalOrder[__builtin_ctzll(mask | std::uint64_t{1} << 63)]];
    const int value = coefficient;
    const int sign = value >> 15;  // 0 or -1
    const int step = (p1 ^ sign) - sign;
    const int apply = static_cast<int>(present) & static_cast<int>((value & p1) == 0);
    coefficient = static_cast<std::int16_t>(value + (step & -apply));
    mask &= mask - 1;
    present = true;
  } while (mask != 0);
}

}  // namespace refinement
}  // namespace bildgroesse
