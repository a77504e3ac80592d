#include "imaging/entropy_progressive_scans.h"

#include <cstring>

namespace bildgroesse {
namespace {

constexpr int kMaxAl = 13;  // libjpeg refuses a scan that shifts further
// More scans than any encoder's script has (jpegtran's default has 10, a script that sends each
// coefficient's bits apart a few dozen): a file with more goes to libjpeg.
constexpr std::size_t kMaxScans = 128;

// The markers that may stand between scans.
constexpr int kSos = 0xDA, kEoi = 0xD9, kDht = 0xC4, kDri = 0xDD, kCom = 0xFE, kTem = 0x01;
constexpr int kRst0 = 0xD0, kRst7 = 0xD7, kApp0 = 0xE0, kApp14 = 0xEE, kApp15 = 0xEF;

int Get16(const std::uint8_t* p) { return p[0] << 8 | p[1]; }

// An AC refinement scan's look-up: a code whose sign bit came with it gives the value the
// scan stores, the magnitude `p1`; one of a larger size, whose value came with it too, says
// size 15 instead, which the scan refuses as it refuses every size but 1 (libjpeg warns).
void ForRefinement(DecodeTable& table, int p1) {
  for (std::uint32_t& entry : table.lookup) {
    const int value = EntryValue(entry);
    if (value == 1 || value == -1) {
      entry = (entry & 0xFFFF) | static_cast<std::uint32_t>(value * p1) << 16;
    } else if (value != 0) {
      entry = (entry & 0xFFF) | 15u << 12;
    }
  }
}

}  // namespace

int LastRowHeight(const ProgressiveFrame::Component& c) {
  const int rest = static_cast<int>(c.height_in_blocks % static_cast<unsigned>(c.v));
  return rest == 0 ? c.v : rest;
}

ProgressiveScans::ProgressiveScans(const ProgressiveFrame& frame,
                                   const ProgressiveScanHeader& first, const std::uint8_t* data,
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
  ready_ = Read(first, data);
}

bool ProgressiveScans::Complete() const {
  for (std::size_t c = 0; c < frame_.components.size(); ++c) {
    for (const int bits : coef_bits_[c]) {
      if (bits != 0) return false;
    }
  }
  return true;
}

bool ProgressiveScans::EndsAsRead(const PlannedScan& scan, int code,
                                  const std::uint8_t* next) const {
  while (code >= kRst0 && code <= kRst7) {
    if (!NextMarker(next, code)) return false;
  }
  return code == scan.end_code && next == scan.after_end;
}

// Every scan's header and tables and the markers between the scans, up to the end of the image.
bool ProgressiveScans::Read(const ProgressiveScanHeader& first, const std::uint8_t* data) {
  const std::size_t count = frame_.components.size();
  if (count == 0 || count > kMaxScanComponents || frame_.mcus_wide == 0 || frame_.mcus_high == 0) {
    return false;
  }
  ProgressiveScanHeader scan = first;
  const std::uint8_t* next = data;
  for (;;) {
    if (scans_.size() == kMaxScans) return false;
    PlannedScan& plan = scans_.emplace_back();
    plan.header = scan;
    plan.restart_interval = restart_interval_;
    plan.data = next;
    if (!Start(plan)) return false;
    if (!FindEnd(next, plan.end_code, plan.after_end)) return false;
    next = plan.after_end;
    const Marker marker = ReadMarkers(plan.end_code, next, scan);
    if (marker == Marker::kEnd) return true;
    if (marker != Marker::kScan) return false;
  }
}

// The checks libjpeg makes at the start of a scan (its fields, the progression so far, the
// MCU, the quantization and Huffman tables), and the scan's decoding tables.
bool ProgressiveScans::Start(PlannedScan& plan) {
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
    } else if (c.width_in_blocks > c.blocks_wide || c.height_in_blocks > c.blocks_high || c.v < 1 ||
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

// The decoding table of a slot, built from what the slot holds now; null where libjpeg
// would fail (no table, or one it refuses).
DecodeTable* ProgressiveScans::Table(int slot, bool dc) {
  if (slot < 0 || slot >= kTableSlots || !(dc ? have_dc_ : have_ac_)[slot]) return nullptr;
  DecodeTable& table = tables_.emplace_back();
  if (!BuildDecodeTable((dc ? dc_ : ac_)[slot], dc, table)) return nullptr;
  return &table;
}

// The first marker after the entropy-coded data from `next` on, other than a restart marker:
// its code, and where its code ends. False where the data ends first.
bool ProgressiveScans::FindEnd(const std::uint8_t* next, int& code,
                               const std::uint8_t*& after) const {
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
bool ProgressiveScans::NextMarker(const std::uint8_t*& next, int& code) const {
  if (next >= end_ || *next != 0xFF) return false;
  while (next < end_ && *next == 0xFF) ++next;
  if (next >= end_ || *next == 0) return false;
  code = *next++;
  return true;
}

// The markers after a scan, from `code` (with `next` just after it) to the next scan's
// header, which is read into `scan`, or the end of the image.
ProgressiveScans::Marker ProgressiveScans::ReadMarkers(int code, const std::uint8_t*& next,
                                                       ProgressiveScanHeader& scan) {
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
bool ProgressiveScans::ReadTables(const std::uint8_t*& next) {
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
bool ProgressiveScans::ReadScanHeader(const std::uint8_t*& next, ProgressiveScanHeader& scan) {
  if (end_ - next < 3) return false;
  const int length = Get16(next);
  const int count = next[2];
  if (length != count * 2 + 6 || count < 1 || count > kMaxScanComponents || end_ - next < length) {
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

}  // namespace bildgroesse
