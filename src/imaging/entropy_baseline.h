// The entropy decoding of the commonest photo: one baseline Huffman scan holding every component
// interleaved, as cameras and phones write them.
//
// It gives the same quantized coefficients as libjpeg's own decoder, block for block, and is
// faster: a 64-bit bit buffer filled several bytes at a time (entropy_bits.h), one table look-up
// that decodes a short code together with its extra bits (entropy_tables.h), and one row of MCUs
// held at a time. It covers only the clean case. Wherever libjpeg would have something to say (a
// code no table has, data that ends or meets a marker early, a restart marker out of turn, bytes
// it would skip, anything but the end of the image after the scan), or where libjpeg's two ways
// of reading the data can give different coefficients, it stops and says so; the caller then
// leaves the whole file to libjpeg, so that every warning, repair and failure stays the
// library's.
//
// The sequences it takes, with libjpeg's coefficients:
//   - FF 00 inside the data: one 0xFF data byte;
//   - fill bytes before a stuffed zero (FF FF.. 00) in a scan with a restart interval, which
//     only libjpeg's slow path reads: one 0xFF data byte there too;
//   - fill bytes before a restart marker, before the end of the image, and before a restart
//     marker after the last interval (with or without a restart interval), which libjpeg passes
//     over: on its fast path too the MCU before them then decodes from real bits alone;
//   - any bytes after the end-of-image marker.
// The sequences it leaves to libjpeg:
//   - fill bytes before a stuffed zero in a scan without a restart interval: libjpeg's fast path
//     takes FF FF for a marker, decodes the MCU from zero bits and again on its slow path into the
//     same blocks, and keeps coefficients of both attempts, depending on its buffering;
//   - a marker inside the data, before the scan is complete: a restart marker early, late, out
//     of turn or in a scan without a restart interval where an MCU follows, and any other marker
//     (libjpeg supplies zero bits, with a warning, or resynchronizes);
//   - data cut short at any point, also inside fill bytes or a marker (libjpeg supplies an end);
//   - any byte between the last MCU's bits (and their padding) and the next marker, beside fill
//     bytes (libjpeg skips them, with a warning); a marker other than a restart marker or the
//     end of the image after the scan (a second scan, a table, a comment);
//   - a code that no table has, and a table libjpeg refuses (entropy_tables.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/entropy_bits.h"
#include "imaging/entropy_tables.h"

namespace bildgroesse {

struct ScanComponent {
  int component = 0;                 // its index in the frame (where its blocks go)
  int h = 1, v = 1;                  // sampling factors: blocks per MCU across and down
  const HuffmanTable* dc = nullptr;  // the tables the scan names for it
  const HuffmanTable* ac = nullptr;
  std::uint32_t blocks_wide = 0;  // its block rows, padded to whole MCUs
};

// A row of blocks of one component, final: its frame component, its number in the component's
// array, and its blocks side by side, 64 coefficients each in natural order.
struct BlockRow {
  int component;
  int block_row;
  const std::int16_t* blocks;
};

struct BaselineScan {
  std::vector<ScanComponent> components;  // in the scan's order
  std::uint32_t mcus_wide = 0, mcus_high = 0;
  unsigned restart_interval = 0;  // MCUs per restart interval; 0: none
};

// The decoding of one scan a row of MCUs at a time; DecodeBaselineScan below drives it.
class BaselineDecoder {
 public:
  // Builds the tables and the row of MCUs; throws only std::bad_alloc.
  BaselineDecoder(const BaselineScan& scan, const std::uint8_t* data, const std::uint8_t* end);

  // False when the scan is not one this decoder takes (a table libjpeg would refuse, a layout
  // beyond a baseline scan's limits).
  bool Ready() const { return ready_; }

  // Decodes the next row of MCUs; false as soon as anything but clean data shows.
  bool DecodeMcuRow();

  // The block rows the last row of MCUs completed.
  std::size_t BlockRows() const { return block_rows_.size(); }
  BlockRow Row(std::size_t i) const;

  // After the last row: true when only the end of the image follows (restart markers first are
  // passed over, as libjpeg does).
  bool Finish();

 private:
  struct McuBlock {
    const DecodeTable* dc;
    const DecodeTable* ac;
    int component;      // in the scan
    std::size_t first;  // its first coefficient in the MCU row, for the row's first MCU
    std::size_t step;   // coefficients from one MCU to the next
  };
  struct RowPlace {
    int component;      // in the frame
    int v;              // block rows per MCU row
    int y;              // this one's among them
    std::size_t start;  // its first coefficient in rows_
  };

  const BaselineScan& scan_;
  bool ready_ = false;
  std::vector<DecodeTable> tables_;
  std::vector<McuBlock> mcu_;
  std::vector<RowPlace> block_rows_;
  std::vector<std::int16_t> rows_;
  BitReader reader_;
  unsigned prediction_[4] = {};
  RestartIntervals restarts_;
  std::uint32_t mcu_row_ = 0;  // the next row of MCUs
};

// Decodes the entropy-coded data from `data` (just after the scan header) to `end`, handing each
// block row to `sink(int component, int block_row, const std::int16_t* blocks)` once it is
// final: the rows of each component in order, each once, a row of MCUs at a time. True when the
// whole scan decoded cleanly and the end-of-image marker follows it; false as soon as anything
// else shows, and the rows handed over so far must then be thrown away. Throws only
// std::bad_alloc (its tables, a row of MCUs) and what the sink throws.
template <typename Sink>
bool DecodeBaselineScan(const BaselineScan& scan, const std::uint8_t* data, const std::uint8_t* end,
                        Sink&& sink) {
  BaselineDecoder decoder(scan, data, end);
  if (!decoder.Ready()) return false;
  for (std::uint32_t mcu_row = 0; mcu_row < scan.mcus_high; ++mcu_row) {
    if (!decoder.DecodeMcuRow()) return false;
    for (std::size_t i = 0; i < decoder.BlockRows(); ++i) {
      const BlockRow row = decoder.Row(i);
      sink(row.component, row.block_row, row.blocks);
    }
  }
  return decoder.Finish();
}

}  // namespace bildgroesse
