// What only the Windows build can show: its command line as one text, the sharing of its files,
// its file names in the ANSI code page, and outputs byte for byte those of the Linux build. Run
// by make test-windows; the Linux build skips them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "e2e/e2e_support.h"
#include "support/jpeg_maker.h"

namespace bildgroesse::testing_support {
namespace {

#define REQUIRE_WINDOWS_BUILD() \
  if (!kWindowsBuild) GTEST_SKIP() << "needs the Windows build under Wine (make test-windows)"

// Says at the end of the run how much was compared with the Linux build, for the log.
class ComparisonTotal : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!kWindowsBuild) return;
    std::printf("Compared with the Linux build: %d runs, %d files, %d of them written by the run\n",
                compared.runs, compared.files, compared.written);
  }
};
const ::testing::Environment* const kComparisonTotal =
    ::testing::AddGlobalTestEnvironment(new ComparisonTotal);

RunResult RunWith(const TempDir& dir, RunOptions options) {
  options.directory = dir.Path();
  return RunToolInFolder(options);
}

struct CommandLineCase {
  std::string line;          // as a shortcut hands it over, the program's own name first
  std::string after_banner;  // what follows the banner
  std::string output;        // the file the run writes, or empty
};

// The launcher gives the tool exactly these bytes; the tool splits them by its own rule.
TEST(Win32CommandLine, RawCommandLinesAreSplitByTheOneTextRule) {
  REQUIRE_WINDOWS_BUILD();
  const std::string count = Lines({"", "Falsche Parameteranzahl!", "Weiter mit <ENTER>"});
  auto ran = [](const std::string& name) {
    return Lines({"a.jpg Groesse: 40 x 30 geaendert nach: 20 x 15 als " + name}) + Closing();
  };
  const CommandLineCase cases[] = {
      {"bildgroesse.exe d:out h:15 n:x", ran("x1.jpg"), "out/x1.jpg"},
      // Pairs of quotes between the arguments are no arguments.
      {"bildgroesse.exe \"\" d:out \"\" h:15 \"\"\"\" n:x \"\"", ran("x1.jpg"), "out/x1.jpg"},
      // Quoted stretches keep their blanks and join what touches them.
      {"\"C:\\Program Files\\bildgroesse.exe\" \"d:mein ordner\" h:15 \"n:x y\"", ran("x y1.jpg"),
       "mein ordner/x y1.jpg"},
      {"bildgroesse.exe d:o\"u\"t h:\"\"15 n:x", ran("x1.jpg"), "out/x1.jpg"},
      // Every byte from 1 to 32 separates.
      {"bildgroesse.exe\td:out\x01h:15\x1Fn:x\r\n", ran("x1.jpg"), "out/x1.jpg"},
      // A quote left open at the very end makes an empty item, which ends the list.
      {"bildgroesse.exe d:out h:15 n:x \"", ran("x1.jpg"), "out/x1.jpg"},
      {"bildgroesse.exe d:out \" h:15 n:x", count, ""},
      // No escape character: the backslash stays and the quote opens a stretch.
      {"bildgroesse.exe d:out\\\" h:15 n:x", count, ""},
      {"bildgroesse.exe d:out h:15", count, ""},
  };
  for (const CommandLineCase& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    dir.Write("a.jpg", MakeJpeg({.width = 40, .height = 30}));
    RunOptions options;
    options.command_line = c.line;
    const RunResult result = RunWith(dir, options);
    EXPECT_EQ(result.out, Banner() + c.after_banner);
    EXPECT_EQ(result.exit_code, 0);
    if (!c.output.empty()) {
      EXPECT_TRUE(dir.Exists(c.output));
    }
  }
}

