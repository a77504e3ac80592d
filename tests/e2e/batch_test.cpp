/*
 * Runs the whole program on small generated JPEGs and checks what it leaves behind: console text,
 * exit code and output files. Each test fills a temporary folder of its own, passes the target
 * folder, one side and the name prefix as d:, h: or b:, and n:, and then reads the results back
 * from that folder. Pictures are judged by decoded size and frame marker, not by exact bytes, so
 * the encoder's output is not pinned here.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "support/jpeg_maker.h"

namespace bildgroesse::testing_support {
namespace {

TEST(Batch, ResizesEveryJpgInScanOrderAndReports) {
  TempDir dir;
  dir.Write("IMG_0001.jpg", MakeJpeg({.width = 400, .height = 300}));
  dir.Write("IMG_0002.JPG", MakeJpeg({.width = 300, .height = 400, .progressive = true}));
  dir.Write("IMG_0003.jpg", MakeJpeg({.width = 64, .height = 48}));
  dir.Write("notes.txt", "not a picture");
  // With h: the height is fixed and the width follows the ratio: 300 x 400 becomes 60 * 300 / 400
  // = 45 wide, and 64 x 48 is enlarged to 80 x 60. The text file must get no report line and use
  // up no number.
  const RunResult result = RunIn(dir, {"d:klein", "h:60", "n:Urlaub"});
  EXPECT_EQ(result.out,
            Banner() +
                Lines({"IMG_0001.jpg Groesse: 400 x 300 geaendert nach: 80 x 60 als Urlaub1.jpg",
                       "IMG_0002.JPG Groesse: 300 x 400 geaendert nach: 45 x 60 als Urlaub2.jpg",
                       "IMG_0003.jpg Groesse: 64 x 48 geaendert nach: 80 x 60 als Urlaub3.jpg"}) +
                Closing());
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);

  const Decoded first = DecodeJpegForTest(dir.Read("klein/Urlaub1.jpg"));
  EXPECT_EQ(first.width, 80);
  EXPECT_EQ(first.height, 60);
  EXPECT_EQ(first.components, 3);
  EXPECT_EQ(DecodeJpegForTest(dir.Read("klein/Urlaub2.jpg")).width, 45);
  // A progressive input gives a progressive output, and the baseline one after it a baseline.
  EXPECT_EQ(SofMarker(dir.Read("klein/Urlaub2.jpg")), 0xC2);
  EXPECT_EQ(SofMarker(dir.Read("klein/Urlaub3.jpg")), 0xC0);
}

TEST(Batch, TerminalGetsTheSameBytesAsAPipe) {
  TempDir dir, terminal_dir;
  dir.Write("a.jpg", MakeJpeg({.width = 30, .height = 20}));
  // The second run needs a folder of its own: with an empty d: the first run leaves M_a.jpg beside
  // its input, and a rerun there would find two pictures.
  terminal_dir.Write("a.jpg", dir.Read("a.jpg"));
  const RunResult piped = RunIn(dir, {"d:", "b:15", "n:"});
  const RunResult terminal = RunIn(terminal_dir, {"d:", "b:15", "n:"}, StdoutMode::kTerminal);
  EXPECT_EQ(
      piped.out,
      Banner() + Lines({"a.jpg Groesse: 30 x 20 geaendert nach: 15 x 10 als M_a.jpg"}) + Closing());
  EXPECT_EQ(WithoutWineCursor(terminal.out), piped.out);
  EXPECT_EQ(terminal.exit_code, 0);
}

TEST(Batch, TenthFileCarriesTheNumberTen) {
  TempDir dir;
  const std::string picture = MakeJpeg({.width = 8, .height = 8});
  // The names run from fa.jpg to fj.jpg, so the tenth picture in name order is fj.jpg.
  for (int i = 0; i < 10; ++i)
    dir.Write(std::string("f") + static_cast<char>('a' + i) + ".jpg", picture);
  const RunResult result = RunIn(dir, {"d:out", "h:4", "n:Bild"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find("fj.jpg Groesse: 8 x 8 geaendert nach: 4 x 4 als Bild10.jpg\r\n"),
            std::string::npos);
  EXPECT_TRUE(dir.Exists("out/Bild10.jpg"));
}

TEST(Batch, ZeroSideWritesAnEmptyFileAndGoesOn) {
  TempDir dir;
  // At width 10 the height is 10 * 2 / 100 = 0.2, which rounds to 0.
  dir.Write("a.jpg", MakeJpeg({.width = 100, .height = 2}));
  dir.Write("b.jpg", MakeJpeg({.width = 8, .height = 8}));
  const RunResult result = RunIn(dir, {"d:out", "b:10", "n:"});
  EXPECT_EQ(result.out, Banner() +
                            Lines({"a.jpg Groesse: 100 x 2 geaendert nach: 10 x 0 als M_a.jpg",
                                   "b.jpg Groesse: 8 x 8 geaendert nach: 10 x 10 als M_b.jpg"}) +
                            Closing());
  EXPECT_EQ(dir.Read("out/M_a.jpg"), "");
  EXPECT_EQ(DecodeJpegForTest(dir.Read("out/M_b.jpg")).width, 10);
}

TEST(Batch, SecondRunReplacesTheOutputs) {
  TempDir dir;
  dir.Write("a.jpg", MakeJpeg({.width = 40, .height = 40}));
  ASSERT_EQ(RunIn(dir, {"d:out", "h:20", "n:x"}).exit_code, 0);
  dir.Write("a.jpg", MakeJpeg({.width = 40, .height = 40, .quality = 50}));
  // The old output is made far longer than the new one, so a write that failed to truncate would
  // show in the size check below, even if the picture at the front still decoded.
  dir.Write("out/x1.jpg", std::string(100000, 'z'));
  ASSERT_EQ(RunIn(dir, {"d:out", "h:20", "n:x"}).exit_code, 0);
  EXPECT_EQ(DecodeJpegForTest(dir.Read("out/x1.jpg")).width, 20);
  EXPECT_LT(dir.Read("out/x1.jpg").size(), 100000u);
}

TEST(Batch, InputsAreNeverChanged) {
  TempDir dir;
  const std::string input = MakeJpeg({.width = 50, .height = 50});
  dir.Write("a.jpg", input);
  // The empty d: puts the output into the scanned folder itself, where it could overwrite an input
  // or be taken for one.
  ASSERT_EQ(RunIn(dir, {"d:", "h:25", "n:"}).exit_code, 0);
  EXPECT_EQ(dir.Read("a.jpg"), input);
  EXPECT_TRUE(dir.Exists("M_a.jpg"));
  EXPECT_FALSE(dir.Exists("M_M_a.jpg"));  // the run never meets its own outputs
}

}  // namespace
}  // namespace bildgroesse::testing_support
