/*
 * Turns a table's code counts and symbols into a direct look-up for short codes and the per-length
 * limits and offsets that DecodeLongCode searches for longer ones.
 */
#include "imaging/entropy_tables.h"

#include <cstring>

namespace bildgroesse {
namespace {

// A negative value keeps its low 16 bits here, and EntryValue's cast restores the sign.
std::uint32_t Entry(unsigned used, unsigned run, unsigned extra, int value) {
  return used | run << 8 | extra << 12 | static_cast<std::uint32_t>(value) << 16;
}

}  // namespace

bool BuildDecodeTable(const HuffmanTable& table, bool dc, DecodeTable& out) {
  int count = 0;
  for (int length = 1; length <= 16; ++length) count += table.counts[length];
  // Keeps `index` inside the 256 symbols below.
  if (count > 256) return false;
  std::memcpy(out.symbols, table.symbols, sizeof out.symbols);
  std::memset(out.lookup, 0, sizeof out.lookup);
  int code = 0, index = 0;
  for (int length = 1; length <= 16; ++length) {
    const int n = table.counts[length];
    out.offset[length] = index - code;
    for (int i = 0; i < n; ++i, ++code, ++index) {
      // libjpeg refuses a table with more codes than their lengths allow, or an all-ones code.
      if (code >= (1 << length) - 1) return false;
      const unsigned symbol = table.symbols[index];
      if (dc && symbol > 15) return false;
      // Longer codes leave their look-up entries zero, but still pass the checks above.
      if (length > kLookupBits) continue;
      const int spare = kLookupBits - length;
      const unsigned run = dc ? 0 : symbol >> 4;
      const unsigned size = dc ? symbol : symbol & 15;
      for (int fill = 0; fill < (1 << spare); ++fill) {
        std::uint32_t entry;
        if (size == 0) {
          entry = Entry(static_cast<unsigned>(length), run, 0, 0);
        } else if (static_cast<int>(size) <= spare) {
          // With length 4 and size 2, spare is 6: fill 16 gives bits 1, so the value is -2 and 6
          // bits are used.
          const unsigned bits = static_cast<unsigned>(fill) >> (spare - static_cast<int>(size));
          entry = Entry(static_cast<unsigned>(length) + size, run, 0, Extend(bits, size));
        } else {
          entry = Entry(static_cast<unsigned>(length), run, size, 0);
        }
        out.lookup[(code << spare) | fill] = entry;
      }
    }
    // With -1 any code compares larger, so the search goes on to the next length.
    out.max_code[length] = n > 0 ? code - 1 : -1;
    code <<= 1;
  }
  return true;
}

}  // namespace bildgroesse
