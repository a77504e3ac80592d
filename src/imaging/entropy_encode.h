// The tool's own Huffman entropy coding of a progressive output, put into libjpeg's pipeline in
// place of the library's (libjpeg-turbo 2's jcphuff.c), whose bytes it gives: the same symbols,
// end-of-band runs and correction bits, counted into the same tables (the library's
// jpeg_gen_optimal_table) and written with the same codes. Everything else of the encode stays
// the library's. Private to the codec's rooms, like jpeg_library.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/jpeg_float_dct.h"
#include "imaging/jpeg_library.h"

namespace bildgroesse {

// The coder's state through the passes of one encode: each scan has a statistics pass (except
// a DC refinement scan, which needs no table) and an output pass.
struct OwnProgressiveEntropy {
  jpeg_entropy_encoder pub;  // first member: the library calls through codec.entropy
  // The scan of the pass.
  bool write = false;  // an output pass; else a statistics pass
  int first = 0;       // Ss, and the number of coefficients of the band, Se - Ss + 1
  int band = 0;
  int shift = 0;                           // Al
  int dc_table[C_MAX_BLOCKS_IN_MCU] = {};  // each block's DC table in a DC first scan
  int ac_table = 0;
  int last_dc[MAX_COMPS_IN_SCAN] = {};
  // The end-of-band run not yet coded, and the correction bits of its blocks (an AC refinement
  // scan), first bit highest.
  unsigned eob_run = 0;
  unsigned correction_count = 0;
  std::uint64_t correction[16] = {};
  // Statistics pass: the count of each symbol of each table, and the scan's symbols and bits
  // as they come, for its output pass to write without coding the blocks again (the scan is
  // `recorded` when they all fit), in chunks of the library's image memory kept from scan to
  // scan. Output pass: the codes, and the bits not yet written as a byte, the last `bit_count`
  // bits of `bits`.
  static constexpr int kChunks = 128;
  static constexpr std::size_t kChunkEntries = 32768;
  int chunk_limit = kChunks;  // at most kChunks
  long counts[NUM_HUFF_TBLS][257] = {};
  std::uint32_t* chunks[kChunks] = {};
  int chunk_count = 0;  // made so far
  int chunk = -1;       // the one being filled, up to `record_next`
  std::uint32_t* record_next = nullptr;
  std::uint32_t* record_end = nullptr;
  bool recorded = false;
  c_derived_tbl* codes[NUM_HUFF_TBLS] = {};
  std::uint64_t bits = 0;
  int bit_count = 0;
};

// After jpeg_start_compress and UseOwnForwardDct of a progressive, Huffman-coded output without
// restart interval, whose first pass is a statistics pass (the library counts the symbols of
// every progressive Huffman scan before it writes it), for every pass to come; the own FDCT
// then gives its blocks in code order. Leaves any other output, and any output without the own
// FDCT, to the library. `own` must outlive the encode.
void UseOwnProgressiveEntropy(jpeg_compress_struct& codec, OwnForwardDct& fdct,
                              OwnProgressiveEntropy& own);

}  // namespace bildgroesse
