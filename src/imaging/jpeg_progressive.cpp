/*
 * Takes over a progressive picture from libjpeg once the header has been read and hands it to the
 * tool's own decoder. PrepareOwnProgressive gathers the frame, the tables, the first scan's
 * parameters and the remaining bytes; DecodeOwnProgressive then runs on them. The prepared state
 * points into itself, the codec and the compressed bytes, so it must stay in place and both others
 * must outlive the decode.
 */
#include "imaging/jpeg_progressive.h"

#include "imaging/jpeg_coefficients.h"

namespace bildgroesse {

// Expects a fresh own, because components are appended, and a codec that has not yet read any of
// the first scan's data.
void PrepareOwnProgressive(const jpeg_decompress_struct& codec, const JpegLayout& layout,
                           OwnProgressive& own) {
  ProgressiveFrame& frame = own.frame;
  frame.mcus_wide = McusWide(codec);
  frame.mcus_high = McusHigh(codec);
  frame.restart_interval = codec.restart_interval;
  for (int ci = 0; ci < codec.num_components; ++ci) {
    const jpeg_component_info& c = codec.comp_info[ci];
    const JpegLayout::Component& array = layout.component[static_cast<std::size_t>(ci)];
    ProgressiveFrame::Component& component = frame.components.emplace_back();
    component.id = c.component_id;
    component.h = c.h_samp_factor;
    component.v = c.v_samp_factor;
    component.width_in_blocks = c.width_in_blocks;
    component.height_in_blocks = c.height_in_blocks;
    // The padded size: 17 blocks with a horizontal factor of 2 become 18 here, while
    // width_in_blocks stays 17.
    component.blocks_wide = array.blocks_wide;
    component.blocks_high = array.blocks_high;
    const int q = c.quant_tbl_no;
    // A selector out of range or an empty slot leaves the component without a table. Unlike the
    // Huffman tables, this one is not copied.
    if (q >= 0 && q < NUM_QUANT_TBLS && codec.quant_tbl_ptrs[q] != nullptr) {
      component.has_quant_table = true;
      own.quant[ci] = codec.quant_tbl_ptrs[q];
    }
  }
  for (int slot = 0; slot < NUM_HUFF_TBLS; ++slot) {
    if (codec.dc_huff_tbl_ptrs[slot] != nullptr) {
      CopyHuffmanTable(*codec.dc_huff_tbl_ptrs[slot], own.dc_tables[slot]);
      frame.dc_tables[slot] = &own.dc_tables[slot];
    }
    if (codec.ac_huff_tbl_ptrs[slot] != nullptr) {
      CopyHuffmanTable(*codec.ac_huff_tbl_ptrs[slot], own.ac_tables[slot]);
      frame.ac_tables[slot] = &own.ac_tables[slot];
    }
  }
  // The library has already consumed this scan's header, so its fields come from the codec and not
  // from the bytes.
  ProgressiveScanHeader& first = own.first;
  first.count = codec.comps_in_scan;
  for (int i = 0; i < codec.comps_in_scan; ++i) {
    const jpeg_component_info& c = *codec.cur_comp_info[i];
    // The position in comp_info, not the identifier stored in the file.
    first.component[i] = c.component_index;
    first.dc_table[i] = c.dc_tbl_no;
    first.ac_table[i] = c.ac_tbl_no;
  }
  first.ss = codec.Ss;
  first.se = codec.Se;
  first.ah = codec.Ah;
  first.al = codec.Al;
  // Input now stands just behind the first scan's header, and the memory source holds the rest in
  // one piece, so end is the end of the data.
  own.data = codec.src->next_input_byte;
  own.end = own.data + codec.src->bytes_in_buffer;
}

ProgressiveResult DecodeOwnProgressive(const OwnProgressive& own, SampledPicture& picture) {
  return DecodeProgressive(
      own.frame, own.first, own.data, own.end,
      BlockRowsToPicture(own.quant, static_cast<int>(own.frame.components.size()), picture));
}

}  // namespace bildgroesse
