#include "imaging/huffman_scan.h"

#include <cstring>

namespace bildgroesse {
namespace {

// The natural position of each coefficient in code order, and 16 more entries of 63: a run
// that goes past the last coefficient lands on it, as in libjpeg.
constexpr std::uint8_t kNaturalOrder[64 + 16] = {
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
// bits it uses (0: the code is longer, see Slow), 4 bits of run, 4 bits of extra bits still to
// read (0: the value is in the entry), and the value itself in the upper 16 bits. The AC
// symbols with no size are end of block (any run but 15) and a run of 16 zeros (run 15).
constexpr int kLookupBits = 10;

struct DecodeTable {
  std::uint32_t lookup[1 << kLookupBits];
  int max_code[17];  // the largest code of each length, -1 for none
  int offset[17];    // code + offset[length] is the symbol's index
  std::uint8_t symbols[256];
};

inline std::uint32_t Entry(unsigned used, unsigned run, unsigned extra, int value) {
  return used | run << 8 | extra << 12 | static_cast<std::uint32_t>(value) << 16;
}

// Builds the decoding tables as libjpeg derives its own, with its checks: false where libjpeg
// would refuse the table (too many codes for their lengths, a DC size above 15).
bool Build(const HuffmanTable& table, bool dc, DecodeTable& out) {
  int count = 0;
  for (int length = 1; length <= 16; ++length) count += table.counts[length];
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
      if (length > kLookupBits) continue;
      const int spare = kLookupBits - length;
      const unsigned run = dc ? 0 : symbol >> 4;
      const unsigned size = dc ? symbol : symbol & 15;
      for (int fill = 0; fill < (1 << spare); ++fill) {
        std::uint32_t entry;
        if (size == 0) {
          entry = Entry(static_cast<unsigned>(length), !dc && run == 15 ? 15 : 0, 0, 0);
        } else if (static_cast<int>(size) <= spare) {
          const unsigned bits = static_cast<unsigned>(fill) >> (spare - static_cast<int>(size));
          entry = Entry(static_cast<unsigned>(length) + size, run, 0, Extend(bits, size));
        } else {
          entry = Entry(static_cast<unsigned>(length), run, size, 0);
        }
        out.lookup[(code << spare) | fill] = entry;
      }
    }
    out.max_code[length] = n > 0 ? code - 1 : -1;
    code <<= 1;
  }
  return true;
}

// The entropy-coded bytes as a stream of bits, most significant first, with the stuffed zero
// after each 0xFF data byte taken out. At a marker (or the end of the data) it supplies zero
// bits and counts them, so that a decode that used any of them shows.
class BitReader {
 public:
  BitReader(const std::uint8_t* data, const std::uint8_t* end) : next_(data), end_(end) {}

  // At least 32 bits are in the buffer afterwards (zeros past a marker).
  void Fill() {
    if (count_ >= 32) return;
    if (end_ - next_ >= 8 && !marker_) {
      std::uint64_t word;
      std::memcpy(&word, next_, 8);
      word = __builtin_bswap64(word);
      const std::uint64_t inverted = ~word;
      if (((inverted - 0x0101010101010101ULL) & ~inverted & 0x8080808080808080ULL) == 0) {
        const int bytes = (63 - count_) >> 3;
        bits_ |= word >> (64 - 8 * bytes) << (64 - 8 * bytes - count_);
        next_ += bytes;
        count_ += 8 * bytes;
        return;
      }
    }
    FillSlowly();
  }

  unsigned Peek(int n) const { return static_cast<unsigned>(bits_ >> (64 - n)); }
  void Drop(int n) {
    bits_ <<= n;
    count_ -= n;
  }
  unsigned Take(int n) {
    const unsigned value = Peek(n);
    Drop(n);
    return value;
  }

  // Whether a decode has used bits that the data does not have.
  bool Overrun() const { return count_ < padding_; }

