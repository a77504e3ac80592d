// The parallel run against the straight one over the same folders: every output byte, every
// console byte and the failure that ends the run must be those of the entries handled one
// after the other.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "app/batch_run.h"
#include "imaging/picture_metadata.h"
#include "runtime/failure_report.h"
#include "runtime/failures.h"
#include "support/batch_seams.h"
#include "support/jpeg_maker.h"
#include "support/temp_dir.h"

namespace bildgroesse {
namespace {

using namespace testing_support;

struct BatchResult {
  std::string console;  // the console's bytes, then the failure report if the run failed
  std::map<std::string, std::string> files;  // every file of the folder afterwards, by path
  bool read_early = false;  // a worker opened the watched input before its replacement
};

// Both runs left the same files with the same bytes; each difference is named.
void ExpectSameFiles(const BatchResult& many, const BatchResult& straight) {
  for (const auto& [path, bytes] : straight.files) {
    const auto it = many.files.find(path);
    if (it == many.files.end()) {
      ADD_FAILURE() << path << " is missing with several workers";
    } else if (it->second != bytes) {
      ADD_FAILURE() << path << " differs with several workers";
    }
  }
  for (const auto& item : many.files) {
    if (straight.files.count(item.first) == 0) ADD_FAILURE() << item.first << " is new";
  }
}

// The run's folder, noting whether a worker thread asked for the path of the input `watched`
// while that file still held the bytes the test wrote: a worker that opens it then reads it
// before the earlier output that replaces it.
class WatchedListing : public FolderListing {
 public:
  WatchedListing(std::string folder, const char* watched)
      : FolderListing(folder), folder_(std::move(folder)), watched_(watched) {
    if (watched_ != nullptr) original_ = ReadFile(folder_ + "/" + watched_);
  }
  std::string PathOf(std::string_view path) const override {
    std::string full = FolderListing::PathOf(path);
    if (watched_ != nullptr && path == watched_ && std::this_thread::get_id() != owner_ &&
        std::filesystem::exists(full) && ReadFile(full) == original_) {
      read_early_ = true;
    }
    return full;
  }
  bool ReadEarly() const { return read_early_; }

 private:
  const std::string folder_;
  const char* const watched_;
  std::string original_;
  const std::thread::id owner_ = std::this_thread::get_id();
  mutable std::atomic<bool> read_early_{false};
};

std::map<std::string, std::string> FilesOf(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    // The path below the root, "/" first; appended, since GCC 12 warns wrongly about a literal
    // joined to a temporary string in the 32-bit build.
    std::string path = "/";
    path += item.path().lexically_relative(root).generic_string();
    files[path] = item.is_regular_file() ? ReadFile(item.path().string()) : "<not a file>";
  }
  return files;
}

// Every mention of the folder in `text` as "<folder>", so runs in different folders compare.
std::string WithoutFolder(std::string text, const std::string& folder) {
  for (std::size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at)) {
    text.replace(at, folder.size(), "<folder>");
  }
  return text;
}

BatchResult RunBatchIn(const std::function<void(const TempDir&)>& prepare,
                       const BatchArguments& arguments, BatchOptions options, int failing_line = 0,
                       const char* watched = nullptr) {
  TempDir dir;
  prepare(dir);
  StringConsole console(failing_line);
  std::string report;
  const WatchedListing listing(dir.Path(), watched);
  try {
    RunBatch(arguments, console, listing, options);
  } catch (const Exception& failure) {
    ReportText text;
    PrepareReport(failure, text);
    report = "\n[report] " + std::string(text.View());
  }
  return BatchResult{WithoutFolder(console.Text() + report, dir.Path()), FilesOf(dir.Path()),
                     listing.ReadEarly()};
}

// With d: and n:x, x2.jpg, the second entry's output, replaces the third entry's input before
// its turn: no worker may read it before.
void ReplacedInputFolder(const TempDir& d) {
  d.Write("a.jpg", MakeJpeg({.width = 80, .height = 60}));
  d.Write("b.jpg", MakeJpeg({.width = 200, .height = 100}));
  d.Write("x2.jpg", MakeJpeg({.width = 30, .height = 30}));
}

struct ParallelCase {
  const char* name;
  std::function<void(const TempDir&)> prepare;
  BatchArguments arguments;
  int failing_line = 0;
  const char* replaced_input = nullptr;  // read only after the output that replaces it
};

