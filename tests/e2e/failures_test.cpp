#include <fcntl.h>
#include <jerror.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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
  // Cut inside its EXIF segment, before the frame header, as a copy that broke off early.
  const std::string with_exif =
      MakeJpeg({.markers = {{0xE1, "Exif" + std::string(2, '\0') + std::string(200, 'x')}}});
  const std::string cut_in_exif = CutAt(with_exif, ParseSegments(with_exif)[2].offset + 100);
  // clang-format off
  const FailureCase cases[] = {
      {"size text no number", [&](const TempDir& d) { d.Write("a.jpg", good); },
       {"d:", "h:600px", "n:"}, "EConvertError", "'600px' ist kein gültiger Integerwert."},
      {"size text empty", [&](const TempDir& d) { d.Write("a.jpg", good); },
       {"d:", "h:", "n:"}, "EConvertError", "'' ist kein gültiger Integerwert."},
      {"unopenable file", [](const TempDir& d) { ASSERT_EQ(::symlink("gone", d.PathOf("a.jpg").c_str()), 0); },
       {"d:", "h:5", "n:"}, "EFOpenError", "Datei a.jpg kann nicht geöffnet werden."},
      {"folder named .jpg", [](const TempDir& d) { ::mkdir(d.PathOf("a.jpg").c_str(), 0777); },
       {"d:", "h:5", "n:"}, "EFOpenError", "Datei a.jpg kann nicht geöffnet werden."},
      {"output cannot be created", [&](const TempDir& d) { d.Write("a.jpg", good); },
       {"d:no/such", "h:5", "n:x"}, "EFCreateError", "Datei no/such" + Separator() + "x1.jpg kann nicht erstellt werden."},
      {"0-byte file", [](const TempDir& d) { d.Write("a.jpg", ""); },
       {"d:", "h:5", "n:"}, "EInvalidOp", "Ungültige Gleitkommaoperation."},
      {"a PNG named .jpg", [](const TempDir& d) { d.Write("a.jpg", PngStart()); },
       {"d:", "h:5", "n:"}, "EJPEG", JpegFailureText(JERR_NO_SOI) + "."},
      {"cut before the frame", [&](const TempDir& d) { d.Write("a.jpg", cut_in_exif); },
       {"d:", "h:5", "n:"}, "EJPEG", JpegFailureText(JERR_NO_IMAGE) + "."},
      {"body fails to decode", [](const TempDir& d) { d.Write("a.jpg", ReadFile(kFixtures + "/corrupt_decode_fatal.jpg")); },
       {"d:", "h:5", "n:x"}, "EJPEG", JpegFailureText(JERR_NO_HUFF_TABLE) + "."},
      {"negative size", [&](const TempDir& d) { d.Write("a.jpg", good); },
       {"d:", "h:-5", "n:x"}, "EOutOfResources", "Systemressourcen erschöpft."},
  };
  // clang-format on
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Wine's directory search leaves a dangling link out; a file that another process holds
    // open is the Windows build's unopenable file (Win32Sharing).
    if (kWindowsBuild && std::string_view(c.name) == "unopenable file") continue;
    TempDir dir;
    c.prepare(dir);
    const RunResult result = RunIn(dir, c.arguments);
    EXPECT_EQ(MaskPosition(result.out), Banner() + Report(c.class_name, c.message));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 1);
  }
}

// Target sizes whose raster passes 2^31 - 1 bytes only once a side times 4 bytes is formed
// without wrapping 32 bits: both tags, pictures 1 and 65500 pixels wide.
TEST(Failures, TargetRasterAboveTwoGigabytesIsOutOfResources) {
  struct SizeCase {
    int width, height;
    const char* size;
  };
  const SizeCase cases[] = {
      {1, 2, "h:2147483647"},
      {1, 1, "b:1073741824"},
      {4, 1, "h:268435456"},
      {65500, 1, "b:1073741825"},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.size);
    TempDir dir;
    dir.Write("a.jpg", MakeJpeg({.width = c.width, .height = c.height}));
    const RunResult result = RunIn(dir, {"d:ziel", c.size, "n:bild"});
    EXPECT_EQ(MaskPosition(result.out),
              Banner() + Report("EOutOfResources", "Systemressourcen erschöpft."));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 1);
  }
}

