// The tool's own entropy decoding against libjpeg's, coefficient for coefficient: the same
// coefficients for every clean file it takes, and for a damaged one either the same or a stop
// (the file then goes to libjpeg), never other coefficients.
#include "imaging/entropy_baseline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/jpeg_codec.h"
#include "runtime/failures.h"
#include "support/jpeg_maker.h"

namespace bildgroesse {
namespace {

using namespace testing_support;

const std::uint8_t* Bytes(const std::string& file) {
  return reinterpret_cast<const std::uint8_t*>(file.data());
}

// What the own decoding made of `file`: "stopped", "same" as libjpeg, or what differs.
std::string OwnAgainstLibrary(const std::string& file) {
  Coefficients own;
  if (!OwnCoefficients(Bytes(file), file.size(), own)) return "stopped";
  Coefficients library;
  try {
    library = LibraryCoefficients(Bytes(file), file.size());
  } catch (const Exception& e) {
    return "libjpeg failed: " + std::string(e.Message());
  }
  if (own.size() != library.size()) return "other components";
  for (std::size_t c = 0; c < own.size(); ++c) {
    for (std::size_t i = 0; i < own[c].size(); ++i) {
      if (own[c][i] != library[c][i]) {
        return "component " + std::to_string(c) + " block " + std::to_string(i / 64) +
               " coefficient " + std::to_string(i % 64) + ": " + std::to_string(own[c][i]) +
               " for " + std::to_string(library[c][i]);
      }
    }
  }
  return "same";
}

// Where the entropy-coded data starts: after the scan header.
std::size_t ScanData(const std::string& file) {
  for (const Segment& s : ParseSegments(file)) {
    if (s.marker == 0xDA) return s.offset + 4 + s.payload.size();
  }
  return file.size();
}

// The offset of the first marker with this code after the scan header.
std::size_t MarkerAfterScan(const std::string& file, int code) {
  for (std::size_t i = ScanData(file); i + 1 < file.size(); ++i) {
    if (static_cast<std::uint8_t>(file[i]) == 0xFF &&
        static_cast<std::uint8_t>(file[i + 1]) == code) {
      return i;
    }
  }
  return std::string::npos;
}

TEST(EntropyBaseline, GivesLibjpegsCoefficientsForEveryCleanFileItTakes) {
  using Sampling = std::vector<std::pair<int, int>>;
  struct Case {
    const char* label;
    JpegRequest request;
  };
  const Case cases[] = {
      {"4:2:0", {.width = 67, .height = 45}},
      {"4:2:2", {.width = 67, .height = 45, .sampling = Sampling{{2, 1}, {1, 1}, {1, 1}}}},
      {"4:4:4", {.width = 33, .height = 20, .sampling = Sampling{{1, 1}, {1, 1}, {1, 1}}}},
      {"chroma above luma",
       {.width = 41, .height = 30, .sampling = Sampling{{1, 1}, {2, 2}, {2, 2}}}},
      // Large coefficients: codes longer than the look-up, values beyond it.
      {"quality 100", {.width = 64, .height = 48, .quality = 100}},
      {"quality 20", {.width = 64, .height = 48, .quality = 20}},
      {"RGB", {.width = 40, .height = 33, .rgb_colour_space = true}},
      {"a restart every MCU row", {.width = 90, .height = 60, .restart_rows = 1}},
      {"one pixel", {.width = 1, .height = 1}},
  };
  for (const Case& c : cases) {
    JpegRequest request = c.request;
    request.pixel = NoisyPixel;
    EXPECT_EQ(OwnAgainstLibrary(MakeJpeg(request)), "same") << c.label;
  }
  // Flat blocks: the DC alone, end of block at once.
  EXPECT_EQ(OwnAgainstLibrary(MakeJpeg({.width = 50, .height = 40})), "same");
}

TEST(EntropyBaseline, LeavesToLibjpegWhatItWouldRepairOrSkip) {
  const std::string file =
      MakeJpeg({.width = 90, .height = 60, .restart_rows = 1, .pixel = NoisyPixel});
  const std::size_t restart = MarkerAfterScan(file, 0xD1);
  const std::size_t end = MarkerAfterScan(file, 0xD9);
  ASSERT_NE(restart, std::string::npos);
  ASSERT_EQ(end, file.size() - 2);
  struct Case {
    const char* label;
    std::string file;
    const char* expected;
  };
  std::string over_full = file;  // two codes of one bit and more: no code is left for them
  for (const Segment& s : ParseSegments(file)) {
    if (s.marker != 0xC4) continue;
    const std::size_t counts = s.offset + 5;  // the lengths 1, 2, 3 of the first table
    ASSERT_EQ(file.substr(counts, 3), std::string("\0\1\5", 3));
    over_full.replace(counts, 3, std::string("\2\0\4", 3));
    break;
  }
  const Case cases[] = {
      {"fill bytes before a restart marker",
       file.substr(0, restart) + "\xFF\xFF" + file.substr(restart), "same"},
      {"fill bytes before the end of image", file.substr(0, end) + "\xFF" + file.substr(end),
       "same"},
      {"a restart marker after the last interval",
       file.substr(0, end) + "\xFF\xD4" + file.substr(end), "same"},
      {"data cut inside the scan", CutAt(file, (ScanData(file) + end) / 2), "stopped"},
      {"no end of image", CutAt(file, end), "stopped"},
      {"a restart marker out of turn", ChangeByte(file, restart + 1, 0xD3), "stopped"},
      {"a byte before a restart marker",
       file.substr(0, restart) + std::string(1, '\x2A') + file.substr(restart), "stopped"},
      {"a byte before the end of image",
       file.substr(0, end) + std::string(1, '\0') + file.substr(end), "stopped"},
      {"a comment after the scan",
       file.substr(0, end) + std::string("\xFF\xFE\0\3x", 5) + file.substr(end), "stopped"},
      {"a restart marker early",
       file.substr(0, restart - 8) + "\xFF\xD1" + file.substr(restart - 8), "stopped"},
      {"an over-full Huffman table", over_full, "stopped"},
  };
  for (const Case& c : cases) EXPECT_EQ(OwnAgainstLibrary(c.file), c.expected) << c.label;
  EXPECT_THROW(LibraryCoefficients(Bytes(over_full), over_full.size()), EJPEG);
}

// Every byte of the entropy-coded data damaged in turn, three ways: the own decoding must stop
// or agree with libjpeg, whatever the damage makes of the codes.
TEST(EntropyBaseline, NeverGivesOtherCoefficientsForDamagedData) {
  const std::string file =
      MakeJpeg({.width = 48, .height = 32, .restart_rows = 1, .pixel = NoisyPixel});
  int same = 0, stopped = 0;
  for (std::size_t i = ScanData(file); i + 2 < file.size(); ++i) {
    for (const std::uint8_t value :
         {std::uint8_t{0x00}, std::uint8_t{0xFF}, static_cast<std::uint8_t>(file[i] ^ 0x5A)}) {
      const std::string result = OwnAgainstLibrary(ChangeByte(file, i, value));
      if (result == "same") {
        ++same;
      } else if (result == "stopped") {
        ++stopped;
      } else {
        ADD_FAILURE() << "byte " << i << " set to " << int{value} << ": " << result;
      }
    }
  }
  EXPECT_GT(same, 0);
  EXPECT_GT(stopped, 0);
}

}  // namespace
}  // namespace bildgroesse
