#include <gtest/gtest.h>

#include <cstring>

#include "platform/platform.h"
#include "support/page_state.h"

namespace bildgroesse::platform {
namespace {

constexpr std::size_t kMiB = 1 << 20;

// A 32-bit process runs short of address space before it runs short of memory, so what a
// shrink gives back must be the address space as well as the pages.
TEST(Pages, ShrinkGivesTheTailsAddressSpaceBack) {
  std::uint8_t* memory = MapPages(64 * kMiB);
  ASSERT_NE(memory, nullptr);
  std::memset(memory, 1, 64 * kMiB);
  std::uint8_t* shrunk = ShrinkPages(memory, 64 * kMiB, kMiB);
  ASSERT_NE(shrunk, nullptr);
  std::memset(shrunk, 2, kMiB);  // the head is there to be written
  EXPECT_FALSE(testing_support::HoldsAddressSpace(memory + kMiB));
  EXPECT_FALSE(testing_support::HoldsAddressSpace(memory + 63 * kMiB));
  UnmapPages(shrunk, kMiB);
  EXPECT_FALSE(testing_support::HoldsAddressSpace(shrunk));
}

// Linux grows a mapping (the ThreadSanitizer build by a copy into a new one); Windows cannot and
// says so, and the caller maps anew.
TEST(Pages, GrowthKeepsTheContentAndGivesTheWholeSize) {
  std::uint8_t* memory = MapPages(4 * kMiB);
  ASSERT_NE(memory, nullptr);
  for (std::size_t at = 0; at < 4 * kMiB; at += 4096)
    memory[at] = static_cast<std::uint8_t>(at >> 12);
  std::uint8_t* grown = GrowPages(memory, 4 * kMiB, 64 * kMiB);
  if (grown == nullptr) {
    UnmapPages(memory, 4 * kMiB);
    GTEST_SKIP() << "this system does not grow mappings";
  }
  for (std::size_t at = 0; at < 4 * kMiB; at += 4096) {
    ASSERT_EQ(grown[at], static_cast<std::uint8_t>(at >> 12)) << at;
  }
  std::memset(grown + 4 * kMiB, 3, 60 * kMiB);  // the rest is there to be written
  if (grown != memory) {
    EXPECT_FALSE(testing_support::HoldsAddressSpace(memory));
  }
  UnmapPages(grown, 64 * kMiB);
}

}  // namespace
}  // namespace bildgroesse::platform
