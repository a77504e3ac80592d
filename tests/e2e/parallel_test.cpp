// The tool on one processor (one entry after the other) and on several (workers ahead of the
// committer) over the same folder, under conditions a worker meets differently from the one
// thread: a folder that changes during the run, memory, descriptor and file-size limits. Exit
// code, standard output and every file must be the same byte for byte.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "e2e/e2e_support.h"
#include "platform/platform.h"
#include "support/jpeg_maker.h"

namespace bildgroesse::testing_support {
namespace {

// The sanitizer builds: address and undefined behaviour together (BG_SANITIZE), or threads
// (BG_TSAN).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizers = true;
#else
constexpr bool kSanitizers = false;
#endif

constexpr auto kWatchLimit = std::chrono::seconds(60);

struct FolderResult {
  int exit_code = -1;
  std::string out;
  std::string err;
  std::map<std::string, std::string> files;  // every entry of the folder afterwards, by path
};

std::map<std::string, std::string> FilesOf(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = item.path().string().substr(root.size());
    files[path] = item.is_regular_file() ? ReadFile(item.path().string())
                  : item.is_fifo()       ? "<fifo>"
                                         : "<not a file>";
  }
  return files;
}

// Noisy pixels, so that a small picture still encodes to some tens of kilobytes.
Pixel Noise(int x, int y) {
  std::uint32_t v = static_cast<std::uint32_t>(x * 7919 + y * 104729) * 2654435761u;
  v ^= v >> 13;
  return Pixel{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
               static_cast<std::uint8_t>(v >> 16), 0};
}

// p01.jpg ... p<count>.jpg, noisy, of slightly different sizes.
void WritePhotos(const TempDir& dir, int count) {
  for (int i = 1; i <= count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%02d.jpg", i);
    dir.Write(name, MakeJpeg({.width = 150 + i, .height = 110 + i % 3, .pixel = Noise}));
  }
}

// A small file whose frame header announces `width` x `height`: the decode makes the whole
// raster from a few bytes of picture data.
std::string HeaderOnlyBomb(int width, int height) {
  return WithFrameSize(MakeJpeg({.width = 16, .height = 16}), width, height);
}

// Where a run is held: at the commit of `output`, until, with several workers, `event`
// (IN_OPEN, IN_CLOSE_NOWRITE) has come for the later entry `input` that a worker handles ahead
// of its turn; then `change` is made to the folder and the run goes on.
struct Hold {
  std::string output;
  std::string input;
  std::uint32_t event = 0;
  std::function<void(const TempDir&)> change;
};

// Holds the tool at the commit of the hold's output, where it creates that file: a read lease
// on it, which the tool's open for writing breaks, keeps that open waiting until the lease is
// given back. The file is a regular one, compared like the others.
class HeldOutput {
 public:
  HeldOutput(const TempDir& dir, bool read_ahead, const Hold& hold)
      : dir_(dir), read_ahead_(read_ahead), hold_(hold) {
    std::filesystem::create_directory(dir.PathOf("out"));
    dir.Write(hold.output, "");
    // The break is signalled to the holder; the watch asks for it instead.
    previous_sigio_ = ::signal(SIGIO, SIG_IGN);
    lease_ = ::open(dir.PathOf(hold.output).c_str(), O_RDONLY | O_CLOEXEC);
    if (lease_ < 0 || ::fcntl(lease_, F_SETLEASE, F_RDLCK) != 0) throw std::runtime_error("lease");
    reads_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (reads_ < 0 || ::inotify_add_watch(reads_, dir.Path().c_str(), hold.event) < 0) {
      throw std::runtime_error("inotify");
    }
  }
  ~HeldOutput() {
    ::close(lease_);
    ::close(reads_);
    ::signal(SIGIO, previous_sigio_);
  }
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;

  // Runs while the tool runs; `failure` names the step that did not come about in time.
  void Watch() {
    if (!WaitForBreak()) return Fail("the tool never created the held output");
    if (read_ahead_ && !WaitForEvent(hold_.input)) return Fail("no worker read the input ahead");
    if (hold_.change) hold_.change(dir_);
    ::fcntl(lease_, F_SETLEASE, F_UNLCK);  // the tool's open goes on
  }
  const std::string& failure() const { return failure_; }

