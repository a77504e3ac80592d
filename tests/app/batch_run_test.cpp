#include "app/batch_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "runtime/console.h"
#include "runtime/failure_report.h"
#include "runtime/failures.h"
#include "support/jpeg_maker.h"
#include "support/redirect.h"
#include "support/temp_dir.h"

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

// The batch through the library, with one worker and with many, over the same folders: every
// output byte, every console byte and the failure that ends the run must be the same.
namespace bildgroesse {
namespace {

using namespace testing_support;

struct BatchResult {
  std::string console;  // standard output, then the failure report if the run failed
  std::map<std::string, std::string> files;  // every file of the folder afterwards, by path
  bool operator==(const BatchResult&) const = default;
};

std::map<std::string, std::string> FilesOf(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = item.path().string().substr(root.size());
    files[path] = item.is_regular_file() ? ReadFile(item.path().string()) : "<not a file>";
  }
  return files;
}

BatchResult RunBatchIn(const std::function<void(const TempDir&)>& prepare, const BatchArguments& arguments,
                       BatchOptions options, bool stdout_full = false) {
  TempDir dir;
  prepare(dir);
  const std::string console_file = dir.PathOf("../" + std::filesystem::path(dir.Path()).filename().string() + ".out");
  const int out = stdout_full ? ::open("/dev/full", O_WRONLY) : ::open(console_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  const int in = ::open("/dev/null", O_RDONLY);
  const std::string here = std::filesystem::current_path();
  BatchResult result;
  {
    Redirected out_redirect(1, out);
    Redirected in_redirect(0, in);
    console::ResetForTesting();
    std::filesystem::current_path(dir.Path());
    try {
      RunBatch(arguments, options);
    } catch (const Exception& failure) {
      ReportText report;
      PrepareReport(failure, report);
      result.console = "\n[report] " + std::string(report.View());
    }
    console::Close();
    std::filesystem::current_path(here);
  }
  ::close(out);
  ::close(in);
  if (!stdout_full) {
    result.console = ReadFile(console_file) + result.console;
    std::filesystem::remove(console_file);
  }
  result.files = FilesOf(dir.Path());
  console::ResetForTesting();
  return result;
}

// With d: and n:x, x2.jpg, the second entry's output, replaces the third entry's input before
// its turn.
void ReplacedInputFolder(const TempDir& d) {
  d.Write("a.jpg", MakeJpeg({.width = 80, .height = 60}));
  d.Write("b.jpg", MakeJpeg({.width = 200, .height = 100}));
  d.Write("x2.jpg", MakeJpeg({.width = 30, .height = 30}));
}

struct ParallelCase {
  const char* name;
  std::function<void(const TempDir&)> prepare;
  BatchArguments arguments;
  bool stdout_full = false;
};

TEST(ParallelBatch, ManyWorkersGiveTheOneWorkerResult) {
  auto photos = [](const TempDir& d) {
    d.Write("a.jpg", MakeJpeg({.width = 300, .height = 200}));
    d.Write("b.JPG", MakeJpeg({.width = 120, .height = 160, .progressive = true}));
    d.Write("c.jpg", MakeJpeg({.width = 64, .height = 64, .components = 1}));
    d.Write("d.jpg", MakeJpeg({.width = 500, .height = 80}));
    d.Write("e.jpg", MakeJpeg({.width = 33, .height = 17}));
    d.Write("f.jpg", MakeJpeg({.width = 90, .height = 90, .components = 4, .adobe_marker = true}));
  };
  const ParallelCase cases[] = {
      {"plain folder", photos, {"out", 'h', "50", "n:Bild"}},
      {"broken file in the middle",
       [&](const TempDir& d) { photos(d); d.Write("c.jpg", "not a picture"); },
       {"out", 'h', "50", "n:Bild"}},
      {"uncreatable output in the middle",
       [&](const TempDir& d) { photos(d); std::filesystem::create_directories(d.PathOf("out/Bild3.jpg")); },
       {"out", 'h', "50", "n:Bild"}},
      {"zero size", photos, {"out", 'b', "0", "n:"}},
      {"negative size", photos, {"out", 'h', "-5", "n:"}},
      {"bad size text", photos, {"out", 'h', "5x", "n:"}},
      {"input replaced by an earlier output",
       ReplacedInputFolder,
       {"", 'h', "40", "n:x"}},
      // Every entry fails for want of resources and is tried again alone, while a later entry
      // waits for the output of an earlier one.
      {"resource failure before a replaced input",
       ReplacedInputFolder,
       {"", 'h', "-5", "n:x"}},
      {"failing report line", photos, {"out", 'h', "50", "n:Bild"}, true},
      // Too wide for JPEG: the one-entry-at-a-time run has created the file before encoding.
      {"encoding fails",
       [](const TempDir& d) {
         d.Write("a.jpg", MakeJpeg({.width = 1000, .height = 1}));
         d.Write("b.jpg", MakeJpeg({.width = 20, .height = 20}));
       },
       {"out", 'b', "65501", "n:x"}},
  };
  for (const ParallelCase& c : cases) {
    SCOPED_TRACE(c.name);
    const BatchResult one = RunBatchIn(c.prepare, c.arguments, {.workers = 1}, c.stdout_full);
    const BatchResult many = RunBatchIn(c.prepare, c.arguments, {.workers = 8}, c.stdout_full);
    const BatchResult tight = RunBatchIn(c.prepare, c.arguments, {.workers = 8, .memory_budget = 1}, c.stdout_full);
    EXPECT_EQ(many.console, one.console);
    EXPECT_TRUE(many.files == one.files);
    EXPECT_EQ(tight.console, one.console);
    EXPECT_TRUE(tight.files == one.files);
  }
}

TEST(ParallelBatch, ReplacedInputIsReadAfterTheOutputThatReplacesIt) {
  const BatchResult many = RunBatchIn(ReplacedInputFolder, {"", 'h', "40", "n:x"}, {.workers = 8});
  // The third entry is b's picture resized twice: 200 x 100 to 80 x 40, then to 80 x 40 again.
  EXPECT_NE(many.console.find("x2.jpg Groesse: 80 x 40 geaendert nach: 80 x 40 als x3.jpg"), std::string::npos)
      << many.console;
}

}  // namespace
}  // namespace bildgroesse