// Faults and exceptions of any kind raised inside a run (the planted ones of the fault tool, in
// the header parse of the third picture) give the report after the lines before it, with exit
// code 1, on one worker and on several.
TEST(Failures, AnyFaultOrExceptionInsideARunIsReported) {
  struct PlantedCase {
    int width;
    std::string report;  // a pattern of the report's two lines
  };
  const std::string address = kWindowsBuild ? "[0-9A-F]{8}" : "[0-9A-F]{16}";
  const std::string low_address = kWindowsBuild ? "00000010" : "0000000000000010";
  const std::string module = kWindowsBuild ? "fault_tool\\.exe" : "fault_tool";
  const std::string in_module = " in Modul " + module + " bei [0-9A-F]{8}\\.\r\n";
  // An illegal instruction is signal 4 on Linux, the status C000001D on Windows.
  const std::string trap_code = kWindowsBuild ? "C000001D" : "4";
  const PlantedCase cases[] = {
      {666, "EDivByZero" + in_module + "Division durch Null"},
      {667, "EAccessViolation" + in_module + "Zugriffsverletzung bei Adresse " + address +
                " in Modul '" + module + "'\\. Lesen von Adresse " + low_address},
      {668, "EExternalException" + in_module + "Externe Exception " + trap_code},
      {669, "EOutOfMemory" + in_module + "Zu wenig Arbeitsspeicher"},
      {670, "EExternalException" + in_module + "Externe Exception E06D7363"},
      {671, "EExternalException" + in_module + "Externe Exception E06D7363"},
  };
  const std::string before =
      Banner() + Lines({"a.jpg Groesse: 20 x 10 geaendert nach: 16 x 8 als x1.jpg",
                        "b.jpg Groesse: 20 x 10 geaendert nach: 16 x 8 als x2.jpg"});
  // The Linux build can be held to one processor; the Windows build runs on all of them.
  const std::vector<int> processors = kWindowsBuild ? std::vector<int>{0} : std::vector<int>{1, 0};
  for (const PlantedCase& c : cases) {
    for (const int processor_count : processors) {
      SCOPED_TRACE(testing::Message() << c.width << " wide, processors " << processor_count);
      TempDir dir;
      dir.Write("a.jpg", MakeJpeg({.width = 20, .height = 10}));
      dir.Write("b.jpg", MakeJpeg({.width = 20, .height = 10}));
      dir.Write("c.jpg", MakeJpeg({.width = c.width, .height = 10}));
      dir.Write("d.jpg", MakeJpeg({.width = 20, .height = 10}));
      RunOptions options;
      options.arguments = {"d:out", "h:8", "n:x"};
      options.directory = dir.Path();
      options.processors = processor_count;
      const RunResult result = RunTool(kFaultTool, options);
      EXPECT_EQ(result.out.substr(0, before.size()), before);
      EXPECT_TRUE(std::regex_match(result.out.substr(before.size()),
                                   std::regex("Exception " + c.report + "\\.\r\n\r\n")))
          << result.out;
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_FALSE(dir.Exists("out/x3.jpg"));
    }
  }
}

// A fault inside the allocator, its lock held for good, on the first entry: with several workers
// the thread that owns the console waits for that entry and must report the fault without
// allocating anything first, or it waits for the lock for ever, until the tool runner kills the
// run (exit code 137). The long name keeps its path out of a string's own small buffer.
TEST(Failures, FaultInsideTheAllocatorIsReportedWithoutAllocating) {
  const std::string module = kWindowsBuild ? "fault_tool\\.exe" : "fault_tool";
  const std::regex report("Exception EDivByZero in Modul " + module +
                          " bei [0-9A-F]{8}\\.\r\nDivision durch Null\\.\r\n\r\n");
  const std::vector<int> processors = kWindowsBuild ? std::vector<int>{0} : std::vector<int>{1, 0};
  for (const int processor_count : processors) {
    SCOPED_TRACE(testing::Message() << "processors " << processor_count);
    TempDir dir;
    dir.Write("a_photo_with_a_long_name.jpg", MakeJpeg({.width = 672, .height = 10}));
    for (const char* name : {"b.jpg", "c.jpg", "d.jpg", "e.jpg"}) {
      dir.Write(name, MakeJpeg({.width = 20, .height = 10}));
    }
    RunOptions options;
    options.arguments = {"d:out", "h:8", "n:x"};
    options.directory = dir.Path();
    options.processors = processor_count;
    const RunResult result = RunTool(kFaultTool, options);
    EXPECT_EQ(result.out.substr(0, Banner().size()), Banner());
    const std::string after = result.out.substr(std::min(result.out.size(), Banner().size()));
    EXPECT_TRUE(std::regex_match(after, report)) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_FALSE(dir.Exists("out/x1.jpg"));
  }
}

