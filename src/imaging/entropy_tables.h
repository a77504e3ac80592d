// The Huffman tables of the tool's own entropy decodings: a table as the file gives it, and the
// look-up built from it, derived as libjpeg derives its own and refused where libjpeg refuses.
#pragma once

#include <cstdint>

#include "imaging/entropy_bits.h"

namespace bildgroesse {

// A Huffman table as a DHT segment gives it: the number of codes of each length 1..16 (at
// counts[1..16]) and their symbols in code order.
struct HuffmanTable {
  std::uint8_t counts[17] = {};
  std::uint8_t symbols[256] = {};
};

// The natural position of each coefficient in code order, and 16 more entries of 63: a run
// that goes past the last coefficient lands on it, as in libjpeg.
inline constexpr std::uint8_t kNaturalOrder[64 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// The value of `size` extra bits `bits` (the JPEG sign convention: a leading 0 is negative).
inline int Extend(unsigned bits, unsigned size) {
  const auto value = static_cast<int>(bits);
  return value < (1 << (size - 1)) ? value - (1 << size) + 1 : value;
}

// One table look-up decodes the next kLookupBits bits. An entry holds, from the low end: the
// bits it uses (0: the code is longer, see DecodeLongCode), 4 bits of run (an AC table's upper
// symbol half; 0 for a DC table), 4 bits of extra bits still to read (0: the value is in the
// entry or the symbol has no size), and the value itself in the upper 16 bits (0 where the
// symbol has no size or its extra bits did not fit). A symbol whose size fits in the spare bits
// of the look-up comes with its value: the entry then uses the code's and the extra bits.
inline constexpr int kLookupBits = 10;

struct DecodeTable {
  std::uint32_t lookup[1 << kLookupBits];
  int max_code[17];  // the largest code of each length, -1 for none
  int offset[17];    // code + offset[length] is the symbol's index
  std::uint8_t symbols[256];
};

inline unsigned EntryUsed(std::uint32_t entry) { return entry & 0xFF; }
inline unsigned EntryRun(std::uint32_t entry) { return (entry >> 8) & 15; }
inline unsigned EntryExtra(std::uint32_t entry) { return (entry >> 12) & 15; }
inline int EntryValue(std::uint32_t entry) { return static_cast<std::int16_t>(entry >> 16); }

// Builds the decoding tables as libjpeg derives its own, with its checks: false where libjpeg
// would refuse the table (more codes than their lengths allow, an all-ones code, a DC size
// above 15).
bool BuildDecodeTable(const HuffmanTable& table, bool dc, DecodeTable& out);

// A code longer than the look-up: libjpeg's canonical search, one length at a time. False for
// a bit pattern that is no code.
inline bool DecodeLongCode(BitReader& reader, const DecodeTable& table, unsigned& symbol) {
  int length = kLookupBits + 1;
  int code = static_cast<int>(reader.Peek(length));
  while (code > table.max_code[length]) {
    ++length;
    if (length > 16) return false;
    code = static_cast<int>(reader.Peek(length));
  }
  reader.Drop(length);
  symbol = table.symbols[(code + table.offset[length]) & 0xFF];
  return true;
}

}  // namespace bildgroesse
