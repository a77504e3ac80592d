// Larger than the other rooms because its one idea needs it: the four kinds of scan share one
// decoder's state (the tables the file defines as it goes, the progression libjpeg checks, the
// end-of-band run, the restart count), every scan is read ahead by the same rules as the
// markers between scans, and each row of MCUs runs through all of them; split, each part would
// need all of it.
#include "imaging/entropy_progressive.h"

#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/entropy_bits.h"

namespace bildgroesse {
namespace {

constexpr int kMaxScanComponents = 4;  // a scan header names at most 4 components
constexpr int kMaxMcuBlocks = 10;      // libjpeg's limit for the blocks of an interleaved MCU
constexpr int kTableSlots = 4;         // Huffman table slots of each kind
constexpr int kMaxAl = 13;             // libjpeg refuses a scan that shifts further
// More scans than any encoder's script has (jpegtran's default has 10, a script that sends each
// coefficient's bits apart a few dozen): a file with more goes to libjpeg.
constexpr std::size_t kMaxScans = 128;

// The markers that may stand between scans.
constexpr int kSos = 0xDA, kEoi = 0xD9, kDht = 0xC4, kDri = 0xDD, kCom = 0xFE, kTem = 0x01;
constexpr int kRst0 = 0xD0, kRst7 = 0xD7, kApp0 = 0xE0, kApp14 = 0xEE, kApp15 = 0xEF;

int Get16(const std::uint8_t* p) { return p[0] << 8 | p[1]; }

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

constexpr ZigzagMasks kZigzagMasks = MakeZigzagMasks();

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
    unsigned columns = 0;
    for (int column = 0; column < 8; ++column) {
      columns |= static_cast<unsigned>(block[row * 8 + column] != 0) << column;
    }
    mask |= kZigzagMasks.of_row[row][columns];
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

constexpr ByteSelect kByteSelect = MakeByteSelect();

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

constexpr BitDeposit kBitDeposit = MakeBitDeposit();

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
  while (mask != 0) {
    std::int16_t& coefficient = block[kNaturalOrder[__builtin_ctzll(mask)]];
    mask &= mask - 1;
    const int value = coefficient;
    const int sign = value >> 15;  // 0 or -1
    const int step = (p1 ^ sign) - sign;
    coefficient = static_cast<std::int16_t>(value + (step & -static_cast<int>((value & p1) == 0)));
  }
}

// The next Huffman symbol's run (upper half) and size (lower half), with the size's extra bits
// decoded into `value` when the look-up holds them (then `size` is 0 and `value` nonzero).
// False for a bit pattern that is no code.
inline bool DecodeSymbol(BitReader& reader, const DecodeTable& table, unsigned& run, unsigned& size,
                         int& value) {
  reader.Fill();
  const std::uint32_t entry = table.lookup[reader.Peek(kLookupBits)];
  if (EntryUsed(entry) != 0) {
    reader.Drop(static_cast<int>(EntryUsed(entry)));
    run = EntryRun(entry);
    size = EntryExtra(entry);
    value = EntryValue(entry);
    return true;
  }
  unsigned symbol;
  if (!DecodeLongCode(reader, table, symbol)) return false;
  run = symbol >> 4;
  size = symbol & 15;
  value = 0;
  return true;
}

// A coefficient as a first scan stores it: shifted up by the scan's point transform and cut to
// 16 bits, as libjpeg's LEFT_SHIFT and JCOEF cast do.
inline std::int16_t Scaled(int value, int al) {
  return static_cast<std::int16_t>(static_cast<unsigned>(value) << al);
}

// One scan as the reading ahead found it: its fields, its decoding tables, the restart interval
// in force, where its entropy-coded data begins, and the first marker after the data other than
// a restart marker (there the markers between it and the next scan begin).
struct PlannedScan {
  ProgressiveScanHeader header;
  const DecodeTable* tables[kMaxScanComponents] = {};
  unsigned restart_interval = 0;
  const std::uint8_t* data = nullptr;
  int end_code = kNoMarker;
  const std::uint8_t* after_end = nullptr;  // just after that marker's code
};

// Where a scan's decoding stands between two rows of MCUs.
struct ScanProgress {
  explicit ScanProgress(const PlannedScan& scan, const std::uint8_t* end)
      // libjpeg's progressive decoder reads only on its slow path, where fill bytes before a
      // stuffed zero make one data byte.
      : reader(scan.data, end, FillBeforeZero::kDataByte), restarts(scan.restart_interval) {}
  BitReader reader;
  int prediction[kMaxScanComponents] = {};
  unsigned eob_run = 0;
  RestartIntervals restarts;
};

}  // namespace

