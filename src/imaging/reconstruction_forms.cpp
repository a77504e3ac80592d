// The forms of the reconstruction as one value: the one place that says which forms a build
// has and which it runs (the instruction-set conditions stand here and in the forms' own files),
// and where the forms find a sample in the row of blocks their inverse DCT leaves.
#include "imaging/reconstruction_forms.h"

#include <stdexcept>

#include "imaging/reconstruction.h"

namespace bildgroesse {

void SetItemOffsets(PlaneSamples& s, int blocks, int (*offset)(int column, int block)) {
  s.item_offset.assign(s.item_entry.size(), 0);
  for (std::size_t k = 0; k < s.block_columns.size(); ++k) {
    const PlaneSamples::BlockColumn& b = s.block_columns[k];
    for (int item = b.first; item < b.end; ++item) {
      const auto i = static_cast<std::size_t>(item);
      s.item_offset[i] = offset(s.item_column[i] % 8, static_cast<int>(k) % blocks);
    }
  }
}

void PrepareFourBlocks(PlaneSamples& s) { SetItemOffsets(s, 4, Lane4Offset); }

ReconstructionForms SelectForms(const DecodeSwitches& switches) {
  if (switches.portable_forms && kPortableFormsExact) return ReconstructionForms::kPortable;
#if defined(BG_RECONSTRUCTION_AVX2)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && !switches.sse2_forms) return ReconstructionForms::kAvx2;
#endif
#if defined(__SSE2__)
  return ReconstructionForms::kSse2;
#else
  return kPortableFormsExact ? ReconstructionForms::kPortable : ReconstructionForms::kNone;
#endif
}

const FormFunctions& FunctionsOf(ReconstructionForms forms) {
  switch (forms) {
    case ReconstructionForms::kPortable:
      if (!kPortableFormsExact) break;
      return kPortableFunctions;
#if defined(BG_RECONSTRUCTION_AVX2)
    case ReconstructionForms::kAvx2:
      return kAvx2Functions;
#endif
#if defined(__SSE2__)
    case ReconstructionForms::kSse2:
      return kSse2Functions;
#endif
    default:
      break;
  }
  throw std::logic_error("a form of the reconstruction this build does not have");
}

}  // namespace bildgroesse
