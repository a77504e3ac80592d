#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "support/jpeg_maker.h"

namespace bildgroesse::testing_support {
namespace {

// The first scan of a progressive file repeated `copies` more times before the rest.
std::string WithRepeatedScan(const std::string& bytes, int copies) {
  const std::vector<Segment> segments = ParseSegments(bytes);
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    if (segments[i].marker != 0xDA) continue;
    const std::string scan =
        bytes.substr(segments[i].offset, segments[i + 1].offset - segments[i].offset);
    std::string out = bytes.substr(0, segments[i + 1].offset);
    for (int c = 0; c < copies; ++c) out += scan;
    return out + bytes.substr(segments[i + 1].offset);
  }
  return bytes;
}

// The file up to the end of its first scan header, then `data` in place of the scan's own.
std::string WithScanData(const std::string& bytes, const std::string& data) {
  for (const Segment& s : ParseSegments(bytes)) {
    if (s.marker == 0xDA) return bytes.substr(0, s.offset + 4 + s.payload.size()) + data;
  }
  return bytes;
}

struct HostileCase {
  const char* name;
  std::string bytes;
  std::string report;  // empty: the file is handled and the run ends normally
};

// Every hostile file ends with its report or is handled, and the output of the good file before
// it stays. The run's time and memory are bounded by the raster and codec caps.
TEST(HostileFiles, EndWithAReportOrAreHandled) {
  const std::string gray = MakeJpeg({.width = 16, .height = 16, .components = 1});
  const std::string progressive = MakeJpeg({.width = 16, .height = 16, .progressive = true});
  const std::string big_progressive =
      MakeJpeg({.width = 1024, .height = 1024, .components = 1, .progressive = true});
  const HostileCase cases[] = {
      {"65500 x 65500 baseline", WithFrameSize(gray, 65500, 65500),
       Report("EOutOfResources", "Systemressourcen erschöpft.")},
      {"65500 x 65500 progressive", WithFrameSize(progressive, 65500, 65500),
       Report("EOutOfMemory", "Zu wenig Arbeitsspeicher.")},
      // Coefficient arrays 127 bytes under the codec's cap, which leaves no room for the
      // library's own tables and rows: the full decode fails, and so must the run.
      {"progressive arrays just under the codec's cap",
       WithFrameSize(MakeJpeg({.width = 16,
                               .height = 16,
                               .progressive = true,
                               .sampling = {{1, 1}, {1, 1}, {1, 1}}}),
                     8 * 4097, 8 * 1365),
       Report("EOutOfMemory", "Zu wenig Arbeitsspeicher.")},
      {"frame larger than its data",
       WithFrameSize(MakeJpeg({.width = 16, .height = 16}), 3000, 2000), ""},
      {"thousands of scans", WithRepeatedScan(big_progressive, 3000), ""},
      {"scan data that never ends",
       WithScanData(MakeJpeg({.width = 2048, .height = 2048}), std::string(20'000'000, '\x55')),
       ""},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("a.jpg", MakeJpeg({.width = 40, .height = 30}));
    dir.Write("b.jpg", c.bytes);
    const RunResult result = RunIn(dir, {"d:out", "h:60", "n:x"});
    const std::string first_line = "a.jpg Groesse: 40 x 30 geaendert nach: 80 x 60 als x1.jpg";
    if (c.report.empty()) {
      EXPECT_EQ(result.exit_code, 0) << result.out;
      EXPECT_TRUE(dir.Exists("out/x2.jpg"));
    } else {
      EXPECT_EQ(MaskPosition(result.out), Banner() + Lines({first_line}) + c.report);
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_FALSE(dir.Exists("out/x2.jpg"));
    }
    EXPECT_TRUE(dir.Exists("out/x1.jpg"));
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
}  // namespace bildgroesse::testing_support
