// The bit work of a refinement scan's blocks, for the progressive decoding
// (entropy_progressive.cpp), over masks of a block's coefficients in code order (bit k for
// position k): where the n-th zero of a band lies, the deposit of the next bits of the data onto
// the positions of a mask, and the corrections of the coefficients those bits raise. Each goes
// without a branch on the data's bits, which are as often 1 as 0.
#pragma once

#include <cstdint>

#include "imaging/entropy_bits.h"
#include "imaging/entropy_tables.h"

namespace bildgroesse {
namespace refinement {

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