  // The end of an entropy-coded segment: true when only the padding bits of its last byte are
  // left and a marker follows at once (after fill bytes); `code` is that marker's. The reader
  // then stands after the marker, empty.
  bool EndSegment(int& code) {
    if (count_ < padding_ || count_ - padding_ >= 8) return false;
    if (!marker_) {
      FillSlowly();
      if (!marker_ || count_ - padding_ >= 8) return false;
    }
    code = marker_code_;
    next_ = after_marker_;
    bits_ = 0;
    count_ = padding_ = 0;
    marker_ = false;
    return true;
  }

 private:
  void FillSlowly() {
    while (count_ <= 56) {
      if (marker_ || next_ >= end_) {
        Pad();
        return;
      }
      unsigned byte = *next_;
      if (byte == 0xFF) {
        const std::uint8_t* after = next_ + 1;
        while (after < end_ && *after == 0xFF) ++after;
        if (after >= end_ || *after != 0) {
          // A marker (or data that ends in fill bytes, where libjpeg supplies one).
          marker_ = true;
          marker_code_ = after < end_ ? *after : -1;
          after_marker_ = after < end_ ? after + 1 : end_;
          Pad();
          return;
        }
        next_ = after + 1;
      } else {
        ++next_;
      }
      bits_ |= static_cast<std::uint64_t>(byte) << (56 - count_);
      count_ += 8;
    }
  }

  void Pad() {
    padding_ += 64 - count_;
    count_ = 64;
  }