class ProgressiveDecoder::Scans {
 public:
  Scans(const ProgressiveFrame& frame, const ProgressiveScanHeader& first, const std::uint8_t* data,
        const std::uint8_t* end)
      : frame_(frame), end_(end), restart_interval_(frame.restart_interval) {
    for (int slot = 0; slot < kTableSlots; ++slot) {
      if (frame.dc_tables[slot] != nullptr) {
        dc_[slot] = *frame.dc_tables[slot];
        have_dc_[slot] = true;
      }
      if (frame.ac_tables[slot] != nullptr) {
        ac_[slot] = *frame.ac_tables[slot];
        have_ac_[slot] = true;
      }
    }
    for (auto& component : coef_bits_) {
      for (int& bits : component) bits = -1;
    }
    ready_ = Plan(first, data) && LayOutRow();
  }

  bool Ready() const { return ready_; }

  bool DecodeMcuRow() {
    std::memset(rows_.data(), 0, rows_.size() * sizeof(std::int16_t));
    for (std::size_t s = 0; s < plans_.size(); ++s) {
      if (!DecodeRow(plans_[s], progress_[s])) return false;
    }
    ++mcu_row_;
    return true;
  }

  std::size_t BlockRows() const { return block_rows_.size(); }

  BlockRow Row(std::size_t i) const {
    const RowPlace& place = block_rows_[i];
    return {place.component, static_cast<int>(mcu_row_ - 1) * place.v + place.y,
            rows_.data() + place.start};
  }

  // Each scan's data must end where the reading ahead found its end: after the padding bits of
  // its last byte, at that marker, or at restart markers right before it (libjpeg passes over
  // those, as the markers between scans).
  bool Finish() {
    for (std::size_t s = 0; s < plans_.size(); ++s) {
      int code;
      if (!progress_[s].reader.EndSegment(code)) return false;
      const std::uint8_t* next = progress_[s].reader.Position();
      while (code >= kRst0 && code <= kRst7) {
        if (!NextMarker(next, code)) return false;
      }
      if (code != plans_[s].end_code || next != plans_[s].after_end) return false;
    }
    return true;
  }

  bool Complete() const {
    for (std::size_t c = 0; c < frame_.components.size(); ++c) {
      for (const int bits : coef_bits_[c]) {
        if (bits != 0) return false;
      }
    }
    return true;
  }

 private:
  enum class Marker { kScan, kEnd, kStop };

  struct RowPlace {
    int component;      // in the frame
    int v;              // its block rows per row of MCUs
    int y;              // this one's among them
    std::size_t start;  // its first coefficient in rows_
  };

  // Every scan's header and tables and the markers between the scans, up to the end of the
  // image; false where the decoding would stop at any of them.
  bool Plan(const ProgressiveScanHeader& first, const std::uint8_t* data) {
    const std::size_t count = frame_.components.size();
    if (count == 0 || count > kMaxScanComponents || frame_.mcus_wide == 0 ||
        frame_.mcus_high == 0) {
      return false;
    }
    ProgressiveScanHeader scan = first;
    const std::uint8_t* next = data;
    for (;;) {
      if (plans_.size() == kMaxScans) return false;
      PlannedScan& plan = plans_.emplace_back();
      plan.header = scan;
      plan.restart_interval = restart_interval_;
      plan.data = next;
      if (!Start(plan)) return false;
      if (!FindEnd(next, plan.end_code, plan.after_end)) return false;
      next = plan.after_end;
      const Marker marker = ReadMarkers(plan.end_code, next, scan);
      if (marker == Marker::kEnd) break;
      if (marker != Marker::kScan) return false;
    }
    progress_.reserve(plans_.size());
    for (const PlannedScan& plan : plans_) progress_.emplace_back(plan, end_);
    return true;
  }

