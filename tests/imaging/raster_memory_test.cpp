#include "imaging/raster_memory.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/page_state.h"

namespace bildgroesse {
namespace {

constexpr std::size_t kMiB = 1 << 20;

TEST(RasterMemory, ReusesAndGrowsKeptMappings) {
  // From nothing kept: earlier tests in the same process (the Windows build runs them all in one)
  // may have left this thread some.
  ReleaseKeptRasterMemory();
  std::uint8_t* first = AllocateRaster(3 * kMiB);
  ASSERT_NE(first, nullptr);
  std::memset(first, 1, 3 * kMiB);
  FreeRaster(first, 3 * kMiB);

  std::uint8_t* again = AllocateRaster(2 * kMiB + kMiB / 2);  // fits the kept mapping
  EXPECT_EQ(again, first);
  std::memset(again, 2, 2 * kMiB + kMiB / 2);
  FreeRaster(again, 2 * kMiB + kMiB / 2);

  std::uint8_t* smaller = AllocateRaster(kMiB + 5);  // reuses it, shrunk to what it needs
  EXPECT_EQ(smaller, first);
  std::memset(smaller, 5, kMiB + 5);
  FreeRaster(smaller, kMiB + 5);

  std::uint8_t* larger = AllocateRaster(9 * kMiB + 5);  // the kept one grows
  ASSERT_NE(larger, nullptr);
  std::memset(larger, 3, 9 * kMiB + 5);             // every byte is there
  std::uint8_t* second = AllocateRaster(4 * kMiB);  // nothing kept: a new mapping
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, larger);
  std::memset(second, 4, 4 * kMiB);
  EXPECT_EQ(larger[9 * kMiB + 4], 3);
  FreeRaster(second, 4 * kMiB);
  FreeRaster(larger, 9 * kMiB + 5);

  std::uint8_t* small = AllocateRaster(100);  // small rasters come from the heap
  ASSERT_NE(small, nullptr);
  FreeRaster(small, 100);
}

TEST(RasterMemory, AnUntrackedRasterLeavesNothingMappedOnceFreed) {
  // These rasters fill the table of lent mappings, so the next ones are lent untracked.
  std::uint8_t* held[kTrackedRasters];
  for (std::uint8_t*& raster : held) raster = AllocateRaster(kMiB);
  FreeRaster(AllocateRaster(3 * kMiB), 3 * kMiB);   // kept: a 3 MiB mapping
  std::uint8_t* raster = AllocateRaster(2 * kMiB);  // lent from the 3 MiB mapping, untracked
  ASSERT_NE(raster, nullptr);
  std::memset(raster, 7, 2 * kMiB);
  FreeRaster(raster, 2 * kMiB);
  ReleaseKeptRasterMemory();
  EXPECT_FALSE(testing_support::IsMapped(raster));
  EXPECT_FALSE(testing_support::IsMapped(raster + 2 * kMiB));  // the mapping's tail went too
  for (std::uint8_t* r : held) FreeRaster(r, kMiB);
  ReleaseKeptRasterMemory();
}

// What the sampled decode of a large progressive file lends at once: its sampled raster, three
// whole coefficient arrays, the samples of the reconstruction. A kept mapping lent to the last
// of them stays whole, to be kept again.
TEST(RasterMemory, TracksEveryBlockOfOneDecode) {
  ReleaseKeptRasterMemory();
  std::uint8_t* held[4];
  for (std::uint8_t*& block : held) block = AllocateRaster(kMiB + 1);
  FreeRaster(AllocateRaster(3 * kMiB), 3 * kMiB);    // kept: a 3 MiB mapping
  std::uint8_t* samples = AllocateRaster(2 * kMiB);  // from the kept mapping
  ASSERT_NE(samples, nullptr);
  std::memset(samples, 9, 2 * kMiB);
  EXPECT_TRUE(testing_support::IsMapped(samples + 2 * kMiB));  // its tail stays with it
  FreeRaster(samples, 2 * kMiB);
  std::uint8_t* again = AllocateRaster(3 * kMiB);  // the whole mapping, kept again
  EXPECT_EQ(again, samples);
  FreeRaster(again, 3 * kMiB);
  for (std::uint8_t* block : held) FreeRaster(block, kMiB + 1);
  ReleaseKeptRasterMemory();
}

TEST(RasterMemory, ARasterOfTwoGigabytesIsNeverLentASmallerMapping) {
  FreeRaster(AllocateRaster(2 * kMiB), 2 * kMiB);  // kept: a 2 MiB mapping
  // Page-rounded to 2^31 bytes, twice which wraps a 32-bit size. A 32-bit process rarely has
  // that much room at all; then there is no raster, which is the out-of-resources failure.
  const std::size_t bytes = (std::size_t{1} << 31) - 4;
  std::uint8_t* raster = AllocateRaster(bytes);
  if (raster != nullptr) {
    EXPECT_TRUE(testing_support::IsMapped(raster + bytes - 1));
    FreeRaster(raster, bytes);
  }
  ReleaseKeptRasterMemory();
}

}  // namespace
}  // namespace bildgroesse