  const std::uint8_t* next_;
  const std::uint8_t* const end_;
  std::uint64_t bits_ = 0;
  int count_ = 0;    // bits in the buffer, from the top
  int padding_ = 0;  // of those, the zeros supplied past the data's end (the lowest ones)
  bool marker_ = false;
  int marker_code_ = -1;
  const std::uint8_t* after_marker_ = nullptr;
};

// A code longer than the look-up: libjpeg's canonical search, one length at a time. False for
// a bit pattern that is no code.
inline bool Slow(BitReader& reader, const DecodeTable& table, unsigned& symbol) {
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

struct McuBlock {
  const DecodeTable* dc;
  const DecodeTable* ac;
  int component;      // in the scan
  std::size_t first;  // its first coefficient in the MCU row, for the row's first MCU
  std::size_t step;   // coefficients from one MCU to the next
};

// One block: the DC difference added to the component's prediction (an int that wraps as
// libjpeg's does, stored cut to 16 bits), then the AC coefficients into their natural places.
inline bool DecodeBlock(BitReader& reader, const McuBlock& b, unsigned& prediction,
                        std::int16_t* block) {
  reader.Fill();
  std::uint32_t entry = b.dc->lookup[reader.Peek(kLookupBits)];
  int difference;
  if ((entry & 0xFF) != 0) {
    reader.Drop(static_cast<int>(entry & 0xFF));
    const unsigned size = (entry >> 12) & 15;
    difference = size == 0 ? static_cast<std::int16_t>(entry >> 16)
                           : Extend(reader.Take(static_cast<int>(size)), size);
  } else {
    unsigned size;
    if (!Slow(reader, *b.dc, size)) return false;
    difference = size == 0 ? 0 : Extend(reader.Take(static_cast<int>(size)), size);
  }
  prediction += static_cast<unsigned>(difference);
  block[0] = static_cast<std::int16_t>(prediction);

  for (int k = 1; k < 64;) {
    reader.Fill();
    entry = b.ac->lookup[reader.Peek(kLookupBits)];
    unsigned run, size;
    if ((entry & 0xFF) != 0) {
      reader.Drop(static_cast<int>(entry & 0xFF));
      run = (entry >> 8) & 15;
      if ((entry >> 16) != 0) {  // the value came with the code
        k += static_cast<int>(run);
        block[kNaturalOrder[k]] = static_cast<std::int16_t>(entry >> 16);
        ++k;
        continue;
      }
      size = (entry >> 12) & 15;
    } else {
      unsigned symbol;
      if (!Slow(reader, *b.ac, symbol)) return false;
      run = symbol >> 4;
      size = symbol & 15;
    }
    if (size == 0) {
      if (run != 15) break;  // end of block
      k += 16;
      continue;
    }
    k += static_cast<int>(run);
    block[kNaturalOrder[k]] =
        static_cast<std::int16_t>(Extend(reader.Take(static_cast<int>(size)), size));
    ++k;
  }
  return true;
}

}  // namespace

bool DecodeHuffmanScan(const HuffmanScan& scan, const std::uint8_t* data, const std::uint8_t* end,
                       const BlockRowSink& sink) {
  const std::size_t count = scan.components.size();
  if (count == 0 || count > 4 || scan.mcus_wide == 0 || scan.mcus_high == 0) return false;

  // The tables, each built once however many components use it.
  std::vector<const HuffmanTable*> sources;
  std::vector<DecodeTable> tables(2 * count);
  auto table_of = [&](const HuffmanTable* source, bool dc) -> const DecodeTable* {
    for (std::size_t i = 0; i < sources.size(); ++i) {
      if (sources[i] == source) return &tables[i];
    }
    if (!Build(*source, dc, tables[sources.size()])) return nullptr;
    sources.push_back(source);
    return &tables[sources.size() - 1];
  };
  std::vector<McuBlock> mcu;
  std::vector<std::size_t> row_start(count + 1, 0);
  for (std::size_t c = 0; c < count; ++c) {
    const ScanComponent& component = scan.components[c];
    if (component.dc == nullptr || component.ac == nullptr ||
        std::uint64_t{scan.mcus_wide} * static_cast<unsigned>(component.h) !=
            component.blocks_wide) {
      return false;
    }
    const DecodeTable* dc = table_of(component.dc, true);
    const DecodeTable* ac = table_of(component.ac, false);
    if (dc == nullptr || ac == nullptr) return false;
    const std::size_t row = std::size_t{component.blocks_wide} * 64;
    row_start[c + 1] = row_start[c] + row * static_cast<unsigned>(component.v);
    for (int y = 0; y < component.v; ++y) {
      for (int x = 0; x < component.h; ++x) {
        mcu.push_back(
            {dc, ac, static_cast<int>(c),
             row_start[c] + row * static_cast<unsigned>(y) + 64 * static_cast<unsigned>(x),
             64 * static_cast<std::size_t>(component.h)});
      }
    }
  }
  if (mcu.size() > 10) return false;
  std::vector<std::int16_t> rows(row_start[count]);

  BitReader reader(data, end);
  unsigned prediction[4] = {};
  unsigned to_restart = scan.restart_interval;
  int next_restart = 0;
  for (std::uint32_t mcu_row = 0; mcu_row < scan.mcus_high; ++mcu_row) {
    std::memset(rows.data(), 0, rows.size() * sizeof(std::int16_t));
    for (std::uint32_t mcu_column = 0; mcu_column < scan.mcus_wide; ++mcu_column) {
      if (scan.restart_interval != 0) {
        if (to_restart == 0) {
          int code;
          if (!reader.EndSegment(code) || code != 0xD0 + next_restart) return false;
          next_restart = (next_restart + 1) & 7;
          std::memset(prediction, 0, sizeof prediction);
          to_restart = scan.restart_interval;
        }
        --to_restart;
      }
      for (const McuBlock& b : mcu) {
        if (!DecodeBlock(reader, b, prediction[b.component],
                         rows.data() + b.first + b.step * mcu_column)) {
          return false;
        }
      }
    }
    if (reader.Overrun()) return false;
    for (std::size_t c = 0; c < count; ++c) {
      const ScanComponent& component = scan.components[c];
      const std::size_t row = std::size_t{component.blocks_wide} * 64;
      for (int y = 0; y < component.v; ++y) {
        sink(component.component, static_cast<int>(mcu_row) * component.v + y,
             rows.data() + row_start[c] + row * static_cast<unsigned>(y));
      }
    }
  }
  // Some encoders close the last interval with a restart marker too; libjpeg passes over it.
  int code;
  if (!reader.EndSegment(code)) return false;
  while (code >= 0xD0 && code <= 0xD7) {
    if (!reader.EndSegment(code)) return false;
  }
  return code == 0xD9;
}

}  // namespace bildgroesse