  // The first marker after the entropy-coded data from `next` on, other than a restart marker:
  // its code, and where its code ends. False where the data ends first.
  bool FindEnd(const std::uint8_t* next, int& code, const std::uint8_t*& after) const {
    for (;;) {
      next = static_cast<const std::uint8_t*>(
          std::memchr(next, 0xFF, static_cast<std::size_t>(end_ - next)));
      if (next == nullptr) return false;
      while (next < end_ && *next == 0xFF) ++next;
      if (next >= end_) return false;
      code = *next++;
      if (code != 0 && (code < kRst0 || code > kRst7)) {
        after = next;
        return true;
      }
    }
  }

  // From just after a marker's segment: the next marker, which must follow at once, after fill
  // bytes at most.
  bool NextMarker(const std::uint8_t*& next, int& code) const {
    if (next >= end_ || *next != 0xFF) return false;
    while (next < end_ && *next == 0xFF) ++next;
    if (next >= end_ || *next == 0) return false;
    code = *next++;
    return true;
  }

  // The blocks of one row of MCUs, every component's rows of it one after the other.
  bool LayOutRow() {
    std::size_t start = 0;
    for (std::size_t c = 0; c < frame_.components.size(); ++c) {
      const ProgressiveFrame::Component& component = frame_.components[c];
      if (component.v < 1 || std::uint64_t{frame_.mcus_high} * static_cast<unsigned>(component.v) !=
                                 component.blocks_high) {
        return false;
      }
      const std::size_t row = std::size_t{component.blocks_wide} * 64;
      row_start_[c] = start;
      for (int y = 0; y < component.v; ++y) {
        block_rows_.push_back(
            {static_cast<int>(c), component.v, y, start + row * static_cast<unsigned>(y)});
      }
      start += row * static_cast<unsigned>(component.v);
    }
    rows_.resize(start);
    return true;
  }

  // The checks libjpeg makes at the start of a scan (its fields, the progression so far, the
  // MCU, the quantization and Huffman tables), and the scan's decoding tables.
  bool Start(PlannedScan& plan) {
    const ProgressiveScanHeader& scan = plan.header;
    const bool dc = scan.ss == 0;
    if (scan.count < 1 || scan.count > kMaxScanComponents) return false;
    if (dc ? scan.se != 0 : (scan.ss > scan.se || scan.se >= 64 || scan.count != 1)) return false;
    if (scan.ah != 0 && scan.al != scan.ah - 1) return false;
    if (scan.al > kMaxAl) return false;
    int blocks = 0;
    for (int i = 0; i < scan.count; ++i) {
      const auto index = static_cast<std::size_t>(scan.component[i]);
      if (index >= frame_.components.size()) return false;
      const ProgressiveFrame::Component& c = frame_.components[index];
      if (!c.has_quant_table) return false;
      if (scan.count > 1) {
        blocks += c.h * c.v;
        if (std::uint64_t{frame_.mcus_wide} * static_cast<unsigned>(c.h) != c.blocks_wide ||
            std::uint64_t{frame_.mcus_high} * static_cast<unsigned>(c.v) != c.blocks_high) {
          return false;
        }
      } else if (c.width_in_blocks > c.blocks_wide || c.height_in_blocks > c.blocks_high ||
                 c.v < 1 ||
                 (std::uint64_t{frame_.mcus_high} - 1) * static_cast<unsigned>(c.v) +
                         LastRowHeight(c) >
                     c.blocks_high) {
        return false;
      }
      // The progression so far: an AC scan after the component's DC, and each coefficient's
      // bits refined in turn (libjpeg warns otherwise).
      int* bits = coef_bits_[index];
      if (!dc && bits[0] < 0) return false;
      for (int k = scan.ss; k <= scan.se; ++k) {
        if (scan.ah != (bits[k] < 0 ? 0 : bits[k])) return false;
        bits[k] = scan.al;
      }
    }
    if (blocks > kMaxMcuBlocks) return false;

    for (int i = 0; i < scan.count; ++i) {
      if (dc && scan.ah == 0) {
        plan.tables[i] = Table(scan.dc_table[i], true);
      } else if (!dc) {
        DecodeTable* table = Table(scan.ac_table[i], false);
        if (table != nullptr && scan.ah != 0) ForRefinement(*table, 1 << scan.al);
        plan.tables[i] = table;
      } else {
        continue;  // a DC refinement reads no codes
      }
      if (plan.tables[i] == nullptr) return false;
    }
    return true;
  }

