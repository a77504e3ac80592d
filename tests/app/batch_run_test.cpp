/*
 * Checks the wording of a report line, then runs whole batches over a temporary directory and
 * compares the exact console text and the files left behind. Both runs use one worker and a
 * StringConsole that records the text and counts the waits.
 */
#include "app/batch_run.h"

#include <gtest/gtest.h>

#include "runtime/failures.h"
#include "support/batch_seams.h"
#include "support/jpeg_maker.h"
#include "support/temp_dir.h"
#include "support/tool_runner.h"

namespace bildgroesse {
namespace {

using namespace testing_support;

TEST(BatchRun, ReportLineShowsBothSizesAndTheName) {
  EXPECT_EQ(ReportLine("IMG_0001.jpg", 4000, 3000, 800, 600, "Urlaub1.jpg"),
            "IMG_0001.jpg Groesse: 4000 x 3000 geaendert nach: 800 x 600 als Urlaub1.jpg");
  // Negative sizes must appear with their sign, neither clamped nor refused.
  EXPECT_EQ(ReportLine("a.jpg", 3000, 2000, -904, -603, "x1.jpg"),
            "a.jpg Groesse: 3000 x 2000 geaendert nach: -904 x -603 als x1.jpg");
}

TEST(BatchRun, ReportsEachEntryThenClosesAndWaitsOnce) {
  TempDir dir;
  dir.Write("b.jpg", MakeJpeg({.width = 300, .height = 400}));
  dir.Write("A.jpg", MakeJpeg({.width = 400, .height = 300}));
  StringConsole console;
  // A.jpg is written second but must be counted first. Height 60 gives widths 400 * 60 / 300 = 80
  // and 300 * 60 / 400 = 45.
  RunBatch({"klein", 'h', "60", "Urlaub"}, console, FolderListing(dir.Path()), {.workers = 1});
  EXPECT_EQ(console.Text(),
            Lines({"A.jpg Groesse: 400 x 300 geaendert nach: 80 x 60 als Urlaub1.jpg",
                   "b.jpg Groesse: 300 x 400 geaendert nach: 45 x 60 als Urlaub2.jpg", "", ""}) +
                "Weiter mit <ENTER>");
  EXPECT_EQ(console.Waits(), 1);
  EXPECT_EQ(DecodeJpegForTest(dir.Read("klein/Urlaub1.jpg")).width, 80);
  EXPECT_EQ(DecodeJpegForTest(dir.Read("klein/Urlaub2.jpg")).width, 45);
}

TEST(BatchRun, FailureEndsTheRunWithoutClosingOrWait) {
  TempDir dir;
  dir.Write("a.jpg", MakeJpeg({.width = 40, .height = 30}));
  dir.Write("b.jpg", "not a picture");
  dir.Write("c.jpg", MakeJpeg({.width = 40, .height = 30}));
  StringConsole console;
  EXPECT_THROW(RunBatch({"", 'h', "15", ""}, console, FolderListing(dir.Path()), {.workers = 1}),
               EJPEG);
  EXPECT_EQ(console.Text(), Lines({"a.jpg Groesse: 40 x 30 geaendert nach: 20 x 15 als M_a.jpg"}));
  EXPECT_EQ(console.Waits(), 0);
  EXPECT_TRUE(dir.Exists("M_a.jpg"));
  EXPECT_FALSE(dir.Exists("M_b.jpg"));
  // c.jpg is a valid picture, so its missing output shows that the run ended at b.jpg instead of
  // skipping it.
  EXPECT_FALSE(dir.Exists("M_c.jpg"));
}

}  // namespace
}  // namespace bildgroesse
