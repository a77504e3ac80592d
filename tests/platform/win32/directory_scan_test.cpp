#include "app/directory_scan.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_dir.h"

namespace bildgroesse {
namespace {

using testing_support::TempDir;

// The search's own order is the run's order, so only what it returns is checked here, not in
// which order: hidden, system and folder entries count, "." and ".." and other names do not.
TEST(Win32DirectoryScan, ListsEveryKindTheSearchMatches) {
  TempDir dir;
  for (const char* name : {"IMG_9.jpg", "img_0002.JPG", "notes.txt", "hidden.jpg", "system.jpg"}) {
    dir.Write(name, "");
  }
  ASSERT_TRUE(::SetFileAttributesA(dir.PathOf("hidden.jpg").c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(::SetFileAttributesA(dir.PathOf("system.jpg").c_str(), FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(::CreateDirectoryA(dir.PathOf("folder.jpg").c_str(), nullptr));
  std::vector<std::string> names = DirectoryScan(dir.Path().c_str());
  std::sort(names.begin(), names.end());
  const std::vector<std::string> expected = {"IMG_9.jpg", "folder.jpg", "hidden.jpg",
                                             "img_0002.JPG", "system.jpg"};
  EXPECT_EQ(names, expected);
}

TEST(Win32DirectoryScan, MissingFolderGivesNothing) {
  TempDir dir;
  EXPECT_TRUE(DirectoryScan(dir.PathOf("missing").c_str()).empty());
}

}  // namespace
}  // namespace bildgroesse