  static int LastRowHeight(const ProgressiveFrame::Component& c) {
    const int rest = static_cast<int>(c.height_in_blocks % static_cast<unsigned>(c.v));
    return rest == 0 ? c.v : rest;
  }

  // The decoding table of a slot, built from what the slot holds now; null where libjpeg
  // would fail (no table, or one it refuses).
  DecodeTable* Table(int slot, bool dc) {
    if (slot < 0 || slot >= kTableSlots || !(dc ? have_dc_ : have_ac_)[slot]) return nullptr;
    DecodeTable& table = tables_.emplace_back();
    if (!BuildDecodeTable((dc ? dc_ : ac_)[slot], dc, table)) return nullptr;
    return &table;
  }

  // An AC refinement scan's look-up: a code whose sign bit came with it gives the value the
  // scan stores, the magnitude `p1`; one of a larger size, whose value came with it too, says
  // size 15 instead, which the scan refuses as it refuses every size but 1 (libjpeg warns).
  static void ForRefinement(DecodeTable& table, int p1) {
    for (std::uint32_t& entry : table.lookup) {
      const int value = EntryValue(entry);
      if (value == 1 || value == -1) {
        entry = (entry & 0xFFFF) | static_cast<std::uint32_t>(value * p1) << 16;
      } else if (value != 0) {
        entry = (entry & 0xFFF) | 15u << 12;
      }
    }
  }

  // The scan's blocks of the current row of MCUs, its state kept between rows; the kernels below
  // work on the members that hold it meanwhile.
  bool DecodeRow(const PlannedScan& plan, ScanProgress& progress) {
    BitReader reader = progress.reader;  // in registers for the row
    std::memcpy(prediction_, progress.prediction, sizeof prediction_);
    eob_run_ = progress.eob_run;
    restarts_ = progress.restarts;
    const bool clean = Decode(plan, reader) && !reader.Overrun();
    progress.reader = reader;
    std::memcpy(progress.prediction, prediction_, sizeof prediction_);
    progress.eob_run = eob_run_;
    progress.restarts = restarts_;
    return clean;
  }

  bool Decode(const PlannedScan& plan, BitReader& reader) {
    const ProgressiveScanHeader& scan = plan.header;
    const int al = scan.al;
    const int p1 = 1 << al;
    ss_ = scan.ss;
    se_ = scan.se;
    if (scan.ss == 0 && scan.ah == 0) {
      return EachBlock(scan, reader, [&](int i, std::int16_t* block) {
        return FirstDc(reader, *plan.tables[i], prediction_[i], al, block[0]);
      });
    }
    if (scan.ss == 0) {
      // One bit per block, as often 1 as 0: taken without a branch on it.
      return EachBlock(scan, reader, [&](int, std::int16_t* block) {
        reader.Fill();
        block[0] = static_cast<std::int16_t>(block[0] | static_cast<int>(reader.Take(1)) << al);
        return true;
      });
    }
    const DecodeTable& table = *plan.tables[0];
    if (scan.ah == 0) {
      return EachBlock(scan, reader,
                       [&](int, std::int16_t* block) { return FirstAc(reader, table, al, block); });
    }
    const std::uint64_t band = From(scan.ss) & (~std::uint64_t{0} >> (63 - scan.se));
    return EachBlock(scan, reader, [&](int, std::int16_t* block) {
      return Refine(reader, table, band, p1, block);
    });
  }

