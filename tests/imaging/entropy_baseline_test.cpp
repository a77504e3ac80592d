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
#include "support/own_coefficients.h"

namespace bildgroesse {
namespace {

using namespace testing_support;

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
      // The restart markers count 0 to 7 and start again.
      {"eleven restart intervals", {.width = 24, .height = 176, .restart_rows = 1}},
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
  // The first table (luminance DC, the standard one) changed to have two codes too many
  // (over-full), or one code moved from 9 bits to 8, which makes the last code all ones.
  std::string over_full = file, all_ones = file;
  for (const Segment& s : ParseSegments(file)) {
    if (s.marker != 0xC4) continue;
    const std::size_t counts = s.offset + 4;  // counts + n: the number of codes of n bits
    ASSERT_EQ(file.substr(counts + 1, 9), std::string("\0\1\5\1\1\1\1\1\1", 9));
    over_full.replace(counts + 1, 3, std::string("\2\0\4", 3));
    all_ones.replace(counts + 8, 2, std::string("\2\0", 2));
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
      {"a Huffman table whose last code is all ones", all_ones, "stopped"},
  };
  for (const Case& c : cases) EXPECT_EQ(OwnAgainstLibrary(c.file), c.expected) << c.label;
  EXPECT_THROW(LibraryCoefficients(Bytes(over_full), over_full.size()), EJPEG);
  EXPECT_THROW(LibraryCoefficients(Bytes(all_ones), all_ones.size()), EJPEG);
}

// The byte sequences that libjpeg reads in more than one way or with a warning, in files large
// enough for its fast path (taken for a scan without restart intervals while at least 512 bytes
// a block are left), which reads fill bytes before a stuffed zero otherwise than its slow path,
// and in a file with restart intervals, which only the slow path reads.
TEST(EntropyBaseline, FollowsBothOfLibjpegsReadersOrStops) {
  const JpegRequest request = {.width = 256, .height = 160, .quality = 75, .pixel = NoisyPixel};
  JpegRequest with_restarts = request;
  with_restarts.restart_rows = 1;
  const std::string plain = MakeJpeg(request);
  struct Base {
    const char* label;
    std::string file;
    bool restarts;
  };
  const Base bases[] = {
      {"no restart interval", plain, false},
      // The fast path then reads up to the end of the image.
      {"no restart interval, 4 kB after the end of image", plain + std::string(4096, 'x'), false},
      {"a restart every MCU row", MakeJpeg(with_restarts), true},
  };
  for (const Base& base : bases) {
    const std::string& file = base.file;
    const std::size_t data = ScanData(file), end = MarkerAfterScan(file, 0xD9);
    std::vector<std::size_t> stuffed, restarts, inside;
    for (std::size_t i = data; i < end; ++i) {
      if (static_cast<std::uint8_t>(file[i]) != 0xFF) {
        if (i % 101 == 0 && static_cast<std::uint8_t>(file[i - 1]) != 0xFF) inside.push_back(i);
        continue;
      }
      (file[i + 1] == 0 ? stuffed : restarts).push_back(i);
      ++i;
    }
    ASSERT_GT(end - data, 4 * 512 * 6) << base.label;
    ASSERT_GT(stuffed.size(), 20u) << base.label;
    ASSERT_EQ(restarts.size(), base.restarts ? 9u : 0u) << base.label;
    struct Sequence {
      const char* label;
      std::vector<std::size_t> at;  // where the bytes go in
      std::string bytes;
      const char* expected;
    };
    const char* const fill_before_zero = base.restarts ? "same" : "stopped";
    const Sequence sequences[] = {
        {"a fill byte before a stuffed zero", stuffed, "\xFF", fill_before_zero},
        {"three fill bytes before a stuffed zero", stuffed, "\xFF\xFF\xFF", fill_before_zero},
        {"fill bytes before a restart marker", restarts, "\xFF\xFF", "same"},
        {"a fill byte before the end of image", {end}, "\xFF", "same"},
        {"three fill bytes before the end of image", {end}, "\xFF\xFF\xFF", "same"},
        {"a restart marker and fill bytes after the scan", {end}, "\xFF\xFF\xD5\xFF", "same"},
        {"the end of image inside the data", inside, "\xFF\xD9", "stopped"},
        {"fill bytes and a restart marker inside the data", inside, "\xFF\xFF\xD0", "stopped"},
        {"a table marker inside the data", inside, "\xFF\xC4", "stopped"},
        {"a reserved marker inside the data", inside, "\xFF\x01", "stopped"},
        {"fill bytes at the start of the data", {data}, "\xFF\xFF", "stopped"},
    };
    for (const Sequence& sequence : sequences) {
      for (const std::size_t at : sequence.at) {
        const std::string changed = file.substr(0, at) + sequence.bytes + file.substr(at);
        EXPECT_EQ(OwnAgainstLibrary(changed), sequence.expected)
            << base.label << ", " << sequence.label << " at " << at;
      }
    }
    // Cut short: at every point near a 0xFF byte (inside stuffed zeros, fill bytes and
    // markers), near the end and at many other points.
    for (std::size_t length = data; length < end + 2; ++length) {
      bool near_ff = length + 8 > end;
      for (std::size_t i = length - 3; i < length + 3 && !near_ff; ++i) {
        near_ff = static_cast<std::uint8_t>(file[i]) == 0xFF;
      }
      if (!near_ff && length % 53 != 0) continue;
      ASSERT_EQ(OwnAgainstLibrary(CutAt(file, length)), "stopped")
          << base.label << ", cut at " << length;
    }
  }
}

// Every byte of the entropy-coded data damaged in turn, three ways: the own decoding must stop
// or agree with libjpeg, whatever the damage makes of the codes.
TEST(EntropyBaseline, NeverGivesOtherCoefficientsForDamagedData) {
  const std::string file =
      MakeJpeg({.width = 48, .height = 32, .restart_rows = 1, .pixel = NoisyPixel});
  ExpectSameOrStoppedForEveryDamage(file, ScanData(file));
}

}  // namespace
}  // namespace bildgroesse