 private:
  // A lease whose break is pending reads as one being given up.
  bool WaitForBreak() {
    const auto deadline = std::chrono::steady_clock::now() + kWatchLimit;
    while (::fcntl(lease_, F_GETLEASE) != F_UNLCK) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  bool WaitFor(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWatchLimit).count())) == 1;
  }
  bool WaitForEvent(const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + kWatchLimit;
    alignas(inotify_event) char events[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      if (!WaitFor(reads_)) return false;
      const ssize_t got = ::read(reads_, events, sizeof events);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len > 0 && name == event->name) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return false;
  }
  void Fail(const char* what) { failure_ = what; }

  const TempDir& dir_;
  const bool read_ahead_;
  const Hold hold_;
  int lease_ = -1;
  int reads_ = -1;
  void (*previous_sigio_)(int) = SIG_DFL;
  std::string failure_;
};

struct ParallelCase {
  const char* name;
  std::function<void(const TempDir&)> prepare;
  std::vector<std::string> arguments;
  std::vector<ResourceLimit> limits;
  Hold hold;  // none when its output is empty
  // What one entry after the other gives: the exit code and the end of standard output.
  int exit_code;
  std::string out_ends_with;
  std::string program = kTool;
};

FolderResult RunOn(const ParallelCase& c, int processors) {
  TempDir dir;
  c.prepare(dir);
  std::unique_ptr<HeldOutput> held;
  if (!c.hold.output.empty()) held = std::make_unique<HeldOutput>(dir, processors > 1, c.hold);
  RunOptions options;
  options.arguments = c.arguments;
  options.directory = dir.Path();
  options.processors = processors;
  options.limits = c.limits;
  if (held) options.while_running = [&held](pid_t) { held->Watch(); };
  const RunResult run = RunTool(c.program, options);
  if (held) {
    EXPECT_EQ(held->failure(), "");
  }
  return FolderResult{run.exit_code, run.out, run.err, FilesOf(dir.Path())};
}

void ExpectSameOnOneAndOnSeveral(const ParallelCase& c, int several = 4) {
  SCOPED_TRACE(c.name);
  several = std::min(several, platform::UsableProcessors());
  const FolderResult one = RunOn(c, 1);
  EXPECT_EQ(one.exit_code, c.exit_code);
  const std::string out = MaskPosition(one.out);
  EXPECT_TRUE(
      out.size() >= c.out_ends_with.size() &&
      out.compare(out.size() - c.out_ends_with.size(), std::string::npos, c.out_ends_with) == 0)
      << one.out;
  const FolderResult many = RunOn(c, several);
  EXPECT_EQ(many.exit_code, one.exit_code);
  EXPECT_EQ(many.out, one.out);
  EXPECT_EQ(many.err, one.err);
  EXPECT_EQ(many.files.size(), one.files.size());
  for (const auto& [path, bytes] : one.files) {
    const auto it = many.files.find(path);
    if (it == many.files.end()) {
      ADD_FAILURE() << path << " is missing with several workers";
    } else if (it->second != bytes) {
      ADD_FAILURE() << path << " differs with several workers (" << it->second.size() << " bytes, "
                    << bytes.size() << " with one)";
    }
  }
}

// Why the two runs cannot be compared here, or nullptr.
const char* NoComparison() {
  if (kWindowsBuild) return "processors and limits are set for the Linux build only";
  if (platform::UsableProcessors() < 2) return "one processor: there are no workers to compare";
  return nullptr;
}

