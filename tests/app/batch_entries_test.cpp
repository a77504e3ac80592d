#include "app/batch_entries.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"
#include "support/batch_seams.h"
#include "support/temp_dir.h"

namespace bildgroesse {
namespace {

using namespace testing_support;

TEST(BatchEntries, NamesOutputsByCounterOrPrefix) {
  EXPECT_EQ(OutputName("Urlaub", 1, "IMG_0001.jpg"), "Urlaub1.jpg");
  EXPECT_EQ(OutputName("Urlaub", 10, "IMG_0010.jpg"), "Urlaub10.jpg");
  EXPECT_EQ(OutputName("", 3, "Foto.JPG"), "M_Foto.JPG");
}

TEST(BatchEntries, JoinsTargetDirWithOneSeparator) {
  const std::string separator(1, platform::PathSeparator());
  EXPECT_EQ(OutputPath("klein", "Urlaub1.jpg"), "klein" + separator + "Urlaub1.jpg");
  EXPECT_EQ(OutputPath("klein" + separator, "Urlaub1.jpg"),
            "klein" + separator + separator + "Urlaub1.jpg");
  EXPECT_EQ(OutputPath("", "Urlaub1.jpg"), "Urlaub1.jpg");
}

// A listing in an order of its own, which no sort gives.
class FixedListing : public RunFolder {
 public:
  std::vector<std::string> Entries() const override { return {"b.jpg", "c.jpg", "a.jpg"}; }
  std::string PathOf(std::string_view path) const override { return std::string(path); }
};

TEST(BatchEntries, CountsInScanOrder) {
  const std::vector<BatchEntry> entries = ListEntries(FixedListing(), "out", "x");
  ASSERT_EQ(entries.size(), 3u);
  const char* const found[] = {"b.jpg", "c.jpg", "a.jpg"};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    std::string name = "x";  // appended: GCC 12 warns wrongly about "x" + a temporary here
    name += std::to_string(k + 1);
    name += ".jpg";
    EXPECT_EQ(entries[k].FoundName, found[k]);
    EXPECT_EQ(entries[k].OutputName, name);
    EXPECT_EQ(entries[k].OutputPath, OutputPath("out", name));
  }
}

TEST(BatchEntries, AnInputWaitsForTheLastEarlierOutputThatReplacesIt) {
  TempDir dir;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "x1.jpg", "x3.jpg"}) dir.Write(name, "");
  std::filesystem::create_directory(dir.PathOf("d.jpg"));
  const FolderListing listing(dir.Path());
  // With an empty TargetDir and n:x, entries 1 to 6 write x1.jpg to x6.jpg: the outputs of a
  // and c are the inputs of entries 5 and 6, and d.jpg, no regular file, waits for c.
  const std::vector<BatchEntry> entries = ListEntries(listing, "", "x");
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(InputWaits(entries, listing),
            (std::vector<int>{kNoEntry, kNoEntry, kNoEntry, 2, 0, 2}));
}

}  // namespace
}  // namespace bildgroesse
