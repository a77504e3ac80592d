/*
 * Checks that a value is what follows an argument's first two characters, empty when nothing does.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace bildgroesse {
namespace {

TEST(CommandLine, CutsValuesFromTheThirdCharacter) {
  EXPECT_EQ(ArgumentValue("d:klein"), "klein");
  EXPECT_EQ(ArgumentValue("h=600"), "600");
  EXPECT_EQ(ArgumentValue("n:"), "");
  EXPECT_EQ(ArgumentValue("n"), "");
}

}  // namespace
}  // namespace bildgroesse