// Entries are what they are when their turn comes: a worker that read p07.jpg before it was
// deleted or replaced must not hand in what it read.
TEST(ParallelRun, FolderThatChangesDuringTheRun) {
  if (const char* why = NoComparison()) GTEST_SKIP() << why;
  const std::string other = MakeJpeg({.width = 77, .height = 99, .pixel = Noise});
  auto photos = [](const TempDir& d) {
    WritePhotos(d, 12);
    // An old modification time, so that a rewrite within the same clock tick still shows.
    const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, d.PathOf("p07.jpg").c_str(), old_times, 0);
  };
  const std::string replaced_tail =
      "p07.jpg Groesse: 77 x 99 geaendert nach: 47 x 60 als x7.jpg\r\n"
      "p08.jpg Groesse: 158 x 112 geaendert nach: 85 x 60 als x8.jpg\r\n"
      "p09.jpg Groesse: 159 x 110 geaendert nach: 87 x 60 als x9.jpg\r\n"
      "p10.jpg Groesse: 160 x 111 geaendert nach: 86 x 60 als x10.jpg\r\n"
      "p11.jpg Groesse: 161 x 112 geaendert nach: 86 x 60 als x11.jpg\r\n"
      "p12.jpg Groesse: 162 x 110 geaendert nach: 88 x 60 als x12.jpg\r\n" +
      Closing();
  const std::string six_lines = "p06.jpg Groesse: 156 x 110 geaendert nach: 85 x 60 als x6.jpg\r\n";
  const ParallelCase cases[] = {
      {"deleted",
       photos,
       {"d:out", "h:60", "n:x"},
       {},
       {"out/x6.jpg", "p07.jpg", IN_CLOSE_NOWRITE,
        [](const TempDir& d) { std::filesystem::remove(d.PathOf("p07.jpg")); }},
       1,
       six_lines + Report("EFOpenError", "Datei p07.jpg kann nicht geöffnet werden.")},
      {"replaced by another file",
       [&](const TempDir& d) {
         photos(d);
         d.Write("p07.new", other);
       },
       {"d:out", "h:60", "n:x"},
       {},
       {"out/x6.jpg", "p07.jpg", IN_CLOSE_NOWRITE,
        [](const TempDir& d) {
          std::filesystem::rename(d.PathOf("p07.new"), d.PathOf("p07.jpg"));
        }},
       0,
       replaced_tail},
      // Same file, same size: only the times tell.
      {"rewritten in place to the same size",
       photos,
       {"d:out", "h:60", "n:x"},
       {},
       {"out/x6.jpg", "p07.jpg", IN_CLOSE_NOWRITE,
        [&](const TempDir& d) {
          const std::string old = d.Read("p07.jpg");
          std::string bytes = other;
          bytes.resize(std::max(old.size(), other.size()), '\0');  // after the end: ignored
          const int fd = ::open(d.PathOf("p07.jpg").c_str(), O_WRONLY);
          EXPECT_EQ(::pwrite(fd, bytes.data(), old.size(), 0), static_cast<ssize_t>(old.size()));
          ::close(fd);
        }},
       0,
       replaced_tail},
  };
  for (const ParallelCase& c : cases) ExpectSameOnOneAndOnSeveral(c);
}

// A quota on file size cuts the output short: the short write is reported, not a signal.
TEST(ParallelRun, FileSizeQuota) {
  if (const char* why = NoComparison()) GTEST_SKIP() << why;
  const ParallelCase quota{"quota",
                           [](const TempDir& d) { WritePhotos(d, 6); },
                           {"d:out", "h:400", "n:x"},
                           {{RLIMIT_FSIZE, 100 * 1024}},
                           {},
                           1,
                           Report("EWriteError", "Stream-Schreibfehler.")};
  ExpectSameOnOneAndOnSeveral(quota);
}

// Descriptors that one entry at a time has enough of: a worker that runs out of them tries
// again alone, and so does the committer whose file a worker's descriptor kept from opening.
TEST(ParallelRun, DescriptorLimit) {
  if (const char* why = NoComparison()) GTEST_SKIP() << why;
  if (kSanitizers) GTEST_SKIP() << "the sanitizers' own files take descriptors under the limit";
  for (const unsigned long long limit : {4ull, 5ull}) {
    const ParallelCase few{
        "descriptors",
        [](const TempDir& d) { WritePhotos(d, 12); },
        {"d:out", "h:60", "n:x"},
        {{RLIMIT_NOFILE, limit}},
        {},
        0,
        "p12.jpg Groesse: 162 x 110 geaendert nach: 88 x 60 als x12.jpg\r\n" + Closing()};
    SCOPED_TRACE(limit);
    ExpectSameOnOneAndOnSeveral(few);
  }
}

