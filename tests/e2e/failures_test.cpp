#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "e2e/e2e_support.h"
#include "support/jpeg_maker.h"

namespace bildgroesse::testing_support {
namespace {

const std::string kFixtures = BG_FIXTURES;

struct FailureCase {
  const char* name;
  std::function<void(const TempDir&)> prepare;  // writes the inputs
  std::vector<std::string> arguments;
  std::string class_name;
  std::string message;  // with the added period
};

// Every cause that can be provoked from outside ends with the report after the lines of the
// files before it, and exit code 1.
TEST(Failures, EachCauseIsReportedWithItsClassAndText) {
  const std::string good = MakeJpeg({.width = 20, .height = 10});
  const FailureCase cases[] = {
      {"size text no number", [&](const TempDir& d) { d.Write("a.jpg", good); },
       {"d:", "h:600px", "n:"}, "EConvertError", "'600px' ist kein gültiger Integerwert."},
      {"size text empty", [&](const TempDir& d) { d.Write("a.jpg", good); },
       {"d:", "h:", "n:"}, "EConvertError", "'' ist kein gültiger Integerwert."},
      {"unopenable file", [](const TempDir& d) { ::symlink("gone", d.PathOf("a.jpg").c_str()); },
       {"d:", "h:5", "n:"}, "EFOpenError", "Datei a.jpg kann nicht geöffnet werden."},
      {"folder named .jpg", [](const TempDir& d) { ::mkdir(d.PathOf("a.jpg").c_str(), 0777); },
       {"d:", "h:5", "n:"}, "EFOpenError", "Datei a.jpg kann nicht geöffnet werden."},
      {"output cannot be created", [&](const TempDir& d) { d.Write("a.jpg", good); },
       {"d:no/such", "h:5", "n:x"}, "EFCreateError", "Datei no/such/x1.jpg kann nicht erstellt werden."},
      {"0-byte file", [](const TempDir& d) { d.Write("a.jpg", ""); },
       {"d:", "h:5", "n:"}, "EInvalidOp", "Ungültige Gleitkommaoperation."},
      {"not a JPEG", [](const TempDir& d) { d.Write("a.jpg", ReadFile(kFixtures + "/not_jpeg_png.jpg")); },
       {"d:", "h:5", "n:"}, "EJPEG", "JPEG-Fehler #53."},
      {"cut before the scan", [](const TempDir& d) { d.Write("a.jpg", ReadFile(kFixtures + "/trunc_before_sos.jpg")); },
       {"d:", "h:5", "n:"}, "EJPEG", "JPEG-Fehler #51."},
      {"body fails to decode", [](const TempDir& d) { d.Write("a.jpg", ReadFile(kFixtures + "/corrupt_decode_fatal.jpg")); },
       {"d:", "h:5", "n:x"}, "EJPEG", "JPEG-Fehler #50."},
      {"negative size", [&](const TempDir& d) { d.Write("a.jpg", good); },
       {"d:", "h:-5", "n:x"}, "EOutOfResources", "Systemressourcen erschöpft."},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir);
    const RunResult result = RunIn(dir, c.arguments);
    EXPECT_EQ(MaskPosition(result.out), Banner() + Report(c.class_name, c.message));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 1);
  }
}

TEST(Failures, EarlierOutputsStayWhenALaterFileFails) {
  TempDir dir;
  dir.Write("a.jpg", MakeJpeg({.width = 20, .height = 20}));
  dir.Write("b.jpg", MakeJpeg({.width = 20, .height = 20}));
  dir.Write("c.jpg", "broken");
  dir.Write("d.jpg", MakeJpeg({.width = 20, .height = 20}));
  const RunResult result = RunIn(dir, {"d:out", "h:10", "n:x"}, StdoutMode::kFile);
  // Redirected: the normal lines first, then the report; standard error stays empty.
  EXPECT_EQ(MaskPosition(result.out),
            Banner() +
                Lines({"a.jpg Groesse: 20 x 20 geaendert nach: 10 x 10 als x1.jpg",
                       "b.jpg Groesse: 20 x 20 geaendert nach: 10 x 10 als x2.jpg"}) +
                Report("EJPEG", "JPEG-Fehler #53."));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(dir.Exists("out/x1.jpg"));
  EXPECT_TRUE(dir.Exists("out/x2.jpg"));
  EXPECT_FALSE(dir.Exists("out/x3.jpg"));
  EXPECT_FALSE(dir.Exists("out/x4.jpg"));
}