  // Hands each block of the scan in the current row of MCUs in its order to `block(component in
  // the scan, its coefficients)`, with the restart markers between intervals. A function of its
  // own for each kind of scan, so that the compiler keeps each kind's block decoding inside its
  // loop, with the reader in registers.
  template <typename Block>
  [[gnu::noinline]] bool EachBlock(const ProgressiveScanHeader& scan, BitReader& reader,
                                   Block&& block) {
    auto interval = [&] {
      return !restarts_.Active() || restarts_.BeforeMcu(reader, [&] {
        std::memset(prediction_, 0, sizeof prediction_);
        eob_run_ = 0;
      });
    };

    if (scan.count == 1) {
      // One component: its blocks inside the picture, row by row, as libjpeg walks its rows
      // of MCUs.
      const auto c_index = static_cast<std::size_t>(scan.component[0]);
      const ProgressiveFrame::Component& c = frame_.components[c_index];
      const std::size_t row = std::size_t{c.blocks_wide} * 64;
      const int rows = mcu_row_ + 1 < frame_.mcus_high ? c.v : LastRowHeight(c);
      for (int y = 0; y < rows; ++y) {
        std::int16_t* blocks = rows_.data() + row_start_[c_index] + row * static_cast<unsigned>(y);
        for (std::uint32_t x = 0; x < c.width_in_blocks; ++x) {
          if (!interval() || !block(0, blocks + std::size_t{64} * x)) return false;
        }
      }
      return true;
    }

    // Interleaved: every block of each MCU, padding blocks included.
    struct Place {
      int component;       // in the scan
      std::size_t offset;  // from the MCU's first block of that component
    };
    Place places[kMaxMcuBlocks];
    int blocks = 0;
    std::int16_t* start[kMaxScanComponents];
    std::size_t step[kMaxScanComponents];
    for (int i = 0; i < scan.count; ++i) {
      const auto c_index = static_cast<std::size_t>(scan.component[i]);
      const ProgressiveFrame::Component& c = frame_.components[c_index];
      const std::size_t row = std::size_t{c.blocks_wide} * 64;
      start[i] = rows_.data() + row_start_[c_index];
      step[i] = std::size_t{64} * static_cast<unsigned>(c.h);
      for (int y = 0; y < c.v; ++y) {
        for (int x = 0; x < c.h; ++x) {
          places[blocks++] = {i, row * static_cast<unsigned>(y) + 64 * static_cast<unsigned>(x)};
        }
      }
    }
    for (std::uint32_t mcu = 0; mcu < frame_.mcus_wide; ++mcu) {
      if (!interval()) return false;
      for (int b = 0; b < blocks; ++b) {
        const Place& place = places[b];
        if (!block(place.component,
                   start[place.component] + step[place.component] * mcu + place.offset)) {
          return false;
        }
      }
    }
    return true;
  }

  // A DC first scan's block: the difference added to the prediction, which libjpeg refuses to
  // take past an int.
  static bool FirstDc(BitReader& reader, const DecodeTable& table, int& prediction, int al,
                      std::int16_t& dc) {
    unsigned run, size;
    int difference;
    if (!DecodeSymbol(reader, table, run, size, difference)) return false;
    if (size != 0) difference = Extend(reader.Take(static_cast<int>(size)), size);
    const long long sum = static_cast<long long>(prediction) + difference;
    if (sum > INT_MAX || sum < INT_MIN) return false;
    prediction = static_cast<int>(sum);
    dc = Scaled(prediction, al);
    return true;
  }

  // An AC first scan's block: inside an end-of-band run nothing, else the band's coefficients
  // up to its end or the next end of band.
  bool FirstAc(BitReader& reader, const DecodeTable& table, int al, std::int16_t* block) {
    if (eob_run_ > 0) {
      --eob_run_;
      return true;
    }
    for (int k = ss_; k <= se_;) {
      unsigned run, size;
      int value;
      if (!DecodeSymbol(reader, table, run, size, value)) return false;
      if (value == 0 && size == 0) {
        if (run == 15) {  // sixteen zeros
          k += 16;
          continue;
        }
        // The end of this band and of 2^run - 1 + the extra bits more.
        eob_run_ = (1u << run) - 1;
        if (run != 0) eob_run_ += reader.Take(static_cast<int>(run));
        return true;
      }
      k += static_cast<int>(run);
      if (k > se_) return false;  // libjpeg would store it outside the band
      if (value == 0) value = Extend(reader.Take(static_cast<int>(size)), size);
      block[kNaturalOrder[k]] = Scaled(value, al);
      ++k;
    }
    return true;
  }

