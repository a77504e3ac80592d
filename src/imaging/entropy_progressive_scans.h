// The scans of a progressive photo read ahead, before any of their data is decoded: every
// scan's fields and decoding tables, the restart interval in force for it, where its
// entropy-coded data begins and the marker after it, with the markers between the scans read by
// libjpeg's rules up to the end of the image. The checks are libjpeg's at the start of each scan
// (its fields, the progression so far, its MCU and tables), and the reading stops wherever the
// decoding would leave the file to libjpeg (entropy_progressive.h). Private to the progressive
// decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "imaging/entropy_bits.h"
#include "imaging/entropy_progressive.h"
#include "imaging/entropy_tables.h"

namespace bildgroesse {

inline constexpr int kMaxScanComponents = 4;  // a scan header names at most 4 components
inline constexpr int kMaxMcuBlocks = 10;      // libjpeg's limit for an interleaved MCU's blocks

// One scan as the reading ahead found it: its fields, its decoding tables (an AC refinement
// scan's with the look-up of ForRefinement in entropy_progressive_scans.cpp: a value that came
// with its code is the magnitude the scan stores, any other size is 15), the restart interval in
// force, where its entropy-coded data begins, and the first marker after the data other than a
// restart marker (there the markers between it and the next scan begin).
struct PlannedScan {
  ProgressiveScanHeader header;
  const DecodeTable* tables[kMaxScanComponents] = {};
  unsigned restart_interval = 0;
  const std::uint8_t* data = nullptr;
  int end_code = kNoMarker;
  const std::uint8_t* after_end = nullptr;  // just after that marker's code
};

// The rows of blocks a scan of one component decodes in the last row of MCUs.
int LastRowHeight(const ProgressiveFrame::Component& c);

class ProgressiveScans {
 public:
  // Reads from the first scan's entropy-coded data (`data`) to the end of the image, before
  // `end`. Throws only std::bad_alloc.
  ProgressiveScans(const ProgressiveFrame& frame, const ProgressiveScanHeader& first,
                   const std::uint8_t* data, const std::uint8_t* end);

  // False where the decoding would stop at a scan's fields or tables or between scans.
  bool Ready() const { return ready_; }
  const std::vector<PlannedScan>& Scans() const { return scans_; }

  // Whether the scans send every bit of every coefficient.
  bool Complete() const;

  // Whether a scan's data, decoded, ended where the reading ahead found its end: the marker
  // `code` the reader met after the padding bits of its last byte, with `next` just after it,
  // is that marker, or restart markers right before it (libjpeg passes over those, as it does
  // between scans).
  bool EndsAsRead(const PlannedScan& scan, int code, const std::uint8_t* next) const;

 private:
  enum class Marker { kScan, kEnd, kStop };

  bool Read(const ProgressiveScanHeader& first, const std::uint8_t* data);
  bool Start(PlannedScan& plan);
  DecodeTable* Table(int slot, bool dc);
  bool FindEnd(const std::uint8_t* next, int& code, const std::uint8_t*& after) const;
  bool NextMarker(const std::uint8_t*& next, int& code) const;
  Marker ReadMarkers(int code, const std::uint8_t*& next, ProgressiveScanHeader& scan);
  bool ReadTables(const std::uint8_t*& next);
  bool ReadScanHeader(const std::uint8_t*& next, ProgressiveScanHeader& scan);

  static constexpr int kTableSlots = 4;  // Huffman table slots of each kind

  const ProgressiveFrame& frame_;
  const std::uint8_t* const end_;
  bool ready_ = false;
  unsigned restart_interval_;  // the one in force
  HuffmanTable dc_[kTableSlots], ac_[kTableSlots];
  bool have_dc_[kTableSlots] = {}, have_ac_[kTableSlots] = {};
  // libjpeg's record of the progression: the point transform of each coefficient's last scan,
  // -1 before its first.
  int coef_bits_[kMaxScanComponents][64];
  std::deque<DecodeTable> tables_;  // every scan's, where the scans point
  std::vector<PlannedScan> scans_;
};

}  // namespace bildgroesse
