// What a worker keeps of its rasters between entries, seen from the thread that takes the
// entries: the raster memory the process has mapped, and what the memory budget counts of it.
#include "app/prepare_ahead.h"

#include <gtest/gtest.h>

#include "imaging/raster_memory.h"
#include "support/batch_seams.h"
#include "support/jpeg_maker.h"
#include "support/temp_dir.h"

namespace bildgroesse {
namespace {

using namespace testing_support;

// One worker, whose window is three entries: once the first three are taken, it waits for the
// window with what the third left it. Within its share it keeps its rasters there, and the
// budget counts them as held; a pause makes it give them back, mappings and holding alike. An
// entry above the share (a budget of one byte) leaves nothing kept at all.
TEST(PreparedAhead, KeepsRastersOnlyWhileTheBudgetCountsThem) {
  TempDir dir;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}) {
    dir.Write(name, MakeJpeg({.width = 1200, .height = 900}));  // 800 x 600: rasters of 1.9 MB
  }
  const FolderListing listing(dir.Path());
  const BatchArguments arguments{"out", 'h', "600", "x"};
  const std::vector<BatchEntry> entries = ListEntries(listing, "out", "x");
  ReleaseKeptRasterMemory();  // the test thread's own, from earlier tests
  const std::size_t before = MappedRasterBytes();
  for (const bool within_share : {true, false}) {
    SCOPED_TRACE(within_share ? "within the share" : "above the share");
    PreparedAhead ahead(entries, arguments, listing, 1, within_share ? std::uint64_t{1} << 32 : 1);
    ASSERT_TRUE(ahead.Started());
    for (int index = 0; index < 3; ++index) {
      bool faulted = false;
      ASSERT_EQ(ahead.Take(index, faulted).failure, nullptr);
      ASSERT_FALSE(faulted);
    }
    const std::size_t kept = MappedRasterBytes() - before;
    const std::uint64_t held = ahead.Budget().HeldBy(0);
    if (within_share) {
      EXPECT_GT(kept, 0u);
      EXPECT_GE(held, kept);
      ahead.Pause();
      EXPECT_EQ(MappedRasterBytes() - before, 0u);
      EXPECT_EQ(ahead.Budget().HeldBy(0), 0u);
      ahead.Resume();
    } else {
      EXPECT_EQ(kept, 0u);
      EXPECT_EQ(held, 0u);
    }
  }
  EXPECT_EQ(MappedRasterBytes(), before);  // each worker gave back what it kept as it ended
}

}  // namespace
}  // namespace bildgroesse