// The load lets others read the file meanwhile but not write it; the save shares it with no one.
TEST(Win32Sharing, FilesHeldOpenElsewhereFailAsTheirOpenSays) {
  REQUIRE_WINDOWS_BUILD();
  const std::string line = "a.jpg Groesse: 40 x 30 geaendert nach: 20 x 15 als x1.jpg";
  TempDir dir;
  dir.Write("a.jpg", MakeJpeg({.width = 40, .height = 30}));
  RunOptions options;
  options.arguments = {"d:out", "h:15", "n:x"};

  options.held_for_reading = {dir.PathOf("a.jpg")};
  RunResult result = RunWith(dir, options);
  EXPECT_EQ(result.out, Banner() + Lines({line}) + Closing()) << "a reader does not stop the load";
  EXPECT_EQ(result.exit_code, 0);

  options.held_for_reading = {dir.PathOf("out/x1.jpg")};
  result = RunWith(dir, options);
  EXPECT_EQ(MaskPosition(result.out),
            Banner() + Report("EFCreateError", "Datei out\\x1.jpg kann nicht erstellt werden."));
  EXPECT_EQ(result.exit_code, 1);

  options.held_for_reading = {};
  options.held_for_writing = {dir.PathOf("a.jpg")};
  result = RunWith(dir, options);
  EXPECT_EQ(MaskPosition(result.out),
            Banner() + Report("EFOpenError", "Datei a.jpg kann nicht geöffnet werden."));
  EXPECT_EQ(result.exit_code, 1);
}

// The names come from the search in the ANSI code page and go back to the system unchanged;
// Wine shows the Linux file system's UTF-8 names in code page 1252.
TEST(Win32Texts, FileNamesPassInTheAnsiCodePage) {
  REQUIRE_WINDOWS_BUILD();
  TempDir dir;
  dir.Write("B\xC3\xBCro.jpg", MakeJpeg({.width = 40, .height = 30}));
  const RunResult result = RunIn(dir, {"d:out", "h:15", "n:"});
  EXPECT_EQ(result.out,
            Banner() +
                Lines({"B\xFCro.jpg Groesse: 40 x 30 geaendert nach: 20 x 15 als M_B\xFCro.jpg"}) +
                Closing());
  EXPECT_TRUE(dir.Exists("out/M_B\xC3\xBCro.jpg"));
}

// The Linux build is the reference: the same inputs give the same bytes.
TEST(Win32Outputs, AreByteIdenticalToTheLinuxBuilds) {
  REQUIRE_WINDOWS_BUILD();
  TempDir windows_dir, linux_dir;
  std::vector<std::string> names;
  for (const auto& sample : std::filesystem::directory_iterator(BG_SAMPLES)) {
    if (sample.path().extension() != ".jpg") continue;
    names.push_back(sample.path().filename().string());
    windows_dir.Write(names.back(), ReadFile(sample.path().string()));
  }
  const std::pair<const char*, JpegRequest> made[] = {
      {"gray.jpg", {.width = 61, .height = 37, .components = 1}},
      {"progressive.jpg", {.width = 97, .height = 55, .progressive = true}},
      {"cmyk.jpg", {.width = 33, .height = 45, .components = 4}},
      {"wide.jpg", {.width = 1001, .height = 7}},
  };
  for (const auto& [name, request] : made) {
    names.push_back(name);
    windows_dir.Write(name, MakeJpeg(request));
  }
  for (const std::string& name : names) linux_dir.Write(name, windows_dir.Read(name));
  const std::vector<std::string> runs[] = {
      {"d:out", "h:37", "n:"},
      {"d:out", "b:500", "n:"},
      {"d:klein", "h:240", "n:Urlaub"},  // what make demo runs
  };
  for (const std::vector<std::string>& arguments : runs) {
    SCOPED_TRACE(arguments[1] + " " + arguments[2]);
    const RunResult windows = RunIn(windows_dir, arguments);
    RunOptions options;
    options.arguments = arguments;
    options.directory = linux_dir.Path();
    const RunResult linux = RunLinuxTool(options);
    EXPECT_EQ(windows.exit_code, 0);
    EXPECT_EQ(windows.out, linux.out);
    const std::string folder = arguments[0].substr(2);
    const auto windows_outputs = FilesBelow(windows_dir.PathOf(folder));
    EXPECT_EQ(windows_outputs.size(), names.size());
    ExpectSameAsLinuxBuild(windows_outputs, FilesBelow(linux_dir.PathOf(folder)));
  }
}

}  // namespace
}  // namespace bildgroesse::testing_support
