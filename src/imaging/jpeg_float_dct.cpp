#include "imaging/jpeg_float_dct.h"

#include <cstdint>
#include <type_traits>

#include "imaging/entropy_tables.h"
#include "imaging/float_dct.h"

namespace bildgroesse {
namespace {

static_assert(std::is_same_v<JCOEF, std::int16_t> && std::is_same_v<JSAMPLE, std::uint8_t> &&
              std::is_same_v<UINT16, std::uint16_t>);

int ScaledSize(const jpeg_component_info& component) {
#if JPEG_LIB_VERSION >= 70
  return component.DCT_h_scaled_size;
#else
  return component.DCT_scaled_size;
#endif
}

OwnInverseDct& InverseOf(j_decompress_ptr codec) {
  return *static_cast<OwnInverseDct*>(codec->client_data);
}

void InverseDct(j_decompress_ptr codec, jpeg_component_info* component, JCOEFPTR coefficients,
                JSAMPARRAY rows, JDIMENSION column) {
  InverseDctBlock(coefficients, InverseOf(codec).multipliers[component->component_index], rows,
                  column);
}

// After the library's set-up of an output pass, which picks each component's method and makes
// its multipliers from the quantization table the component's first scan latched (none yet:
// zeros, as its coefficients are).
void StartInversePass(j_decompress_ptr codec) {
  OwnInverseDct& own = InverseOf(codec);
  own.library_start_pass(codec);
  if (codec->dct_method != JDCT_FLOAT) return;
  for (int ci = 0; ci < codec->num_components; ++ci) {
    const jpeg_component_info& component = codec->comp_info[ci];
    if (ScaledSize(component) != DCTSIZE) continue;
    FloatMultipliers(component.quant_table, own.multipliers[ci]);
    codec->idct->inverse_DCT[ci] = InverseDct;
  }
}

// The library realizes its arrays once, when it has made every module of the decode and before
// it sets up the first pass: the moment to take over the IDCT module's set-up.
void RealizeThenTakeInverseDct(j_common_ptr common) {
  auto* codec = reinterpret_cast<j_decompress_ptr>(common);
  OwnInverseDct& own = InverseOf(codec);
  own.library_realize(common);
  own.library_start_pass = codec->idct->start_pass;
  codec->idct->start_pass = StartInversePass;
}

void MakeDivisors(j_compress_ptr codec) {
  auto& own = *reinterpret_cast<OwnForwardDct*>(codec->fdct);
  for (int ci = 0; ci < codec->num_components; ++ci) {
    const int table = codec->comp_info[ci].quant_tbl_no;
    if (table < 0 || table >= NUM_QUANT_TBLS || codec->quant_tbl_ptrs[table] == nullptr) {
      ERREXIT1(codec, JERR_NO_QUANT_TABLE, table);
    }
    ForwardDctDivisors(codec->quant_tbl_ptrs[table]->quantval, own.divisors[table]);
  }
}

void ForwardDct(j_compress_ptr codec, jpeg_component_info* component, JSAMPARRAY rows,
                JBLOCKROW blocks, JDIMENSION start_row, JDIMENSION start_column, JDIMENSION count) {
  const OwnForwardDct& own = *reinterpret_cast<OwnForwardDct*>(codec->fdct);
  const float* divisors = own.divisors[component->quant_tbl_no];
  rows += start_row;
  for (JDIMENSION b = 0; b < count; ++b, start_column += DCTSIZE) {
    if (!own.code_order) {
      ForwardDctQuantize(rows, start_column, divisors, blocks[b]);
      continue;
    }
    JCOEF natural[DCTSIZE2];
    ForwardDctQuantize(rows, start_column, divisors, natural);
    for (int k = 0; k < DCTSIZE2; ++k) blocks[b][k] = natural[kNaturalOrder[k]];
  }
}

}  // namespace

void FloatMultipliers(const JQUANT_TBL* quant, float* table) {
  InverseDctMultipliers(quant == nullptr ? nullptr : quant->quantval, table);
}

void UseOwnInverseDct(jpeg_decompress_struct& codec, OwnInverseDct& own) {
  codec.client_data = &own;
  own.library_realize = codec.mem->realize_virt_arrays;
  codec.mem->realize_virt_arrays = RealizeThenTakeInverseDct;
}

void UseOwnForwardDct(jpeg_compress_struct& codec, OwnForwardDct& own) {
  if (codec.dct_method != JDCT_FLOAT) return;
  own.pub.start_pass = MakeDivisors;
  own.pub.forward_DCT = ForwardDct;
  codec.fdct = &own.pub;
  MakeDivisors(&codec);
}

}  // namespace bildgroesse