// Kills the program `pid` once the inotify descriptor `reads` has an event, and returns then or
// once the program has ended (and perhaps been reaped by the runner); the event stays queued.
void StopAtFirstRead(int reads, pid_t pid) {
  for (;;) {
    pollfd event{reads, POLLIN, 0};
    if (::poll(&event, 1, 10) == 1) {
      ::kill(pid, SIGKILL);
      return;
    }
    siginfo_t ended{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        ended.si_pid == pid) {
      return;
    }
  }
}

// A file of 2^31 bytes or more fails by the size rule before a byte of it is read: a sparse file
// that starts with a good picture, which a load that read the file would decode. 2^32 bytes and
// more would wrap a 32-bit size to what is left over, here the picture's own size. On Linux a
// watch on the file sees any read, and a run that reads is stopped at once; Wine reads the
// start of every file it opens, so under it only the outcome tells.
TEST(Failures, FileOfTwoGigabytesOrMoreFailsBeforeAnythingIsRead) {
  const std::string picture = MakeJpeg({.width = 20, .height = 10});
  const std::vector<int> processors = kWindowsBuild ? std::vector<int>{0} : std::vector<int>{1, 0};
  for (const std::uint64_t size :
       {std::uint64_t{1} << 31, (std::uint64_t{1} << 32) + picture.size()}) {
    for (const int processor_count : processors) {
      SCOPED_TRACE(testing::Message() << size << " bytes, processors " << processor_count);
      TempDir dir;
      dir.Write("a.jpg", picture);
      dir.Write("b.jpg", picture);
      dir.Write("c.jpg", picture);
      if (::truncate(dir.PathOf("b.jpg").c_str(), static_cast<off_t>(size)) != 0) {
        GTEST_SKIP() << "this file system makes no sparse file of " << size << " bytes";
      }
      const int reads = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      ASSERT_GE(reads, 0);
      ASSERT_GE(::inotify_add_watch(reads, dir.PathOf("b.jpg").c_str(), IN_ACCESS), 0);
      RunOptions options;
      options.arguments = {"d:out", "h:8", "n:x"};
      options.directory = dir.Path();
      options.processors = processor_count;
      if (!kWindowsBuild) {
        options.while_running = [reads](pid_t pid) { StopAtFirstRead(reads, pid); };
      }
      const RunResult result = RunTool(kTool, options);
      if (!kWindowsBuild) {
        alignas(inotify_event) char events[4096];
        EXPECT_LE(::read(reads, events, sizeof events), 0) << "the tool read the file";
      }
      ::close(reads);
      EXPECT_EQ(MaskPosition(result.out),
                Banner() + Lines({"a.jpg Groesse: 20 x 10 geaendert nach: 16 x 8 als x1.jpg"}) +
                    Report("EStreamError",
                           "Expandieren des Speicher-Stream wegen Speichermangel nicht möglich."));
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.err, "");
      EXPECT_FALSE(dir.Exists("out/x2.jpg"));
    }
  }
}

