// What the outputs keep of their inputs' markers, seen from outside: the segments of each
// output, and what exiftool (where it is installed) reads in them.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "e2e/e2e_support.h"
#include "support/jpeg_maker.h"

namespace bildgroesse::testing_support {
namespace {

const std::string kXmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                         "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                         "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                         "xmlns:exif='http://ns.adobe.com/exif/1.0/' exif:GPSLatitude='52,31.2N'/>"
                         "</rdf:RDF></x:xmpmeta>";

// The inputs of one folder: the camera's metadata beside what must stay behind.
std::map<std::string, std::string> Inputs() {
  const std::vector<std::string> rgb = IccChunks(IccProfile("RGB ", 900), 2);
  std::string damaged = CameraExif(6, true);
  damaged[10] = 0x40;  // the first directory lies past the end of the segment
  return {
      {"a.jpg", MakeJpeg({.width = 64,
                          .height = 48,
                          .markers = {{0xE1, CameraExif(6, true)},
                                      {0xE1, kXmp},
                                      {0xE2, rgb[0]},
                                      {0xE2, rgb[1]},
                                      {0xFE, "holiday"}}})},
      {"b.jpg", MakeJpeg({.width = 64, .height = 48, .markers = {{0xE1, CameraExif(8, false)}}})},
      {"c.jpg", MakeJpeg({.width = 64,
                          .height = 48,
                          .components = 4,
                          .adobe_marker = true,
                          .markers = {{0xE1, CameraExif(1, true)},
                                      {0xE2, IccChunks(IccProfile("CMYK", 600), 1)[0]}}})},
      {"d.jpg", MakeJpeg({.width = 64, .height = 48, .markers = {{0xE1, damaged}, {0xFE, "x"}}})},
      {"e.jpg", MakeJpeg({.width = 64, .height = 48})},
  };
}

// The markers of the segments before the first scan.
std::vector<int> HeaderMarkers(const std::string& bytes) {
  std::vector<int> markers;
  for (const Segment& s : ParseSegments(bytes)) {
    markers.push_back(s.marker);
    if (s.marker == 0xDA) break;
  }
  return markers;
}

TEST(Metadata, EachOutputKeepsOnlyItsOwnOrientationAndProfile) {
  TempDir dir;
  for (const auto& [name, bytes] : Inputs()) dir.Write(name, bytes);
  const RunResult result = RunIn(dir, {"d:out", "h:24", "n:"});  // all the processors' workers
  ASSERT_EQ(result.exit_code, 0) << result.out;

  const std::vector<int> plain = {0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA};
  std::vector<int> with_exif = plain, with_both = plain;
  with_exif.insert(with_exif.begin() + 2, 0xE1);
  with_both.insert(with_both.begin() + 2, {0xE1, 0xE2});
  const std::map<std::string, std::vector<int>> expected = {{"a.jpg", with_both},
                                                            {"b.jpg", with_exif},
                                                            {"c.jpg", plain},
                                                            {"d.jpg", plain},
                                                            {"e.jpg", plain}};
  for (const auto& [name, markers] : expected) {
    SCOPED_TRACE(name);
    const std::string output = dir.Read("out/M_" + name);
    EXPECT_EQ(HeaderMarkers(output), markers);
    // Handled alone, each file gives the same bytes; stripped of its markers, the same pixels.
    TempDir alone;
    alone.Write(name, Inputs().at(name));
    RunIn(alone, {"d:out", "h:24", "n:"});
    EXPECT_EQ(alone.Read("out/M_" + name), output);
    TempDir stripped;
    stripped.Write(name, StripMetadata(Inputs().at(name)));
    RunIn(stripped, {"d:out", "h:24", "n:"});
    EXPECT_EQ(stripped.Read("out/M_" + name), StripMetadata(output));
  }
}

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/" + program;
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// exiftool's reading of a file as "Group:Tag" to value, leaving out what describes the file
// itself, its coding and the JFIF segment that every output has (but not a comment).
std::map<std::string, std::string> ExifToolTags(const std::string& exiftool,
                                                const std::string& file) {
  RunOptions options;
  options.arguments = {"-a", "-G0", "-args", "-q", "-q", file};
  options.linux_program = true;  // also while the tests drive the Windows build
  const RunResult result = RunTool(exiftool, options);
  std::map<std::string, std::string> tags;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t colon = line.find(':'), equals = line.find('=');
    if (line.size() < 2 || colon == std::string::npos || equals == std::string::npos) continue;
    const std::string group = line.substr(1, colon - 1);
    const std::string tag = line.substr(1, equals - 1);
    const bool about_the_file = group == "ExifTool" || group == "JFIF" || group == "Composite" ||
                                (group == "File" && tag != "File:Comment");
    if (!about_the_file) tags[tag] = line.substr(equals + 1);
  }
  return tags;
}

TEST(Metadata, ExifToolFindsOnlyTheOrientationAndTheProfile) {
  const std::string exiftool = FindOnPath("exiftool");
  if (exiftool.empty()) GTEST_SKIP() << "exiftool is not installed";
  TempDir dir;
  for (const auto& [name, bytes] : Inputs()) dir.Write(name, bytes);
  ASSERT_EQ(RunIn(dir, {"d:out", "h:24", "n:"}).exit_code, 0);

  // The input carries what a camera writes, and more.
  const std::map<std::string, std::string> input = ExifToolTags(exiftool, dir.PathOf("a.jpg"));
  for (const char* tag :
       {"EXIF:GPSLatitude", "EXIF:SerialNumber", "MakerNotes:SerialNumber", "EXIF:DateTimeOriginal",
        "EXIF:ThumbnailImage", "EXIF:Artist", "XMP:GPSLatitude", "File:Comment"}) {
    EXPECT_EQ(input.count(tag), 1u) << tag;
  }

  std::map<std::string, std::string> a = ExifToolTags(exiftool, dir.PathOf("out/M_a.jpg"));
  EXPECT_EQ(a["EXIF:Orientation"], "Rotate 90 CW");
  EXPECT_EQ(a["ICC_Profile:ColorSpaceData"], "RGB");
  EXPECT_EQ(a["ICC_Profile:ProfileCopyright"], "made by the tests");
  for (const auto& [tag, value] : a) {
    EXPECT_TRUE(tag == "EXIF:Orientation" || tag.rfind("ICC_Profile:", 0) == 0)
        << tag << "=" << value;
  }
  EXPECT_EQ(ExifToolTags(exiftool, dir.PathOf("out/M_b.jpg")),
            (std::map<std::string, std::string>{{"EXIF:Orientation", "Rotate 270 CW"}}));
  for (const char* name : {"c.jpg", "d.jpg", "e.jpg"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ExifToolTags(exiftool, dir.PathOf(std::string("out/M_") + name)),
              (std::map<std::string, std::string>{}));
  }
}

}  // namespace
}  // namespace bildgroesse::testing_support
