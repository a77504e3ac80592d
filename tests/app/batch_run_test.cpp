#include "app/batch_run.h"

#include <gtest/gtest.h>

namespace bildgroesse {
namespace {

TEST(BatchRun, NamesOutputsByCounterOrPrefix) {
  EXPECT_EQ(OutputName("Urlaub", 1, "IMG_0001.jpg"), "Urlaub1.jpg");
  EXPECT_EQ(OutputName("Urlaub", 10, "IMG_0010.jpg"), "Urlaub10.jpg");
  EXPECT_EQ(OutputName("", 3, "Foto.JPG"), "M_Foto.JPG");
}

TEST(BatchRun, JoinsTargetDirWithOneSeparator) {
  EXPECT_EQ(OutputPath("klein", "Urlaub1.jpg"), "klein/Urlaub1.jpg");
  EXPECT_EQ(OutputPath("klein/", "Urlaub1.jpg"), "klein//Urlaub1.jpg");
  EXPECT_EQ(OutputPath("", "Urlaub1.jpg"), "Urlaub1.jpg");
}

TEST(BatchRun, CutsValuesFromTheThirdCharacter) {
  EXPECT_EQ(ArgumentValue("d:klein"), "klein");
  EXPECT_EQ(ArgumentValue("h=600"), "600");
  EXPECT_EQ(ArgumentValue("n:"), "");
  EXPECT_EQ(ArgumentValue("n"), "");
}

TEST(BatchRun, ReportLineShowsBothSizesAndTheName) {
  EXPECT_EQ(ReportLine("IMG_0001.jpg", 4000, 3000, 800, 600, "Urlaub1.jpg"),
            "IMG_0001.jpg Groesse: 4000 x 3000 geaendert nach: 800 x 600 als Urlaub1.jpg");
  EXPECT_EQ(ReportLine("a.jpg", 3000, 2000, -904, -603, "x1.jpg"),
            "a.jpg Groesse: 3000 x 2000 geaendert nach: -904 x -603 als x1.jpg");
}

}  // namespace
}  // namespace bildgroesse
