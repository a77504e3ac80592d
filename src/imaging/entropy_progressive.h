// The entropy decoding of a progressive Huffman-coded photo, as web encoders and jpegtran write
// them: every scan from the first to the end of the image, each filling its part of the whole
// picture's coefficients (DC first and refinement scans, interleaved or of one component; AC
// first scans with their end-of-band runs; AC refinement scans), with restart intervals and the
// tables and intervals the file defines between scans.
//
// It gives exactly the coefficients libjpeg's jpeg_read_coefficients gives, and covers only the
// clean case, as the baseline decoding does (entropy_baseline.h). It stops wherever libjpeg
// would warn, repair, skip or fail: a code no table has, a refinement code of another size than
// one, a run past the end of the band, data that ends or meets a marker early, a restart marker
// out of turn, bytes before a marker, a scan whose fields break the rules of successive
// approximation (libjpeg's bad-progression error and bogus-progression warning), a missing or
// refused table, a DC sum past an int, and between scans anything but Huffman tables, restart
// intervals, comments, APP1 to APP13 and APP15 segments (which libjpeg passes over), restart
// markers and the next scan; the end of the image ends it. The caller then leaves the whole file
// to libjpeg. A file whose scans end cleanly but leave some coefficient bits unsent is the one
// libjpeg would smooth; the decoding says so instead of claiming the coefficients.
//
// The entropy-coded data is read the way libjpeg's slow path reads it, the only path its
// progressive decoder has (entropy_bits.h): fill bytes before a stuffed zero make one data byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/entropy_tables.h"

namespace bildgroesse {

struct ProgressiveFrame {
  struct Component {
    int id = 0;        // as the frame header names it, and scan headers after it
    int h = 1, v = 1;  // sampling factors
    std::uint32_t width_in_blocks = 0, height_in_blocks = 0;  // blocks inside the picture
    std::uint32_t blocks_wide = 0, blocks_high = 0;           // of its array, padded to the MCU
    bool has_quant_table = false;  // its quantization table was defined before the first scan
    // Its array: blocks_high rows of blocks_wide blocks, 64 coefficients each in natural order,
    // all zero at the start.
    std::int16_t* coefficients = nullptr;
  };
  std::vector<Component> components;
  std::uint32_t mcus_wide = 0, mcus_high = 0;  // the MCUs of an interleaved scan
  unsigned restart_interval = 0;               // as defined before the first scan
  // The Huffman tables defined before the first scan, by slot; null where none is.
  const HuffmanTable* dc_tables[4] = {};
  const HuffmanTable* ac_tables[4] = {};
};

// A scan header's fields, as libjpeg's reading of the first one leaves them.
struct ProgressiveScanHeader {
  int count = 0;
  int component[4] = {};  // frame indices, in the scan's order
  int dc_table[4] = {}, ac_table[4] = {};
  int ss = 0, se = 0, ah = 0, al = 0;
};

enum class ProgressiveResult {
  kDecoded,     // every scan clean up to the end of the image, every coefficient bit sent
  kIncomplete,  // clean, but some coefficient bits never sent: libjpeg would smooth the blocks
  kStopped,     // something only libjpeg handles; the arrays hold nothing of use
};

// Decodes the first scan's entropy-coded data from `data` (just after its header) and every
// scan after it up to the end of the image, before `end`, into the frame's arrays. Throws only
// std::bad_alloc (the decoding tables).
ProgressiveResult DecodeProgressive(const ProgressiveFrame& frame,
                                    const ProgressiveScanHeader& first, const std::uint8_t* data,
                                    const std::uint8_t* end);

}  // namespace bildgroesse
