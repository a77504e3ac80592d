/*
 * Checks which file names count as JPEGs and in what order names are sorted, using plain strings
 * and no file system.
 */
#include "platform/jpg_names.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace bildgroesse::platform {
namespace {

TEST(MatchesJpgPattern, MatchesJpgInAnyCase) {
  EXPECT_TRUE(MatchesJpgPattern("a.jpg"));
  EXPECT_TRUE(MatchesJpgPattern("A.JPG"));
  EXPECT_TRUE(MatchesJpgPattern("b.JpG"));
  EXPECT_TRUE(MatchesJpgPattern(".jpg"));
  EXPECT_FALSE(MatchesJpgPattern("a.jpeg"));
  EXPECT_FALSE(MatchesJpgPattern("a.jpg.txt"));
  EXPECT_FALSE(MatchesJpgPattern("jpg"));
  EXPECT_FALSE(MatchesJpgPattern("a_jpg"));
}

TEST(ScanOrderLess, OrdersByUpperCasedBytesThenRawBytes) {
  std::vector<std::string> names = {"IMG_9.jpg", "IMG_10.jpg", "img_0002.JPG", "IMG_0001.jpg",
                                    "b.jpg",     "B.jpg",      ".hidden.jpg",  "_x.jpg",
                                    "\xFC.jpg",  "Z.jpg"};
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return ScanOrderLess(a, b); });
  // "B.jpg" and "b.jpg" are equal once upper-cased, so the raw bytes decide and 0x42 goes before
  // 0x62. "_" (0x5F) follows "Z" (0x5A), and 0xFC comes last only if bytes compare as unsigned.
  const std::vector<std::string> expected = {
      ".hidden.jpg", "B.jpg",     "b.jpg", "IMG_0001.jpg", "img_0002.JPG",
      "IMG_10.jpg",  "IMG_9.jpg", "Z.jpg", "_x.jpg",       "\xFC.jpg"};
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace bildgroesse::platform