TEST(ParallelBatch, GivesTheResultOfTheStraightRun) {
  auto photos = [](const TempDir& d) {
    d.Write("a.jpg", MakeJpeg({.width = 300, .height = 200}));
    d.Write("b.JPG", MakeJpeg({.width = 120, .height = 160, .progressive = true}));
    d.Write("c.jpg", MakeJpeg({.width = 64, .height = 64, .components = 1}));
    d.Write("d.jpg", MakeJpeg({.width = 500, .height = 80}));
    d.Write("e.jpg", MakeJpeg({.width = 33, .height = 17}));
    d.Write("f.jpg", MakeJpeg({.width = 90, .height = 90, .components = 4, .adobe_marker = true}));
  };
  const ParallelCase cases[] = {
      {"plain folder", photos, {"out", 'h', "50", "Bild"}},
      {"broken file in the middle",
       [&](const TempDir& d) {
         photos(d);
         d.Write("c.jpg", "not a picture");
       },
       {"out", 'h', "50", "Bild"}},
      {"uncreatable output in the middle",
       [&](const TempDir& d) {
         photos(d);
         std::filesystem::create_directories(d.PathOf("out/Bild3.jpg"));
       },
       {"out", 'h', "50", "Bild"}},
      // A later entry fails first in time; the earlier entry's failure is the one reported.
      {"two failures",
       [&](const TempDir& d) {
         photos(d);
         d.Write("c.jpg", "not a picture");
         std::filesystem::create_directories(d.PathOf("out/Bild1.jpg"));
       },
       {"out", 'h', "50", "Bild"}},
      {"zero size", photos, {"out", 'b', "0", ""}},
      {"negative size", photos, {"out", 'h', "-5", ""}},
      {"bad size text", photos, {"out", 'h', "5x", ""}},
      {"input replaced by an earlier output",
       ReplacedInputFolder,
       {"", 'h', "40", "x"},
       0,
       "x2.jpg"},
      // Every entry fails for want of resources and is tried again alone, while a later entry
      // waits for the output of an earlier one, which never comes.
      {"resource failure before a replaced input",
       ReplacedInputFolder,
       {"", 'h', "-5", "x"},
       0,
       "x2.jpg"},
      {"failing report line", photos, {"out", 'h', "50", "Bild"}, 2},
      // Too wide for JPEG: the straight run has created the file before the encoding fails, so
      // it stays empty.
      {"encoding fails",
       [](const TempDir& d) {
         d.Write("a.jpg", MakeJpeg({.width = 1000, .height = 1}));
         d.Write("b.jpg", MakeJpeg({.width = 20, .height = 20}));
       },
       {"out", 'b', "65501", "x"}},
  };
  for (const ParallelCase& c : cases) {
    SCOPED_TRACE(c.name);
    const BatchResult straight = RunBatchIn(c.prepare, c.arguments, {.workers = 1}, c.failing_line);
    const BatchResult many =
        RunBatchIn(c.prepare, c.arguments, {.workers = 8}, c.failing_line, c.replaced_input);
    const BatchResult tight = RunBatchIn(c.prepare, c.arguments, {.workers = 8, .memory_budget = 1},
                                         c.failing_line, c.replaced_input);
    EXPECT_EQ(many.console, straight.console);
    ExpectSameFiles(many, straight);
    EXPECT_FALSE(many.read_early);
    EXPECT_EQ(tight.console, straight.console);
    ExpectSameFiles(tight, straight);
    EXPECT_FALSE(tight.read_early);
  }
}

TEST(ParallelBatch, ReplacedInputIsReadAfterTheOutputThatReplacesIt) {
  const BatchResult many =
      RunBatchIn(ReplacedInputFolder, {"", 'h', "40", "x"}, {.workers = 8}, 0, "x2.jpg");
  // The third entry is b's picture resized twice: 200 x 100 to 80 x 40, then to 80 x 40 again.
  EXPECT_NE(many.console.find("x2.jpg Groesse: 80 x 40 geaendert nach: 80 x 40 als x3.jpg"),
            std::string::npos)
      << many.console;
  EXPECT_FALSE(many.read_early) << "a worker read x2.jpg before the second entry replaced it";
}

// The APP1 and APP2 segments of a file, as (marker, payload).
std::vector<std::pair<int, std::string>> KeptSegments(const std::string& bytes) {
  std::vector<std::pair<int, std::string>> kept;
  for (const Segment& s : ParseSegments(bytes)) {
    if (s.marker == 0xE1 || s.marker == 0xE2) kept.emplace_back(s.marker, s.payload);
  }
  return kept;
}

TEST(ParallelBatch, EachOutputKeepsOnlyItsOwnInputsMetadata) {
  // Pictures with an orientation and a profile of their own between pictures with neither, so
  // that a worker's image object meets both kinds one after the other.
  auto profile = [](int k) { return IccProfile("RGB ", 200 + 10 * k); };
  auto folder = [&](const TempDir& d) {
    for (int k = 2; k <= 8; ++k) {
      std::string stem = "p";
      stem += std::to_string(k);
      d.Write(stem + "a.jpg", MakeJpeg({.width = 40,
                                        .height = 30,
                                        .markers = {{0xE1, CameraExif(k, k % 2 == 0)},
                                                    {0xE2, IccChunks(profile(k), 2)[0]},
                                                    {0xE2, IccChunks(profile(k), 2)[1]}}}));
      d.Write(stem + "b.jpg", MakeJpeg({.width = 40, .height = 30}));
    }
  };
  const BatchArguments arguments{"out", 'h', "20", ""};
  const BatchResult straight = RunBatchIn(folder, arguments, {.workers = 1});
  for (int k = 2; k <= 8; ++k) {
    SCOPED_TRACE(k);
    const auto orientation = OrientationPayload(k);
    const std::vector<std::pair<int, std::string>> expected = {
        {0xE1, std::string(orientation.begin(), orientation.end())},
        {0xE2, std::string("ICC_PROFILE\0\x01\x01", 14) + profile(k)}};
    EXPECT_EQ(KeptSegments(straight.files.at("/out/M_p" + std::to_string(k) + "a.jpg")), expected);
    EXPECT_TRUE(KeptSegments(straight.files.at("/out/M_p" + std::to_string(k) + "b.jpg")).empty());
  }
  for (const int workers : {2, 8}) {
    SCOPED_TRACE(workers);
    const BatchResult many = RunBatchIn(folder, arguments, {.workers = workers});
    EXPECT_EQ(many.console, straight.console);
    ExpectSameFiles(many, straight);
  }
}

}  // namespace
}  // namespace bildgroesse
