// The entropy decoding of a progressive Huffman-coded photo, as web encoders and jpegtran write
// them: every scan from the first to the end of the image (DC first and refinement scans,
// interleaved or of one component; AC first scans with their end-of-band runs; AC refinement
// scans), with restart intervals and the tables and intervals the file defines between scans.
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
// The scans are decoded a row of MCUs at a time, all of them: the file is read ahead once for
// where each scan's data begins and ends and for its fields and tables, and then each row of
// MCUs goes through every scan in the file's order, each scan with its own bit reader, end-of-band
// run and restart count. A block meets its scans in their order, which is all that its
// coefficients depend on, so they come out as the scan-by-scan order gives them; only the blocks
// of one row of MCUs are held, rather than the whole picture's arrays, and they stay in the
// processor's caches while every scan passes over them.
//
// The entropy-coded data is read the way libjpeg's slow path reads it, the only path its
// progressive decoder has (entropy_bits.h): fill bytes before a stuffed zero make one data byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/entropy_baseline.h"
#include "imaging/entropy_tables.h"

namespace bildgroesse {

struct ProgressiveFrame {
  struct Component {
    int id = 0;        // as the frame header names it, and scan headers after it
    int h = 1, v = 1;  // sampling factors
    std::uint32_t width_in_blocks = 0, height_in_blocks = 0;  // blocks inside the picture
    std::uint32_t blocks_wide = 0, blocks_high = 0;           // of its array, padded to the MCU
    bool has_quant_table = false;  // its quantization table was defined before the first scan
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
  kStopped,     // something only libjpeg handles; the block rows handed over are of no use
};

// The decoding of every scan a row of MCUs at a time; DecodeProgressive below drives it.
class ProgressiveDecoder {
 public:
  // Reads every scan's header and the markers between the scans, from the first scan's
  // entropy-coded data (`data`, just after its header) to the end of the image, before `end`,
  // and builds each scan's tables. Throws only std::bad_alloc.
  ProgressiveDecoder(const ProgressiveFrame& frame, const ProgressiveScanHeader& first,
                     const std::uint8_t* data, const std::uint8_t* end);
  ~ProgressiveDecoder();
  ProgressiveDecoder(const ProgressiveDecoder&) = delete;
  ProgressiveDecoder& operator=(const ProgressiveDecoder&) = delete;

  // False when the file is not one this decoder takes: its scans' fields, tables or the
  // markers between them are ones that only libjpeg handles.
  bool Ready() const;

  // Decodes the next row of MCUs in every scan; false as soon as anything but clean data shows.
  bool DecodeMcuRow();

  // The block rows the last row of MCUs completed, as BaselineDecoder gives them.
  std::size_t BlockRows() const;
  BlockRow Row(std::size_t i) const;

  // After the last row: true when every scan's data ended cleanly where the reading ahead found
  // the marker after it.
  bool Finish();

  // Whether the scans send every bit of every coefficient (known once Ready).
  bool Complete() const;

 private:
  class Scans;
  std::unique_ptr<Scans> scans_;
};

// Decodes every scan, handing each block row to `sink(int component, int block_row, const
// std::int16_t* blocks)` once it is final, as DecodeBaselineScan does: the rows of each
// component in order, each once, a row of MCUs at a time. Where it stops, the rows handed over
// so far must be thrown away. Throws only std::bad_alloc and what the sink throws.
template <typename Sink>
ProgressiveResult DecodeProgressive(const ProgressiveFrame& frame,
                                    const ProgressiveScanHeader& first, const std::uint8_t* data,
                                    const std::uint8_t* end, Sink&& sink) {
  ProgressiveDecoder decoder(frame, first, data, end);
  if (!decoder.Ready()) return ProgressiveResult::kStopped;
  for (std::uint32_t mcu_row = 0; mcu_row < frame.mcus_high; ++mcu_row) {
    if (!decoder.DecodeMcuRow()) return ProgressiveResult::kStopped;
    for (std::size_t i = 0; i < decoder.BlockRows(); ++i) {
      const BlockRow row = decoder.Row(i);
      sink(row.component, row.block_row, row.blocks);
    }
  }
  if (!decoder.Finish()) return ProgressiveResult::kStopped;
  return decoder.Complete() ? ProgressiveResult::kDecoded : ProgressiveResult::kIncomplete;
}

}  // namespace bildgroesse
