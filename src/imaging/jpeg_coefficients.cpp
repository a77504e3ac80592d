/*
 * Feeds a JPEG's quantized coefficients to the reconstruction or to plain arrays, from libjpeg's
 * entropy decoding or the tool's own. On the library's path, Request, Realize and Access run as
 * callbacks inside its decode, and block rows leave through Flush and Done, the last of them only
 * when Finish is called. On the own path, ScanLayoutOf describes the first scan for
 * ChooseEntropyDecoder, and only after its yes may PrepareOwnScan and then DecodeOwnScan run.
 * LibraryCoefficients and OwnCoefficients lay both results out alike, so that they can be
 * compared.
 */
#include "imaging/jpeg_coefficients.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "imaging/jpeg_codec.h"
#include "imaging/jpeg_float_dct.h"
#include "imaging/jpeg_progressive.h"
#include "imaging/raster_memory.h"

namespace bildgroesse {

// The library's realize method is saved before it is replaced, because Realize still calls it. The
// callbacks are static and get only the codec, so client_data leads them back to this object;
// nothing else may take that field during the decode, as UseOwnInverseDct would.
CoefficientRows::CoefficientRows(jpeg_decompress_struct& codec, SampledPicture& picture, bool whole)
    : codec_(codec), picture_(picture), whole_(whole) {
  jpeg_memory_mgr& mem = *codec.mem;
  library_realize_ = mem.realize_virt_arrays;
  codec.client_data = this;
  mem.request_virt_barray = Request;
  mem.realize_virt_arrays = Realize;
  mem.access_virt_barray = Access;
}

// Only the block memory is freed here; the row pointers come from the library's image pool and go
// with it.
CoefficientRows::~CoefficientRows() {
  for (int i = 0; i < count_; ++i) FreeRaster(arrays_[i].memory, arrays_[i].bytes);
}

void CoefficientRows::Finish() {
  for (int i = 0; i < count_; ++i) {
    BlockArray& a = arrays_[i];
    if (a.memory == nullptr) continue;
    const std::size_t row_bytes = static_cast<std::size_t>(a.blocks_per_row) * sizeof(JBLOCK);
    if (whole_) {
      // Rows from first_undef_row on were never written and may still hold old contents of the
      // reused memory, so they are cleared before they are handed over.
      for (JDIMENSION r = a.first_undef_row; r < a.rows; ++r) {
        std::memset(a.row_pointers[r], 0, row_bytes);
      }
      for (JDIMENSION r = 0; r < a.rows; ++r) Done(a, r, a.row_pointers[r]);
    } else {
      Flush(a);
      // Row 0 of the window can serve as the zero row only after Flush has handed over its
      // contents. With 10 rows and a last window of rows 4 and 5, Flush delivers those two and the
      // loop delivers rows 6 to 9 as zeros.
      std::memset(a.row_pointers[0], 0, row_bytes);
      for (JDIMENSION r = a.window_start + a.window_rows; r < a.rows; ++r) {
        Done(a, r, a.row_pointers[0]);
      }
    }
  }
}

CoefficientRows& CoefficientRows::Of(j_common_ptr codec) {
  return *static_cast<CoefficientRows*>(codec->client_data);
}

// The handle given to the library is really a pointer to our BlockArray, which Access casts back.
// The order of the requests becomes the component number, so this relies on the library asking for
// one array per component, in component order. The unnamed pool and pre-zero arguments are not
// needed: Access clears rows before their first use in any case.
jvirt_barray_ptr CoefficientRows::Request(j_common_ptr codec, int, boolean,
                                          JDIMENSION blocks_per_row, JDIMENSION rows,
                                          JDIMENSION max_access) {
  CoefficientRows& store = Of(codec);
  if (store.count_ == MAX_COMPONENTS) ERREXIT(codec, JERR_BAD_VIRTUAL_ACCESS);
  BlockArray& a = store.arrays_[store.count_];
  a.component = store.count_++;
  a.blocks_per_row = blocks_per_row;
  a.rows = rows;
  a.max_access = max_access;
  return reinterpret_cast<jvirt_barray_ptr>(&a);
}

void CoefficientRows::Realize(j_common_ptr codec) {
  CoefficientRows& store = Of(codec);
  store.library_realize_(codec);  // arrays of the library's own, if any
  for (int i = 0; i < store.count_; ++i) {
    BlockArray& a = store.arrays_[i];
    // An array realized by an earlier call keeps its memory; allocating again would lose the first
    // block.
    if (a.memory != nullptr) continue;
    // For a picture of 500 by 376 blocks, at 128 bytes a block, the whole array takes 24,064,000
    // bytes, while a sequential window of 2 rows takes 128,000.
    const JDIMENSION held = store.whole_ ? a.rows : a.max_access;
    // Multiplied in 64 bits so that the limit below sees the true size, also where size_t has 32
    // bits.
    const std::uint64_t bytes = std::uint64_t{held} * a.blocks_per_row * sizeof(JBLOCK);
    if (held == 0 || a.blocks_per_row == 0 ||
        bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      ERREXIT(codec, JERR_OUT_OF_MEMORY);
    }
    a.row_pointers = static_cast<JBLOCKARRAY>(
        (*codec->mem->alloc_small)(codec, JPOOL_IMAGE, held * sizeof(JBLOCKROW)));
    // The size is stored with the memory because the destructor hands both to FreeRaster.
    a.bytes = static_cast<std::size_t>(bytes);
    a.memory = AllocateRaster(a.bytes);
    if (a.memory == nullptr) ERREXIT(codec, JERR_OUT_OF_MEMORY);
    for (JDIMENSION r = 0; r < held; ++r) {
      a.row_pointers[r] =
          reinterpret_cast<JBLOCKROW>(a.memory) + static_cast<std::size_t>(r) * a.blocks_per_row;
    }
  }
}

// Gives the library its rows under one of two schemes: whole arrays can be visited again by later
// scans, whereas a sequential window reuses the same memory for each access.
JBLOCKARRAY CoefficientRows::Access(j_common_ptr codec, jvirt_barray_ptr array,
                                    JDIMENSION start_row, JDIMENSION num_rows, boolean writable) {
  CoefficientRows& store = Of(codec);
  BlockArray& a = *reinterpret_cast<BlockArray*>(array);
  const JDIMENSION end_row = start_row + num_rows;
  if (end_row > a.rows || num_rows > a.max_access || a.memory == nullptr) {
    ERREXIT(codec, JERR_BAD_VIRTUAL_ACCESS);
  }
  const std::size_t row_bytes = static_cast<std::size_t>(a.blocks_per_row) * sizeof(JBLOCK);
  if (store.whole_) {
    // Rows below first_undef_row have been written. With the mark at 4, a write access to rows 4
    // and 5 clears both and moves the mark to 6. A write starting at 5 would leave row 4 undefined
    // and is an error, while a read there clears only the rows it asks for and leaves the mark
    // alone.
    if (a.first_undef_row < end_row) {
      JDIMENSION undef_row = a.first_undef_row;
      if (undef_row < start_row) {
        if (writable) ERREXIT(codec, JERR_BAD_VIRTUAL_ACCESS);
        undef_row = start_row;
      }
      if (writable) a.first_undef_row = end_row;
      for (; undef_row < end_row; ++undef_row) std::memset(a.row_pointers[undef_row], 0, row_bytes);
    }
    return a.row_pointers + start_row;
  }
  // Sequential: the next rows, written once; the ones handed out before are final.
  if (!writable || start_row != a.window_start + a.window_rows) {
    // Both window fields start at 0, so the first access must begin at row 0; after rows 4 and 5
    // the next must begin at 6.
    ERREXIT(codec, JERR_BAD_VIRTUAL_ACCESS);
  }
  // The old window has to be handed over before its memory is cleared for the new one.
  store.Flush(a);
  a.window_start = start_row;
  a.window_rows = num_rows;
  for (JDIMENSION r = 0; r < num_rows; ++r) std::memset(a.row_pointers[r], 0, row_bytes);
  return a.row_pointers;
}

// The window fields stay as they are: Access sets them anew straight afterwards, and Finish still
// needs them to find the first row never reached.
void CoefficientRows::Flush(BlockArray& a) {
  for (JDIMENSION r = 0; r < a.window_rows; ++r) Done(a, a.window_start + r, a.row_pointers[r]);
}

// The multipliers are looked up only at the hand-over, since the library latches a component's
// quantization table when its first scan starts, after the arrays were requested.
void CoefficientRows::Done(BlockArray& a, JDIMENSION row, JBLOCKROW blocks) {
  picture_.BlockRowDone(a.component, static_cast<int>(row), &blocks[0][0],
                        Multipliers(a.component));
}

// The float IDCT's multipliers of the quantization table latched for the component (none
// yet: zeros, as the library's table starts).
const float* CoefficientRows::Multipliers(int component) {
  float* table = multipliers_[component];
  if (have_multipliers_[component]) return table;
  const JQUANT_TBL* quant = codec_.comp_info[component].quant_table;
  FloatMultipliers(quant, table);
  // A missing table is not remembered, so a table latched later is still picked up; a real one is
  // converted once.
  have_multipliers_[component] = quant != nullptr;
  return table;
}

// In coef_bits, 0 means a coefficient is known to its last bit, -1 that no scan has sent it, and a
// positive value how many low bits are still missing. A DC sent with Al = 1 and never refined
// leaves a 1, which is enough for true. Without the arrays nothing can be ruled out, so the answer
// is true as well.
bool MaySmooth(const jpeg_decompress_struct& codec) {
  if (!codec.progressive_mode) return false;
  if (codec.coef_bits == nullptr) return true;
  for (int ci = 0; ci < codec.num_components; ++ci) {
    for (int k = 0; k < DCTSIZE2; ++k) {
      if (codec.coef_bits[ci][k] != 0) return true;
    }
  }
  return false;
}

namespace {

// Whether every table the scan names for `c` is given in the file, and the scan's MCU rows
// cover the component's block rows.
bool TablesGiven(const jpeg_decompress_struct& codec, const jpeg_component_info& c,
                 const JpegLayout& layout, std::uint32_t mcus_high) {
  const int dc = c.dc_tbl_no, ac = c.ac_tbl_no, q = c.quant_tbl_no;
  // The range checks must come before the lookups: the table numbers are taken from the file, and
  // the header read does not limit them to the size of the pointer arrays.
  if (dc < 0 || dc >= NUM_HUFF_TBLS || ac < 0 || ac >= NUM_HUFF_TBLS || q < 0 ||
      q >= NUM_QUANT_TBLS || codec.dc_huff_tbl_ptrs[dc] == nullptr ||
      codec.ac_huff_tbl_ptrs[ac] == nullptr || codec.quant_tbl_ptrs[q] == nullptr) {
    return false;
  }
  const JpegLayout::Component& frame =
      layout.component[static_cast<std::size_t>(c.component_index)];
  // With a height of 1000 and a largest vertical factor of 2 there are 63 MCU rows, so a component
  // with factor 2 passes only if the layout counts 126 block rows for it.
  return std::uint64_t{mcus_high} * static_cast<unsigned>(c.v_samp_factor) == frame.blocks_high;
}

}  // namespace

// The sizes are those of the destination, whose arrays must therefore be no larger than the
// library's.
void CopyHuffmanTable(const JHUFF_TBL& from, HuffmanTable& to) {
  std::memcpy(to.counts, from.bits, sizeof to.counts);
  std::memcpy(to.symbols, from.huffval, sizeof to.symbols);
}

// Rounds up to whole MCUs: 1000 pixels with a largest factor of 2 give (1000 + 15) / 16 = 63.
std::uint32_t McusWide(const jpeg_decompress_struct& codec) {
  const auto mcu_width = static_cast<std::uint64_t>(codec.max_h_samp_factor) * DCTSIZE;
  return static_cast<std::uint32_t>((codec.image_width + mcu_width - 1) / mcu_width);
}

std::uint32_t McusHigh(const jpeg_decompress_struct& codec) {
  const auto mcu_height = static_cast<std::uint64_t>(codec.max_v_samp_factor) * DCTSIZE;
  return static_cast<std::uint32_t>((codec.image_height + mcu_height - 1) / mcu_height);
}

// The multipliers are worked out once here, so the tables must already be final; a null entry
// gives zeros.
BlockRowsToPicture::BlockRowsToPicture(const JQUANT_TBL* const* quant, int components,
                                       SampledPicture& picture)
    : picture_(picture) {
  for (int ci = 0; ci < components; ++ci) FloatMultipliers(quant[ci], multipliers_[ci]);
}

ScanLayout ScanLayoutOf(const jpeg_decompress_struct& codec, const JpegLayout& layout) {
  ScanLayout scan;
  scan.progressive = codec.progressive_mode == TRUE;
  scan.components = codec.num_components;
  scan.scan_components = codec.comps_in_scan;
  scan.arithmetic = codec.arith_code == TRUE;
  scan.precision = codec.data_precision;
  scan.ss = codec.Ss;
  scan.se = codec.Se;
  scan.ah = codec.Ah;
  scan.al = codec.Al;
  for (int i = 0; i < codec.comps_in_scan; ++i) {
    // One component without its tables is enough to clear the flag, and no later one sets it
    // again.
    if (!TablesGiven(codec, *codec.cur_comp_info[i], layout, McusHigh(codec))) {
      scan.tables_given = false;
    }
  }
  return scan;
}

// Table numbers and pointers are used unchecked, which holds only after ScanLayoutOf has found the
// tables given. `own` must be fresh, since components are appended, and must stay where it is
// afterwards.
void PrepareOwnScan(const jpeg_decompress_struct& codec, const JpegLayout& layout, OwnScan& own) {
  own.scan.mcus_wide = McusWide(codec);
  own.scan.mcus_high = McusHigh(codec);
  own.scan.restart_interval = codec.restart_interval;
  for (int i = 0; i < codec.comps_in_scan; ++i) {
    const jpeg_component_info& c = *codec.cur_comp_info[i];
    const int dc = c.dc_tbl_no, ac = c.ac_tbl_no;
    // Components that share a table number, as the two chroma components usually do, copy the same
    // table into the same slot again, so pointers taken earlier stay right.
    HuffmanTable& dc_table = own.dc_tables[dc];
    HuffmanTable& ac_table = own.ac_tables[ac];
    CopyHuffmanTable(*codec.dc_huff_tbl_ptrs[dc], dc_table);
    CopyHuffmanTable(*codec.ac_huff_tbl_ptrs[ac], ac_table);
    own.quant[c.component_index] = codec.quant_tbl_ptrs[c.quant_tbl_no];
    own.scan.components.push_back(
        {c.component_index, c.h_samp_factor, c.v_samp_factor, &dc_table, &ac_table,
         layout.component[static_cast<std::size_t>(c.component_index)].blocks_wide});
  }
  // After the header read the source stands just behind the first scan header, at the first
  // entropy-coded byte.
  own.data = codec.src->next_input_byte;
  own.end = own.data + codec.src->bytes_in_buffer;
}

bool DecodeOwnScan(const OwnScan& own, int components, SampledPicture& picture) {
  return DecodeBaselineScan(own.scan, own.data, own.end,
                            BlockRowsToPicture(own.quant, components, picture));
}

namespace {

// The coefficients of one component's whole array, counted so that it cannot wrap on 32 bits.
std::size_t PlaneCoefficients(const JpegLayout::Component& c) {
  // 8192 by 8192 blocks make 2^32 coefficients, which would be 0 in 32 bits. The limit lets
  // through 16,777,215 blocks, just under 2^31 bytes.
  const std::uint64_t count = std::uint64_t{c.blocks_wide} * c.blocks_high * DCTSIZE2;
  if (count > std::numeric_limits<std::int32_t>::max() / sizeof(JCOEF)) {
    throw std::length_error("coefficient arrays too large to copy");
  }
  return static_cast<std::size_t>(count);
}

}  // namespace

Coefficients LibraryCoefficients(const std::uint8_t* data, std::size_t size) {
  Decompressor decompressor;
  jpeg_decompress_struct& codec = decompressor.Get();
  Coefficients coefficients;
  jvirt_barray_ptr* arrays = nullptr;
  RunGuarded(decompressor.Errors(), [&] {
    ReadHeader(codec, data, size);
    arrays = jpeg_read_coefficients(&codec);
  });
  const JpegLayout layout = LayoutOf(codec);
  for (int ci = 0; ci < codec.num_components; ++ci) {
    const JpegLayout::Component& c = layout.component[static_cast<std::size_t>(ci)];
    std::vector<std::int16_t>& plane = coefficients.emplace_back();
    plane.resize(PlaneCoefficients(c));
    for (JDIMENSION row = 0; row < c.blocks_high; ++row) {
      JBLOCKARRAY blocks = nullptr;
      // Fetching a row can raise a library error too, so it is guarded like the header read.
      RunGuarded(decompressor.Errors(), [&] {
        blocks = (*codec.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&codec),
                                                  arrays[ci], row, 1, FALSE);
      });
      // The library may pad its rows to a multiple of the sampling factor, so only the layout's
      // width is copied.
      std::memcpy(plane.data() + std::size_t{row} * c.blocks_wide * DCTSIZE2, blocks[0],
                  std::size_t{c.blocks_wide} * sizeof(JBLOCK));
    }
  }
  return coefficients;
}