// An output name that is a FIFO fails where it is created, on one worker and on several: the
// bytes would go nowhere, and an output larger than the pipe would block the run for good.
TEST(Failures, OutputNamedByAFifoCannotBeCreated) {
  const std::vector<int> processors = kWindowsBuild ? std::vector<int>{0} : std::vector<int>{1, 0};
  for (const int processor_count : processors) {
    SCOPED_TRACE(processor_count);
    TempDir dir;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) {
      dir.Write(name, MakeJpeg({.width = 200, .height = 160}));
    }
    ::mkdir(dir.PathOf("out").c_str(), 0777);
    ASSERT_EQ(::mkfifo(dir.PathOf("out/x3.jpg").c_str(), 0666), 0);
    RunOptions options;
    options.arguments = {"d:out", "h:100", "n:x"};
    options.directory = dir.Path();
    options.processors = processor_count;
    const RunResult result = RunTool(kTool, options);
    EXPECT_EQ(MaskPosition(result.out),
              Banner() +
                  Lines({"a.jpg Groesse: 200 x 160 geaendert nach: 125 x 100 als x1.jpg",
                         "b.jpg Groesse: 200 x 160 geaendert nach: 125 x 100 als x2.jpg"}) +
                  Report("EFCreateError",
                         "Datei out" + Separator() + "x3.jpg kann nicht erstellt werden."));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_FALSE(dir.Exists("out/x4.jpg"));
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
                Report("EJPEG", JpegFailureText(JERR_NO_SOI) + "."));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(dir.Exists("out/x1.jpg"));
  EXPECT_TRUE(dir.Exists("out/x2.jpg"));
  EXPECT_FALSE(dir.Exists("out/x3.jpg"));
  EXPECT_FALSE(dir.Exists("out/x4.jpg"));
}

struct EnvironmentCase {
  const char* name;
  StdoutMode stdout_mode;
  StdinMode stdin_mode;
  bool full_disk_at_first_save;
  int outputs;       // how many entries have an output file afterwards
  bool folder_made;  // whether the run got as far as the batch
};

// A failing environment stops the run with exit code 1. The inputs are unchanged afterwards,
// and no entry after the failing one has an output.
TEST(Failures, FailingEnvironmentLeavesInputsAndLaterEntriesAlone) {
  const EnvironmentCase cases[] = {
      // The first report line fills the 128-byte buffer: its write fails after the first save.
      // On Windows /dev/full is a character device and so a console: the banner's flush fails.
      {"standard output full", StdoutMode::kDevFull, StdinMode::kDevNull, false,
       kWindowsBuild ? 0 : 1, !kWindowsBuild},
      {"pipe reader gone", StdoutMode::kPipeReaderGone, StdinMode::kDevNull, false, 1, true},
      // No standard output: the banner fails, the batch never starts.
      {"standard output closed", StdoutMode::kClosed, StdinMode::kDevNull, false, 0, false},
      // A short write at the first save: EWriteError.
      {"disk full at the save", StdoutMode::kPipe, StdinMode::kDevNull, true, 1, true},
      // Only the final wait fails.
      {"standard input closed", StdoutMode::kPipe, StdinMode::kClosed, false, 3, true},
  };
  const std::string inputs[3] = {MakeJpeg({.width = 200, .height = 200}),
                                 MakeJpeg({.width = 30, .height = 20}),
                                 MakeJpeg({.width = 20, .height = 30})};
  for (const EnvironmentCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (int i = 0; i < 3; ++i)
      dir.Write(std::string(1, static_cast<char>('a' + i)) + ".jpg", inputs[i]);
    if (c.full_disk_at_first_save) {
      ::mkdir(dir.PathOf("out").c_str(), 0777);
      ASSERT_EQ(::symlink("/dev/full", dir.PathOf("out/x1.jpg").c_str()), 0);
    }
    const RunResult result = RunIn(dir, {"d:out", "h:10", "n:x"}, c.stdout_mode, c.stdin_mode);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "");
    if (c.full_disk_at_first_save) {
      EXPECT_EQ(MaskPosition(result.out),
                Banner() + Report("EWriteError", "Stream-Schreibfehler."));
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(dir.Read(std::string(1, static_cast<char>('a' + i)) + ".jpg"), inputs[i]);
      EXPECT_EQ(dir.Exists("out/x" + std::to_string(i + 1) + ".jpg"), i < c.outputs) << i;
    }
    EXPECT_EQ(dir.Exists("out"), c.folder_made);
  }
}

