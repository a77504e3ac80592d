/*
 * Checks the directory scan against a real temporary folder: which entries it lists, in what
 * order, and that a folder it cannot read gives an empty list instead of a failure.
 */
#include "app/directory_scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace bildgroesse {
namespace {

using testing_support::TempDir;

// readdir's order is the file system's; the scan puts the names into the original one.
TEST(PosixDirectoryScan, ListsEveryKindInUpperCasedByteOrder) {
  TempDir dir;
  for (const char* name : {"IMG_9.jpg", "IMG_10.jpg", "img_0002.JPG", "IMG_0001.jpg", "b.jpg",
                           "B.jpg", ".hidden.jpg", "notes.txt", "_x.jpg"}) {
    dir.Write(name, "");
  }
  ::mkdir(dir.PathOf("folder.jpg").c_str(), 0777);
  // The link's target does not exist, so the name must be listed without the link being followed.
  ASSERT_EQ(::symlink("nowhere", dir.PathOf("link.jpg").c_str()), 0);
  // "notes.txt" is left out by its ending, while the folder and the link are kept.
  const std::vector<std::string> expected = {
      ".hidden.jpg",  "B.jpg",      "b.jpg",     "folder.jpg", "IMG_0001.jpg",
      "img_0002.JPG", "IMG_10.jpg", "IMG_9.jpg", "link.jpg",   "_x.jpg"};
  EXPECT_EQ(DirectoryScan(dir.Path().c_str()), expected);
}

TEST(PosixDirectoryScan, UnreadableDirectoryGivesNothing) {
  EXPECT_TRUE(DirectoryScan("/nonexistent/folder").empty());
}

}  // namespace
}  // namespace bildgroesse
