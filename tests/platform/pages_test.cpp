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

}  // namespace
}  // namespace bildgroesse::platform
