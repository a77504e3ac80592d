/*
 * Runs the built tool with unusual command lines and checks its console text, its exit code and
 * what it leaves in the folder. Runs go through RunIn or RunToolInFolder, which for the Windows
 * build also repeat them with the Linux one and compare the files. A rejected command line still
 * exits with 0.
 */
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "support/jpeg_maker.h"

namespace bildgroesse::testing_support {
namespace {

struct ArgumentCase {
  std::vector<std::string> arguments;
  std::string after_banner;
};

// Unlike in Closing(), the prompt here is followed by a line end.
const std::string kCountMessage = Lines({"", "Falsche Parameteranzahl!", "Weiter mit <ENTER>"});

TEST(Arguments, RejectedCommandLinesGetOneMessageAndEndNormally) {
  const ArgumentCase cases[] = {
      {{}, kCountMessage},
      {{"d:klein", "h:600"}, kCountMessage},
      {{"d:klein", "h:600", "n:x", "extra"}, kCountMessage},
      {{"h:600", "d:klein", "n:x"}, Lines({"Fehlendes Zielverzeichnis [d:]"})},
      {{"D:klein", "h:600", "n:x"}, Lines({"Fehlendes Zielverzeichnis [d:]"})},
      {{"x", "y", "z"}, Lines({"Fehlendes Zielverzeichnis [d:]"})},  // only the first check
      {{"d:klein", "H:600", "n:x"}, Lines({"Fehlende Groessenangabe [h:] oder [b:]"})},
      {{"d:klein", "b:600", "N:x"}, Lines({"Fehlender Zielname [n:]"})},
      {{"d:klein", "h:600", ""}, kCountMessage},  // an empty argument is not counted
  };
  // One folder serves all cases; its picture gives a wrongly started batch something to resize.
  TempDir dir;
  dir.Write("a.jpg", MakeJpeg({}));
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const RunResult result = RunIn(dir, c.arguments);
    EXPECT_EQ(result.out, Banner() + c.after_banner);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
  }
  EXPECT_FALSE(dir.Exists("klein"));  // no batch ran
}

TEST(Arguments, EmptyArgumentsAreDroppedBeforeCounting) {
  TempDir dir;
  // Dropping the three empty arguments leaves exactly the three the tool expects.
  const RunResult result = RunIn(dir, {"", "d:out", "", "h:abc", "n:x", ""});
  EXPECT_EQ(result.out, Banner() + Closing());  // no file: the bad size is never read
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(dir.Exists("out"));  // the target folder is made even without files
}

TEST(Arguments, OnlyTheTagIsTested) {
  TempDir dir;
  dir.Write("Foto.JPG", MakeJpeg({.width = 40, .height = 20}));
  // "d" alone: the working directory; "h=" instead of "h:"; "n" alone: the "M_" names.
  const RunResult result = RunIn(dir, {"d", "h=10", "n"});
  EXPECT_EQ(result.out,
            Banner() + Lines({"Foto.JPG Groesse: 40 x 20 geaendert nach: 20 x 10 als M_Foto.JPG"}) +
                Closing());
  EXPECT_EQ(DecodeJpegForTest(dir.Read("M_Foto.JPG")).width, 20);
}

TEST(Arguments, EmptyInputNeverBlocksTheWait) {
  TempDir dir;
  RunOptions options;
  options.directory = dir.Path();
  // With no arguments set, the run ends in the count message and its prompt, here with standard
  // input already at its end.
  options.stdin_mode = StdinMode::kText;
  options.stdin_text = "";
  EXPECT_EQ(RunToolInFolder(options).exit_code, 0);
  // A lone line end is the ENTER the prompt asks for.
  options.stdin_text = "\r\n";
  EXPECT_EQ(RunToolInFolder(options).exit_code, 0);
}

}  // namespace
}  // namespace bildgroesse::testing_support