  // An AC refinement scan's block: each code places a new coefficient of magnitude p1 after
  // `run` zeros of the band, and every nonzero coefficient passed on the way (and, after an end
  // of band, every one left in the band) takes a correction bit.
  bool Refine(BitReader& reader, const DecodeTable& table, std::uint64_t band, int p1,
              std::int16_t* block) {
    const std::uint64_t nonzero = NonzeroInCodeOrder(block) & band;
    const std::uint64_t zeros = ~nonzero & band;
    const int se = se_;
    int k = ss_;
    if (eob_run_ == 0) {
      std::uint64_t raised = 0;
      while (k <= se) {
        unsigned run, size;
        int value;
        if (!DecodeSymbol(reader, table, run, size, value)) return false;
        if (value != 0) {
          // The look-up gave the new coefficient (ForRefinement).
        } else if (size != 0) {
          if (size != 1) return false;
          value = reader.Take(1) != 0 ? p1 : -p1;
        } else if (run != 15) {
          eob_run_ = 1u << run;
          if (run != 0) eob_run_ += reader.Take(static_cast<int>(run));
          break;
        }
        // The zero after `run` zeros from k on: the new coefficient's place, mostly among the
        // next eight positions.
        const std::uint64_t ahead = ~std::uint64_t{0} << k;  // k is at most 63 here
        const auto next = static_cast<unsigned>(zeros >> k & 0xFF);
        int place = kByteSelect.position[next][run];
        if (place < 8) {
          // The nonzero coefficients passed on the way, at most seven, take the next bits
          // without a branch on how many (the buffer holds at least 15 bits after the code); the
          // ones are applied at the block's end.
          const auto passed = static_cast<unsigned>(nonzero >> k) & ((1u << place) - 1);
          raised |= static_cast<std::uint64_t>(kBitDeposit.of[passed][reader.Peek(7)]) << k;
          reader.Drop(place - static_cast<int>(run));
          place += k;
        } else {
          place = NthSetBit(zeros & ahead, run);
          if (place == 64) {
            if (value != 0) return false;  // libjpeg would store it past the band
            Correct(reader, block, nonzero & ahead, p1);
            break;
          }
          Correct(reader, block, nonzero & ahead & ((std::uint64_t{1} << place) - 1), p1);
        }
        // For sixteen zeros (value 0) the place stays zero.
        block[kNaturalOrder[place]] = static_cast<std::int16_t>(value);
        k = place + 1;
      }
      Raise(block, raised, p1);
    }
    if (eob_run_ > 0) {
      Correct(reader, block, nonzero & From(k), p1);
      --eob_run_;
    }
    return true;
  }

  // The markers after a scan, from `code` (with `next` just after it) to the next scan's
  // header, which is read into `scan`, or the end of the image.
  Marker ReadMarkers(int code, const std::uint8_t*& next, ProgressiveScanHeader& scan) {
    for (;;) {
      if (code == kSos) return ReadScanHeader(next, scan) ? Marker::kScan : Marker::kStop;
      if (code == kEoi) return Marker::kEnd;
      if (code == kDht) {
        if (!ReadTables(next)) return Marker::kStop;
      } else if (code == kDri) {
        if (end_ - next < 4 || Get16(next) != 4) return Marker::kStop;
        restart_interval_ = static_cast<unsigned>(Get16(next + 2));
        next += 4;
      } else if (code == kCom || (code > kApp0 && code <= kApp15 && code != kApp14)) {
        // Passed over unread, as libjpeg does with them (APP0 and APP14 it reads).
        if (end_ - next < 2) return Marker::kStop;
        const int length = Get16(next);
        if (length < 2 || end_ - next < length) return Marker::kStop;
        next += length;
      } else if (!((code >= kRst0 && code <= kRst7) || code == kTem)) {
        return Marker::kStop;
      }
      if (!NextMarker(next, code)) return Marker::kStop;
    }
  }