TEST(Failures, FullDiskDuringTheSave) {
  TempDir dir;
  dir.Write("a.jpg", MakeJpeg({.width = 200, .height = 200}));
  ::mkdir(dir.PathOf("out").c_str(), 0777);
  ASSERT_EQ(::symlink("/dev/full", dir.PathOf("out/x1.jpg").c_str()), 0);
  const RunResult result = RunIn(dir, {"d:out", "h:100", "n:x"});
  EXPECT_EQ(MaskPosition(result.out), Banner() + Report("EWriteError", "Stream-Schreibfehler."));
  EXPECT_EQ(result.exit_code, 1);
}

TEST(Failures, ClosedStandardOutputStopsBeforeTheBatch) {
  TempDir dir;
  dir.Write("a.jpg", MakeJpeg({}));
  const RunResult result = RunIn(dir, {"d:out", "h:8", "n:x"}, StdoutMode::kClosed);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(dir.Exists("out"));
}

TEST(Failures, FullOrVanishedStandardOutputEndsWithExitCodeOne) {
  for (const StdoutMode mode : {StdoutMode::kDevFull, StdoutMode::kPipeReaderGone}) {
    SCOPED_TRACE(mode == StdoutMode::kDevFull ? "/dev/full" : "reader gone");
    TempDir dir;
    dir.Write("a.jpg", MakeJpeg({}));
    const RunResult result = RunIn(dir, {"d:out", "h:8", "n:x"}, mode);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "");
    // The first report line fills the 128-byte buffer: its write fails after the file's save.
    EXPECT_TRUE(dir.Exists("out/x1.jpg"));
  }
}

TEST(Failures, ClosedStandardInputFailsTheWait) {
  TempDir dir;
  const RunResult result = RunIn(dir, {"d:out", "h:8", "n:x"}, StdoutMode::kPipe, StdinMode::kClosed);
  EXPECT_EQ(MaskPosition(result.out), Banner() + Closing() + Report("EInOutError", "E/A-Fehler 104."));
  EXPECT_EQ(result.exit_code, 1);
}

TEST(Failures, ProcessorFaultsAreReported) {
  struct FaultCase {
    const char* fault;
    std::string pattern;  // of the whole output
  };
  const std::string head = "buffered text\r\nException ";
  const FaultCase cases[] = {
      {"read", head + "EAccessViolation in Modul fault_probe bei [0-9A-F]{8}\\.\r\n"
                      "Zugriffsverletzung bei Adresse [0-9A-F]{16} in Modul 'fault_probe'\\. "
                      "Lesen von Adresse 0000000000000010\\.\r\n\r\n"},
      {"write", head + "EAccessViolation in Modul fault_probe bei [0-9A-F]{8}\\.\r\n"
                       "Zugriffsverletzung bei Adresse [0-9A-F]{16} in Modul 'fault_probe'\\. "
                       "Schreiben von Adresse 0000000000000010\\.\r\n\r\n"},
      {"intdiv", head + "EDivByZero in Modul fault_probe bei [0-9A-F]{8}\\.\r\nDivision durch Null\\.\r\n\r\n"},
      {"floatdiv", head + "EZeroDivide in Modul fault_probe bei [0-9A-F]{8}\\.\r\n"
                          "Gleitkommadivision durch Null\\.\r\n\r\n"},
      {"stack", head + "EStackOverflow in Modul fault_probe bei [0-9A-F]{8}\\.\r\nStack-Überlauf\\.\r\n\r\n"},
      {"trap", head + "EExternalException in Modul fault_probe bei [0-9A-F]{8}\\.\r\n"
                      "Externe Exception 4\\.\r\n\r\n"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.fault);
    RunOptions options;
    options.arguments = {c.fault};
    const RunResult result = RunTool(BG_FAULT_PROBE, options);
    EXPECT_TRUE(std::regex_match(result.out, std::regex(c.pattern))) << result.out;
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
}  // namespace bildgroesse::testing_support
