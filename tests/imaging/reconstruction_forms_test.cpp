// Every form of the reconstruction this machine runs gives the same bytes from the same
// coefficients: the portable forms (which arm64 runs) against the SSE2 and AVX2 ones, fed the
// blocks that reach each of their shortcuts and the coefficients no camera writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imaging/raster_memory.h"
#include "imaging/reconstruction.h"

namespace bildgroesse {
namespace {

// The portable forms first, where the build's float arithmetic can give their bits.
std::vector<ReconstructionForms> FormsOfThisMachine() {
  std::vector<ReconstructionForms> forms;
  DecodeSwitches portable;
  portable.portable_forms = true;
  if (SelectForms(portable) == ReconstructionForms::kPortable)
    forms.push_back(SelectForms(portable));
#if defined(__SSE2__)
  forms.push_back(ReconstructionForms::kSse2);
#endif
  if (SelectForms(DecodeSwitches()) == ReconstructionForms::kAvx2) {
    forms.push_back(ReconstructionForms::kAvx2);
  }
  return forms;
}

// A picture's components as the codec hands them over: the sampling factors, and per component
// its blocks, a row of blocks at a time, and its multipliers.
struct Layout {
  const char* name;
  bool rgb;
  std::array<std::array<int, 2>, 3> factors;  // h, v of each component
};

constexpr Layout kLayouts[] = {
    {"4:2:0", false, {{{2, 2}, {1, 1}, {1, 1}}}}, {"4:2:2", false, {{{2, 1}, {1, 1}, {1, 1}}}},
    {"4:4:0", false, {{{1, 2}, {1, 1}, {1, 1}}}}, {"4:4:4", false, {{{1, 1}, {1, 1}, {1, 1}}}},
    {"RGB", true, {{{1, 1}, {1, 1}, {1, 1}}}},
};

struct Component {
  PlaneGeometry geometry;
  int v = 1;  // block rows per MCU row
  int blocks_wide = 0;
  std::vector<std::int16_t> blocks;  // block rows one after the other, 64 per block
  float multipliers[64];
};

// The kinds of block the forms treat apart, and the coefficients that reach their edges.
std::int16_t Coefficient(std::mt19937& random, bool extreme) {
  if (extreme)
    return static_cast<std::int16_t>(std::uniform_int_distribution<int>(-32768, 32767)(random));
  return static_cast<std::int16_t>(std::uniform_int_distribution<int>(-1024, 1023)(random));
}

void FillBlock(std::mt19937& random, int kind, int& next_position, std::int16_t* block) {
  std::fill(block, block + 64, std::int16_t{0});
  const bool extreme = random() % 4 == 0;
  block[0] = Coefficient(random, extreme);
  switch (kind) {
    case 0:  // the DC term alone
      break;
    case 1: {  // one AC term, every position in turn
      block[next_position] = Coefficient(random, extreme);
      if (block[next_position] == 0) block[next_position] = 1;
      next_position = next_position % 63 + 1;
      break;
    }
    case 2:  // AC terms in coefficient row 7 alone
      for (int k = 57; k < 64; ++k) block[k] = Coefficient(random, extreme);
      break;
    case 3: {  // AC terms in the left or the right four columns alone
      const int half = static_cast<int>(random() % 2) * 4;
      for (int k = 8; k < 64; ++k) {
        if (k % 8 / 4 == half / 4 && random() % 3 == 0) block[k] = Coefficient(random, extreme);
      }
      break;
    }
    case 4:  // a few AC terms
      for (int n = 0; n < 4; ++n) block[1 + random() % 63] = Coefficient(random, extreme);
      break;
    case 5:  // every term
      for (int k = 1; k < 64; ++k) block[k] = Coefficient(random, extreme);
      break;
    default:  // a DC term that saturates the samples, up or down, with a little AC
      block[0] = static_cast<std::int16_t>(random() % 2 == 0 ? 2047 : -2048);
      block[1 + random() % 63] = Coefficient(random, false);
      break;
  }
}

// The multipliers as the codec makes them from a quantization table (FloatMultipliers):
// baseline tables, the largest 16-bit ones, and all ones.
void FillMultipliers(std::mt19937& random, int range, float* multipliers) {
  static const double kScale[8] = {1.0, 1.387039845, 1.306562965, 1.175875602,
                                   1.0, 0.785694958, 0.541196100, 0.275899379};
  for (int i = 0; i < 64; ++i) {
    const int quant = range == 1 ? 1 : std::uniform_int_distribution<int>(1, range)(random);
    multipliers[i] = static_cast<float>(static_cast<double>(quant) * kScale[i / 8] * kScale[i % 8]);
  }
}

std::vector<Component> MakeComponents(const Layout& layout, int width, int height,
                                      std::mt19937& random, int quant_range) {
  int max_h = 1, max_v = 1;
  for (const auto& f : layout.factors) {
    max_h = std::max(max_h, f[0]);
    max_v = std::max(max_v, f[1]);
  }
  const int mcus_wide = (width + 8 * max_h - 1) / (8 * max_h);
  const int mcus_high = (height + 8 * max_v - 1) / (8 * max_v);
  std::vector<Component> components(3);
  int next_position = 1;
  for (int c = 0; c < 3; ++c) {
    Component& component = components[static_cast<std::size_t>(c)];
    const int h = layout.factors[static_cast<std::size_t>(c)][0];
    const int v = layout.factors[static_cast<std::size_t>(c)][1];
    component.geometry.h_ratio = max_h / h;
    component.geometry.v_ratio = max_v / v;
    component.geometry.width = (width * h + max_h - 1) / max_h;
    component.geometry.height = (height * v + max_v - 1) / max_v;
    component.geometry.block_rows = mcus_high * v;
    component.v = v;
    component.blocks_wide = mcus_wide * h;
    const std::size_t blocks =
        static_cast<std::size_t>(component.blocks_wide) * component.geometry.block_rows;
    component.blocks.resize(64 * blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
      FillBlock(random, static_cast<int>(random() % 7), next_position,
                component.blocks.data() + 64 * b);
    }
    FillMultipliers(random, quant_range, component.multipliers);
  }
  return components;
}

// The picked pixels the forms make, blue, green, red, handing over the block rows in MCU order
// (`streamed`) or one component after another.
std::vector<std::uint8_t> Reconstruct(const std::vector<Component>& components, bool rgb,
                                      const std::vector<int>& rows, const std::vector<int>& columns,
                                      bool streamed, ReconstructionForms forms) {
  std::vector<PlaneGeometry> planes;
  for (const Component& c : components) planes.push_back(c.geometry);
  const std::size_t pitch = 3 * columns.size();
  std::vector<std::uint8_t> raster(pitch * rows.size());
  SampledPicture picture(planes, rgb, rows, columns, streamed, forms);
  picture.SetRaster(raster.data(), pitch);
  const auto hand_over = [&](int plane, int block_row) {
    const Component& c = components[static_cast<std::size_t>(plane)];
    picture.BlockRowDone(plane, block_row,
                         c.blocks.data() + static_cast<std::size_t>(block_row) * 64 *
                                               static_cast<std::size_t>(c.blocks_wide),
                         c.multipliers);
  };
  if (streamed) {
    const int mcu_rows = components[0].geometry.block_rows / components[0].v;
    for (int m = 0; m < mcu_rows; ++m) {
      for (int p = 0; p < 3; ++p) {
        const int v = components[static_cast<std::size_t>(p)].v;
        for (int r = 0; r < v; ++r) hand_over(p, m * v + r);
      }
    }
  } else {
    for (int p = 0; p < 3; ++p) {
      for (int r = 0; r < components[static_cast<std::size_t>(p)].geometry.block_rows; ++r) {
        hand_over(p, r);
      }
    }
  }
  EXPECT_TRUE(picture.Finish());
  return raster;
}

std::vector<int> Every(int count) {
  std::vector<int> all(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) all[static_cast<std::size_t>(i)] = i;
  return all;
}

// About one in `step`, ascending, with the first and the last.
std::vector<int> Some(int count, int step, std::mt19937& random) {
  std::vector<int> some;
  for (int i = 0; i < count; ++i) {
    if (i == 0 || i == count - 1 || random() % static_cast<unsigned>(step) == 0) some.push_back(i);
  }
  return some;
}

class ReconstructionForms_ : public testing::Test {
 protected:
  void TearDown() override { ReleaseKeptRasterMemory(); }
};

TEST_F(ReconstructionForms_, GiveTheSameBytesForEveryKindOfBlock) {
  const std::vector<ReconstructionForms> forms = FormsOfThisMachine();
  std::mt19937 random(20270104);
  constexpr int kWidth = 203, kHeight = 77;  // odd sizes: edge columns and rows, partial MCUs
  int compared = 0;
  for (const Layout& layout : kLayouts) {
    for (int round = 0; round < 6; ++round) {
      const int quant_range = round % 3 == 0 ? 255 : round % 3 == 1 ? 65535 : 1;
      const std::vector<Component> components =
          MakeComponents(layout, kWidth, kHeight, random, quant_range);
      const bool every = round < 2;
      const std::vector<int> rows = every ? Every(kHeight) : Some(kHeight, 1 + round, random);
      const std::vector<int> columns = every ? Every(kWidth) : Some(kWidth, 1 + round, random);
      const bool streamed = round % 2 == 0;
      const std::vector<std::uint8_t> reference =
          Reconstruct(components, layout.rgb, rows, columns, streamed, forms[0]);
      for (std::size_t f = 1; f < forms.size(); ++f) {
        const std::vector<std::uint8_t> other =
            Reconstruct(components, layout.rgb, rows, columns, streamed, forms[f]);
        ASSERT_EQ(other.size(), reference.size());
        std::size_t first_difference = other.size();
        for (std::size_t i = 0; i < other.size() && first_difference == other.size(); ++i) {
          if (other[i] != reference[i]) first_difference = i;
        }
        EXPECT_EQ(first_difference, other.size())
            << layout.name << " round " << round << ": " << ReconstructionFormsName(forms[f])
            << " against " << ReconstructionFormsName(forms[0]) << " at picked row "
            << first_difference / (3 * columns.size()) << ", column "
            << first_difference % (3 * columns.size()) / 3;
        ++compared;
      }
    }
  }
  // A build with a single form has nothing to compare it with; x86 has at least SSE2.
#if defined(__SSE2__)
  EXPECT_GT(compared, 0);
#endif
}

}  // namespace
}  // namespace bildgroesse