// A processor fault on a worker is reported where one entry after the other meets it: after
// the lines of the entries before it, with the output created first when the fault came in the
// encoding, and not at all when an earlier entry fails or when the faulting input is replaced
// before its turn. The run is held at out/x6.jpg until a worker has opened p08.jpg, whose
// header parse (666 pixels wide) or encoding (333 pixels wide) faults: two entries ahead, which
// every window of at least one entry more than the workers reaches.
TEST(ParallelRun, ProcessorFaultOnAWorker) {
  if (const char* why = NoComparison()) GTEST_SKIP() << why;
  auto faulting = [](int width) {
    return [width](const TempDir& d) {
      WritePhotos(d, 12);
      d.Write("p08.jpg", MakeJpeg({.width = width, .height = 100, .pixel = Noise}));
      d.Write("p08.new", MakeJpeg({.width = 90, .height = 100, .pixel = Noise}));
    };
  };
  const Hold at_sixth{"out/x6.jpg", "p08.jpg", IN_OPEN, nullptr};
  const std::string fault =
      "p07.jpg Groesse: 157 x 111 geaendert nach: 85 x 60 als x7.jpg\r\n"
      "Exception EDivByZero in Modul fault_tool bei ########.\r\nDivision durch Null.\r\n\r\n";
  const ParallelCase cases[] = {
      {"fault in the header",
       faulting(666),
       {"d:out", "h:60", "n:x"},
       {},
       at_sixth,
       1,
       fault,
       BG_FAULT_TOOL},
      // The straight run has created out/x8.jpg before the encoding: it stays empty.
      {"fault in the encoding",
       faulting(555),
       {"d:out", "h:60", "n:x"},
       {},
       at_sixth,
       1,
       fault,
       BG_FAULT_TOOL},
      {"earlier failure",
       [&](const TempDir& d) {
         faulting(666)(d);
         d.Write("p07.jpg", "not a picture");
       },
       {"d:out", "h:60", "n:x"},
       {},
       at_sixth,
       1,
       "p06.jpg Groesse: 156 x 110 geaendert nach: 85 x 60 als x6.jpg\r\n"
       "Exception EJPEG in Modul fault_tool bei ########.\r\nJPEG-Fehler #53.\r\n\r\n",
       BG_FAULT_TOOL},
      // The worker of p08.jpg (672 pixels wide) faults with the allocator's lock held for good,
      // 100 ms after its header. The hold lets the committer go on once it has: x6 and x7,
      // which their workers had finished, are committed and the fault is reported, all without
      // allocating.
      {"fault inside the allocator",
       faulting(672),
       {"d:out", "h:60", "n:x"},
       {},
       {"out/x6.jpg", "p08.jpg", IN_OPEN,
        [](const TempDir&) { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }},
       1,
       fault,
       BG_FAULT_TOOL},
      {"faulting input replaced before its turn",
       faulting(666),
       {"d:out", "h:60", "n:x"},
       {},
       {"out/x6.jpg", "p08.jpg", IN_OPEN,
        [](const TempDir& d) {
          std::filesystem::rename(d.PathOf("p08.new"), d.PathOf("p08.jpg"));
        }},
       0,
       "p12.jpg Groesse: 162 x 110 geaendert nach: 88 x 60 als x12.jpg\r\n" + Closing(),
       BG_FAULT_TOOL},
  };
  for (const ParallelCase& c : cases) ExpectSameOnOneAndOnSeveral(c);
}

// Small files that each decode to a raster of 432 MB: one at a time fits under the limit, two
// at once do not. The budget must follow the limit, and an entry that failed on a worker is
// tried again once the other workers have given their memory back. Two workers and eight
// files, so that workers still wait for entries when the first one is tried again.
TEST(ParallelRun, MemoryLimits) {
  if (const char* why = NoComparison()) GTEST_SKIP() << why;
  if (kSanitizers)
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit under a memory limit";
  const std::string bomb = HeaderOnlyBomb(12000, 12000);
  auto bombs = [&](const TempDir& d) {
    for (const char* name :
         {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg", "g.jpg", "h.jpg"}) {
      d.Write(name, bomb);
    }
  };
  const std::string end =
      "h.jpg Groesse: 12000 x 12000 geaendert nach: 100 x 100 als M_h.jpg\r\n" + Closing();
  const unsigned long long kMiB = 1 << 20;
  const ParallelCase cases[] = {
      {"address space", bombs, {"d:out", "h:100", "n:"}, {{RLIMIT_AS, 720 * kMiB}}, {}, 0, end},
      {"data", bombs, {"d:out", "h:100", "n:"}, {{RLIMIT_DATA, 600 * kMiB}}, {}, 0, end},
  };
  for (const ParallelCase& c : cases) ExpectSameOnOneAndOnSeveral(c, 2);
}

}  // namespace
}  // namespace bildgroesse::testing_support
