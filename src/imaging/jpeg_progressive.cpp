#include "imaging/jpeg_progressive.h"

#include <cstring>

#include "imaging/jpeg_float_dct.h"

namespace bildgroesse {
namespace {

void CopyTable(const JHUFF_TBL& from, HuffmanTable& to) {
  std::memcpy(to.counts, from.bits, sizeof to.counts);
  std::memcpy(to.symbols, from.huffval, sizeof to.symbols);
}

}  // namespace

void PrepareOwnProgressive(const jpeg_decompress_struct& codec, const JpegLayout& layout,
                           OwnProgressive& own) {
  const auto mcu_width = static_cast<std::uint64_t>(codec.max_h_samp_factor) * DCTSIZE;
  const auto mcu_height = static_cast<std::uint64_t>(codec.max_v_samp_factor) * DCTSIZE;
  ProgressiveFrame& frame = own.frame;
  frame.mcus_wide = static_cast<std::uint32_t>((codec.image_width + mcu_width - 1) / mcu_width);
  frame.mcus_high = static_cast<std::uint32_t>((codec.image_height + mcu_height - 1) / mcu_height);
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
    component.blocks_wide = array.blocks_wide;
    component.blocks_high = array.blocks_high;
    const int q = c.quant_tbl_no;
    if (q >= 0 && q < NUM_QUANT_TBLS && codec.quant_tbl_ptrs[q] != nullptr) {
      component.has_quant_table = true;
      own.quant[ci] = codec.quant_tbl_ptrs[q];
    }
  }
  for (int slot = 0; slot < NUM_HUFF_TBLS; ++slot) {
    if (codec.dc_huff_tbl_ptrs[slot] != nullptr) {
      CopyTable(*codec.dc_huff_tbl_ptrs[slot], own.dc_tables[slot]);
      frame.dc_tables[slot] = &own.dc_tables[slot];
    }
    if (codec.ac_huff_tbl_ptrs[slot] != nullptr) {
      CopyTable(*codec.ac_huff_tbl_ptrs[slot], own.ac_tables[slot]);
      frame.ac_tables[slot] = &own.ac_tables[slot];
    }
  }
  ProgressiveScanHeader& first = own.first;
  first.count = codec.comps_in_scan;
  for (int i = 0; i < codec.comps_in_scan; ++i) {
    const jpeg_component_info& c = *codec.cur_comp_info[i];
    first.component[i] = c.component_index;
    first.dc_table[i] = c.dc_tbl_no;
    first.ac_table[i] = c.ac_tbl_no;
  }
  first.ss = codec.Ss;
  first.se = codec.Se;
  first.ah = codec.Ah;
  first.al = codec.Al;
  own.data = codec.src->next_input_byte;
  own.end = own.data + codec.src->bytes_in_buffer;
}

ProgressiveResult DecodeOwnProgressive(const OwnProgressive& own, SampledPicture& picture) {
  float multipliers[MAX_COMPS_IN_SCAN][DCTSIZE2];
  for (std::size_t ci = 0; ci < own.frame.components.size(); ++ci) {
    FloatMultipliers(own.quant[ci], multipliers[ci]);
  }
  return DecodeProgressive(own.frame, own.first, own.data, own.end,
                           [&](int component, int block_row, const std::int16_t* blocks) {
                             picture.BlockRowDone(component, block_row, blocks,
                                                  multipliers[component]);
                           });
}

}  // namespace bildgroesse