TEST(Failures, TargetFolderWithoutWritePermission) {
  TempDir dir;
  dir.Write("a.jpg", MakeJpeg({}));
  ::mkdir(dir.PathOf("locked").c_str(), 0555);
  const std::string probe = dir.PathOf("locked/probe");
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT, 0666);
  if (fd >= 0) {
    ::close(fd);
    GTEST_SKIP() << "permissions do not stop this user (root): the folder stays writable";
  }
  const RunResult result = RunIn(dir, {"d:locked", "h:8", "n:x"});
  EXPECT_EQ(MaskPosition(result.out),
            Banner() + Report("EFCreateError",
                              "Datei locked" + Separator() + "x1.jpg kann nicht erstellt werden."));
  EXPECT_EQ(result.exit_code, 1);
}

// Without a standard input the wait fails, after a run and after a rejected command line: on
// Linux with the run-time's 104, on Windows with the code of the failed read of the missing
// handle (ERROR_INVALID_HANDLE).
TEST(Failures, ClosedStandardInputFailsTheWait) {
  const std::string failure =
      Report("EInOutError", kWindowsBuild ? "E/A-Fehler 6." : "E/A-Fehler 104.");
  TempDir dir;
  const RunResult run = RunIn(dir, {"d:out", "h:8", "n:x"}, StdoutMode::kPipe, StdinMode::kClosed);
  EXPECT_EQ(MaskPosition(run.out), Banner() + Closing() + failure);
  EXPECT_EQ(run.exit_code, 1);
  const RunResult rejected = RunIn(dir, {"d:out"}, StdoutMode::kPipe, StdinMode::kClosed);
  EXPECT_EQ(MaskPosition(rejected.out),
            Banner() + Lines({"", "Falsche Parameteranzahl!", "Weiter mit <ENTER>"}) + failure);
  EXPECT_EQ(rejected.exit_code, 1);
}

TEST(Failures, ProcessorFaultsAreReported) {
  struct FaultCase {
    const char* fault;
    std::string pattern;  // of the whole output
  };
  // An address has two digits per byte of a pointer: 16 on Linux, 8 in the 32-bit Windows build.
  const std::string address = kWindowsBuild ? "[0-9A-F]{8}" : "[0-9A-F]{16}";
  const std::string low_address = kWindowsBuild ? "00000010" : "0000000000000010";
  const std::string module = kWindowsBuild ? "fault_probe\\.exe" : "fault_probe";
  const std::string head = "buffered text\r\nException ";
  const std::string in_module = " in Modul " + module + " bei [0-9A-F]{8}\\.\r\n";
  // An illegal instruction is signal 4 on Linux, the status C000001D on Windows.
  const std::string trap_code = kWindowsBuild ? "C000001D" : "4";
  const FaultCase cases[] = {
      {"read", head + "EAccessViolation" + in_module + "Zugriffsverletzung bei Adresse " + address +
                   " in Modul '" + module + "'\\. Lesen von Adresse " + low_address +
                   "\\.\r\n\r\n"},
      {"write", head + "EAccessViolation" + in_module + "Zugriffsverletzung bei Adresse " +
                    address + " in Modul '" + module + "'\\. Schreiben von Adresse " + low_address +
                    "\\.\r\n\r\n"},
      {"intdiv", head + "EDivByZero" + in_module + "Division durch Null\\.\r\n\r\n"},
      {"floatdiv", head + "EZeroDivide" + in_module + "Gleitkommadivision durch Null\\.\r\n\r\n"},
      {"stack", head + "EStackOverflow" + in_module + ToolText("Stack-Überlauf") + "\\.\r\n\r\n"},
      {"trap",
       head + "EExternalException" + in_module + "Externe Exception " + trap_code + "\\.\r\n\r\n"},
      // Reported by the thread that owns the console, after what it wrote meanwhile.
      {"worker", "buffered text\r\nmore text\r\nException EAccessViolation" + in_module +
                     "Zugriffsverletzung bei Adresse " + address + " in Modul '" + module +
                     "'\\. Lesen von Adresse " + low_address + "\\.\r\n\r\n"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.fault);
    RunOptions options;
    options.arguments = {c.fault};
    const RunResult result = RunTool(kFaultProbe, options);
    EXPECT_TRUE(std::regex_match(result.out, std::regex(c.pattern))) << result.out;
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
}  // namespace bildgroesse::testing_support