bool OwnCoefficients(const std::uint8_t* data, std::size_t size, Coefficients& coefficients) {
  Decompressor decompressor;
  jpeg_decompress_struct& codec = decompressor.Get();
  RunGuarded(decompressor.Errors(), [&] { ReadHeader(codec, data, size); });
  const JpegLayout layout = LayoutOf(codec);
  if (ChooseEntropyDecoder(ScanLayoutOf(codec, layout), DecodeSwitches()) != EntropyDecoder::kOwn) {
    return false;
  }
  coefficients.clear();
  for (const JpegLayout::Component& c : layout.component) {
    // The planes start as zeros, so block rows that are never handed over read as zero
    // coefficients.
    coefficients.emplace_back(PlaneCoefficients(c));
  }
  // Each block row is placed by its number, so the order of arrival does not matter: at 500 blocks
  // a row holds 32,000 coefficients, and row 3 starts at 96,000.
  auto copy = [&](int component, int block_row, const std::int16_t* blocks) {
    const JpegLayout::Component& c = layout.component[static_cast<std::size_t>(component)];
    const std::size_t row = std::size_t{c.blocks_wide} * DCTSIZE2;
    std::memcpy(coefficients[static_cast<std::size_t>(component)].data() +
                    row * static_cast<std::size_t>(block_row),
                blocks, row * sizeof(std::int16_t));
  };
  if (layout.progressive) {
    OwnProgressive own;
    PrepareOwnProgressive(codec, layout, own);
    // An incomplete file's coefficients are libjpeg's too, though no sampled decode takes them.
    return DecodeProgressive(own.frame, own.first, own.data, own.end, copy) !=
           ProgressiveResult::kStopped;
  }
  OwnScan own;
  PrepareOwnScan(codec, layout, own);
  // When decoding stops midway this is false and the planes keep the rows copied so far.
  return DecodeBaselineScan(own.scan, own.data, own.end, copy);
}

}  // namespace bildgroesse