  // A DHT segment, as libjpeg reads it.
  bool ReadTables(const std::uint8_t*& next) {
    if (end_ - next < 2) return false;
    long length = Get16(next);
    if (end_ - next < length) return false;
    const std::uint8_t* p = next + 2;
    length -= 2;
    while (length > 16) {
      const int index = *p++;
      HuffmanTable table;
      int count = 0;
      for (int i = 1; i <= 16; ++i) {
        table.counts[i] = *p++;
        count += table.counts[i];
      }
      length -= 17;
      if (count > 256 || count > length) return false;
      std::memcpy(table.symbols, p, static_cast<std::size_t>(count));
      p += count;
      length -= count;
      const bool ac = (index & 0x10) != 0;
      const int slot = ac ? index - 0x10 : index;
      if (slot < 0 || slot >= kTableSlots) return false;
      (ac ? ac_ : dc_)[slot] = table;
      (ac ? have_ac_ : have_dc_)[slot] = true;
    }
    if (length != 0) return false;
    next = p;
    return true;
  }

  // An SOS segment, as libjpeg reads it, components found by identifier as it finds them.
  bool ReadScanHeader(const std::uint8_t*& next, ProgressiveScanHeader& scan) {
    if (end_ - next < 3) return false;
    const int length = Get16(next);
    const int count = next[2];
    if (length != count * 2 + 6 || count < 1 || count > kMaxScanComponents ||
        end_ - next < length) {
      return false;
    }
    const std::uint8_t* p = next + 3;
    scan.count = count;
    const int frame_count = static_cast<int>(frame_.components.size());
    for (int i = 0; i < count; ++i, p += 2) {
      // libjpeg looks among the frame's first four components for the identifier, passing over
      // those whose place in its list of the scan's components is taken already.
      int found = -1;
      for (int c = 0; c < frame_count && c < kMaxScanComponents; ++c) {
        if (p[0] == frame_.components[static_cast<std::size_t>(c)].id && c >= i) {
          found = c;
          break;
        }
      }
      if (found < 0) return false;
      for (int before = 0; before < i; ++before) {
        if (scan.component[before] == found) return false;
      }
      scan.component[i] = found;
      scan.dc_table[i] = p[1] >> 4;
      scan.ac_table[i] = p[1] & 15;
    }
    scan.ss = p[0];
    scan.se = p[1];
    scan.ah = p[2] >> 4;
    scan.al = p[2] & 15;
    next += length;
    return true;
  }

  const ProgressiveFrame& frame_;
  const std::uint8_t* const end_;
  bool ready_ = false;
  HuffmanTable dc_[kTableSlots], ac_[kTableSlots];
  bool have_dc_[kTableSlots] = {}, have_ac_[kTableSlots] = {};
  // libjpeg's record of the progression: the point transform of each coefficient's last scan,
  // -1 before its first.
  int coef_bits_[kMaxScanComponents][64];
  std::deque<DecodeTable> tables_;  // every scan's, where the scans point
  std::vector<PlannedScan> plans_;
  std::vector<ScanProgress> progress_;
  // The blocks of the current row of MCUs, and where each component's begin.
  std::vector<std::int16_t> rows_;
  std::size_t row_start_[kMaxScanComponents] = {};
  std::vector<RowPlace> block_rows_;
  std::uint32_t mcu_row_ = 0;  // the next row of MCUs
  unsigned restart_interval_;  // the one in force while Plan reads the markers
  // The scan being decoded: its state while DecodeRow runs.
  int prediction_[kMaxScanComponents] = {};
  unsigned eob_run_ = 0;
  RestartIntervals restarts_{0};
  int ss_ = 0, se_ = 0;
};

ProgressiveDecoder::ProgressiveDecoder(const ProgressiveFrame& frame,
                                       const ProgressiveScanHeader& first, const std::uint8_t* data,
                                       const std::uint8_t* end)
    : scans_(std::make_unique<Scans>(frame, first, data, end)) {}

ProgressiveDecoder::~ProgressiveDecoder() = default;

bool ProgressiveDecoder::Ready() const { return scans_->Ready(); }
bool ProgressiveDecoder::DecodeMcuRow() { return scans_->DecodeMcuRow(); }
std::size_t ProgressiveDecoder::BlockRows() const { return scans_->BlockRows(); }
BlockRow ProgressiveDecoder::Row(std::size_t i) const { return scans_->Row(i); }
bool ProgressiveDecoder::Finish() { return scans_->Finish(); }
bool ProgressiveDecoder::Complete() const { return scans_->Complete(); }

}  // namespace bildgroesse
