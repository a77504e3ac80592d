// The entropy decoding of the commonest photo: one baseline Huffman scan holding every component
// interleaved, as cameras and phones write them.
//
// It gives the same quantized coefficients as libjpeg's own decoder, block for block, and is
// faster: a 64-bit bit buffer filled several bytes at a time, one table look-up that decodes a
// short code together with its extra bits, and one row of MCUs held at a time. It covers only
// the clean case. Wherever libjpeg would have something to say (a code no table has, data that
// ends or meets a marker early, a restart marker out of turn, bytes it would skip, anything but
// the end of the image after the scan), it stops and says so; the caller then leaves the whole
// file to libjpeg, so that every warning, repair and failure stays the library's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace bildgroesse {

// A Huffman table as a DHT segment gives it: the number of codes of each length 1..16 (at
// counts[1..16]) and their symbols in code order.
struct HuffmanTable {
  std::uint8_t counts[17] = {};
  std::uint8_t symbols[256] = {};
};

struct ScanComponent {
  int component = 0;                 // its index in the frame (where its blocks go)
  int h = 1, v = 1;                  // sampling factors: blocks per MCU across and down
  const HuffmanTable* dc = nullptr;  // the tables the scan names for it
  const HuffmanTable* ac = nullptr;
  std::uint32_t blocks_wide = 0;  // its block rows, padded to whole MCUs
};

struct HuffmanScan {
  std::vector<ScanComponent> components;  // in the scan's order
  std::uint32_t mcus_wide = 0, mcus_high = 0;
  unsigned restart_interval = 0;  // MCUs per restart interval; 0: none
};

// Receives block row `block_row` of frame component `component` once it is final: its blocks
// side by side, 64 coefficients each in natural order. The rows of each component come in order,
// each once, a row of MCUs at a time.
using BlockRowSink = std::function<void(int component, int block_row, const std::int16_t* blocks)>;

// Decodes the entropy-coded data from `data` (just after the scan header) to `end`. True when
// the whole scan decoded cleanly and the end-of-image marker follows it; false as soon as
// anything else shows, and the rows handed over so far must then be thrown away. Throws only
// std::bad_alloc (its tables, a row of MCUs).
bool DecodeHuffmanScan(const HuffmanScan& scan, const std::uint8_t* data, const std::uint8_t* end,
                       const BlockRowSink& sink);

}  // namespace bildgroesse
