// The tool's own progressive entropy decoding against libjpeg's, coefficient for coefficient:
// the same coefficients for every clean file of every layout and scan script it takes, and for
// a damaged one either the same or a stop (the file then goes to libjpeg), never other
// coefficients.
#include "imaging/entropy_progressive.h"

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
using Sampling = std::vector<std::pair<int, int>>;
using Script = std::vector<ScanScript>;

// Spectral selection alone: every coefficient in one scan, bands of several widths.
const Script kSpectralOnly = {{{0, 1, 2}, 0, 0, 0, 0}, {{0}, 1, 1, 0, 0},  {{0}, 2, 9, 0, 0},
                              {{2}, 1, 63, 0, 0},      {{1}, 1, 63, 0, 0}, {{0}, 10, 63, 0, 0}};

// Successive approximation three and four levels deep, DC and AC.
const Script kDeepApproximation = {
    {{0, 1, 2}, 0, 0, 0, 3}, {{0}, 1, 63, 0, 3}, {{1}, 1, 63, 0, 2},      {{2}, 1, 63, 0, 2},
    {{0, 1, 2}, 0, 0, 3, 2}, {{0}, 1, 63, 3, 2}, {{0, 1, 2}, 0, 0, 2, 1}, {{0}, 1, 63, 2, 1},
    {{1}, 1, 63, 2, 1},      {{2}, 1, 63, 2, 1}, {{0, 1, 2}, 0, 0, 1, 0}, {{0}, 1, 63, 1, 0},
    {{1}, 1, 63, 1, 0},      {{2}, 1, 63, 1, 0}};

// DC scans of one component each, and one of two of the three; refinement in bands.
const Script kSeparateDc = {{{0}, 0, 0, 0, 1},   {{1, 2}, 0, 0, 0, 1}, {{0}, 1, 20, 0, 1},
                            {{0}, 21, 63, 0, 1}, {{1}, 1, 63, 0, 0},   {{2}, 1, 63, 0, 0},
                            {{2}, 0, 0, 1, 0},   {{0}, 0, 0, 1, 0},    {{1}, 0, 0, 1, 0},
                            {{0}, 1, 20, 1, 0},  {{0}, 21, 63, 1, 0}};

TEST(ProgressiveEntropy, GivesLibjpegsCoefficientsForEveryCleanFileItTakes) {
  struct Case {
    const char* label;
    JpegRequest request;
  };
  const Case cases[] = {
      {"4:2:0", {.width = 67, .height = 45, .progressive = true}},
      {"4:2:2",
       {.width = 67, .height = 45, .progressive = true, .sampling = {{2, 1}, {1, 1}, {1, 1}}}},
      {"4:4:4",
       {.width = 33, .height = 20, .progressive = true, .sampling = {{1, 1}, {1, 1}, {1, 1}}}},
      {"4:4:0",
       {.width = 33, .height = 41, .progressive = true, .sampling = {{1, 2}, {1, 1}, {1, 1}}}},
      {"chroma above luma",
       {.width = 41, .height = 30, .progressive = true, .sampling = {{1, 1}, {2, 2}, {2, 2}}}},
      {"gray", {.width = 35, .height = 27, .components = 1, .progressive = true}},
      {"RGB", {.width = 40, .height = 33, .progressive = true, .rgb_colour_space = true}},
      // Large coefficients: codes longer than the look-up, values beyond it, long EOB runs.
      {"quality 100", {.width = 64, .height = 48, .progressive = true, .quality = 100}},
      {"quality 20", {.width = 120, .height = 96, .progressive = true, .quality = 20}},
      {"one pixel", {.width = 1, .height = 1, .progressive = true}},
      {"spectral selection only", {.width = 67, .height = 45, .scans = kSpectralOnly}},
      {"successive approximation four levels deep",
       {.width = 67, .height = 45, .scans = kDeepApproximation}},
      {"DC scans of one and of two components",
       {.width = 67, .height = 45, .sampling = {{2, 1}, {1, 1}, {1, 1}}, .scans = kSeparateDc}},
      // The interval in MCUs changes from the interleaved scans to the others: a restart
      // interval defined again between scans.
      {"a restart every MCU row",
       {.width = 90, .height = 60, .progressive = true, .restart_rows = 1}},
      // More than eight intervals in a scan: the restart numbers wrap after 7.
      {"a restart every 3 MCUs",
       {.width = 90, .height = 60, .progressive = true, .restart_mcus = 3}},
  };
  for (const Case& c : cases) {
    JpegRequest request = c.request;
    request.pixel = NoisyPixel;
    EXPECT_EQ(OwnAgainstLibrary(MakeJpeg(request)), "same") << c.label;
  }
  // Flat blocks: the DC alone, every AC band one end-of-band run.
  EXPECT_EQ(OwnAgainstLibrary(MakeJpeg({.width = 150, .height = 40, .progressive = true})), "same");
}

// Every scan is read ahead before the first row is decoded, and a file with more scans than any
// encoder's script has goes to libjpeg: one coefficient's bits to a scan, twice over for the
// luma, and the chroma of one component (128 scans, which it takes) or of both (129).
TEST(ProgressiveEntropy, TakesAsManyScansAsAScriptOfOneCoefficientEachHas) {
  Script script = {{{0, 1, 2}, 0, 0, 0, 0}};
  for (int k = 1; k < 64; ++k) script.push_back({{0}, k, k, 0, 1});
  for (int k = 1; k < 64; ++k) script.push_back({{0}, k, k, 1, 0});
  script.push_back({{1}, 1, 63, 0, 0});
  ASSERT_EQ(script.size(), 128u);
  JpegRequest request = {.width = 40, .height = 24, .scans = script, .pixel = NoisyPixel};
  EXPECT_EQ(OwnAgainstLibrary(MakeJpeg(request)), "same");
  request.scans.push_back({{2}, 1, 63, 0, 0});
  EXPECT_EQ(OwnAgainstLibrary(MakeJpeg(request)), "stopped");
}

// A segment of `marker` with `payload`, as it stands in a file.
std::string SegmentBytes(int marker, const std::string& payload) {
  const std::size_t length = payload.size() + 2;
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                     static_cast<char>(length & 0xFF)} +
         payload;
}

std::string Inserted(const std::string& file, std::size_t at, const std::string& bytes) {
  return file.substr(0, at) + bytes + file.substr(at);
}

TEST(ProgressiveEntropy, LeavesToLibjpegWhatItWouldWarnOfRepairOrRefuse) {
  const std::string file =
      MakeJpeg({.width = 67, .height = 45, .progressive = true, .pixel = NoisyPixel});
  const std::string restarts = MakeJpeg(
      {.width = 90, .height = 60, .progressive = true, .restart_rows = 1, .pixel = NoisyPixel});
  // Right before the third scan's header: between two scans.
  const std::size_t between = ScanHeader(file, 2);
  const std::size_t last = ScanHeader(file, 9);
  ASSERT_LT(last, file.size());
  ASSERT_EQ(ScanHeader(file, 10), file.size());
  std::string quant_table;
  for (const Segment& s : ParseSegments(file)) {
    if (s.marker == 0xDB && quant_table.empty()) quant_table = SegmentBytes(0xDB, s.payload);
  }
  std::string restart_out_of_turn = restarts;
  for (std::size_t i = ScanData(restarts, 3); i + 1 < restarts.size(); ++i) {
    if (restarts[i] == '\xFF' && restarts[i + 1] == '\xD1') {
      restart_out_of_turn[i + 1] = '\xD5';
      break;
    }
  }
  // The last scan of a flat gray block (a refinement, with no coefficient to correct) with a
  // table of its own in slot 3: its one-bit code a coefficient of size 2, which libjpeg warns
  // of, its 2-bit code the end of band, its 11-bit code a coefficient of size 1; the data the
  // code of size 2 and what would end the block cleanly if its 11 bits were read instead.
  const std::string flat =
      MakeJpeg({.width = 8, .height = 8, .components = 1, .progressive = true});
  const std::size_t flat_last = ScanHeader(flat, 5);
  std::string counts(16, '\0');
  counts[0] = counts[1] = counts[10] = 1;
  std::string size_two = Inserted(
      flat, flat_last, SegmentBytes(0xC4, "\x13" + counts + std::string("\x02\x00\x01", 3)));
  const std::size_t sos = flat_last + size_two.size() - flat.size();
  size_two[sos + 6] = static_cast<char>((size_two[sos + 6] & 0xF0) | 3);
  size_two = size_two.substr(0, ScanData(size_two, 5)) + std::string("\0\x0B\xFF\xD9", 4);
  // A stuffed zero inside a later scan: libjpeg's progressive decoder reads fill bytes before it
  // on its slow path only, as one 0xFF data byte.
  const std::size_t stuffed = file.find(std::string("\xFF\0", 2), ScanData(file, 1));
  ASSERT_LT(stuffed, ScanHeader(file, 9));
  // A scan header's last byte holds its successive approximation; the one before its band's end.
  const std::size_t last_fields = ScanData(file, 9) - 1;
  ASSERT_EQ(file[last_fields], '\x10');
  struct Case {
    const char* label;
    std::string file;
    const char* expected;
    bool library_fails = false;
  };
  const Case cases[] = {
      // What libjpeg passes over without a word.
      {"a comment between scans", Inserted(file, between, SegmentBytes(0xFE, "x")), "same"},
      {"an APP1 segment between scans", Inserted(file, between, SegmentBytes(0xE1, "Exif")),
       "same"},
      {"fill bytes before a marker between scans", Inserted(file, between, "\xFF\xFF"), "same"},
      {"a restart marker between scans", Inserted(file, between, "\xFF\xD3"), "same"},
      {"fill bytes before a stuffed zero", Inserted(file, stuffed, "\xFF\xFF"), "same"},
      {"a restart interval defined between scans",
       Inserted(file, between, SegmentBytes(0xDD, std::string("\0\0", 2))), "same"},
      // What it reads, warns of, repairs or refuses.
      {"an APP0 segment between scans", Inserted(file, between, SegmentBytes(0xE0, "JFIF")),
       "stopped"},
      {"a quantization table between scans", Inserted(file, between, quant_table), "stopped"},
      {"a byte before a marker between scans", Inserted(file, between, "\x2A"), "stopped"},
      {"a comment of length 1", Inserted(file, between, std::string("\xFF\xFE\0\1", 4)), "stopped"},
      {"a refinement out of turn", ChangeByte(file, last_fields, 0x21), "stopped"},
      {"a first scan after its refinement", ChangeByte(file, last_fields, 0x01), "stopped"},
      {"a point transform past 13", ChangeByte(file, last_fields, 0x0E), "stopped", true},
      {"a band that ends before it starts", ChangeByte(file, last_fields - 1, 0x00), "stopped",
       true},
      {"a scan of an unknown component", ChangeByte(file, last + 5, 0x09), "stopped", true},
      {"data cut inside a later scan", CutAt(file, (ScanData(file, 5) + ScanHeader(file, 6)) / 2),
       "stopped"},
      {"no end of image", CutAt(file, file.size() - 2), "stopped"},
      {"a restart marker out of turn", restart_out_of_turn, "stopped"},
      {"a refinement code of size 2", size_two, "stopped"},
      {"a Huffman table of a bad length between scans",
       Inserted(file, between, SegmentBytes(0xC4, std::string(18, '\0'))), "stopped", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OwnAgainstLibrary(c.file), c.expected) << c.label;
    if (c.library_fails) {
      EXPECT_THROW(LibraryCoefficients(Bytes(c.file), c.file.size()), EJPEG) << c.label;
    } else {
      EXPECT_NO_THROW(LibraryCoefficients(Bytes(c.file), c.file.size())) << c.label;
    }
  }
}

// Every byte of every scan's entropy-coded data and of the markers between them damaged in
// turn, three ways: the own decoding must stop or agree with libjpeg, whatever the damage makes
// of the codes, the runs and the fields.
TEST(ProgressiveEntropy, NeverGivesOtherCoefficientsForDamagedData) {
  const std::string file = MakeJpeg(
      {.width = 32, .height = 24, .progressive = true, .restart_mcus = 2, .pixel = NoisyPixel});
  ExpectSameOrStoppedForEveryDamage(file, ScanData(file));
}

// Where a first scan of the AC band follows the band's last refinement, which libjpeg allows,
// coefficients of the earlier scans that it leaves zero keep their lowest bit, and the next
// refinement must leave such a coefficient as libjpeg does when a code passes it: libjpeg adds a
// correction bit only where the coefficient's bit is clear. One gray block, its two scans made
// by libjpeg, then the repeated first scan (one end of band) and a refinement made here: a new
// coefficient at the first zero after an odd coefficient, every correction bit 1.
TEST(ProgressiveEntropy, RefinesACoefficientWhoseBitIsSetAlreadyAsLibjpegDoes) {
  const std::string file =
      MakeJpeg({.width = 8,
                .height = 8,
                .components = 1,
                .scans = {{{0}, 0, 0, 0, 0}, {{0}, 1, 63, 0, 0}},
                .pixel = [](int x, int y) {
                  const auto v = static_cast<std::uint8_t>(40 + 9 * x + 5 * y + (x * y) % 7);
                  return Pixel{v, v, v, 0};
                }});
  const std::vector<std::int16_t> block = LibraryCoefficients(Bytes(file), file.size())[0];
  int place = 0, run = 0, passed = 0;
  bool odd = false;
  for (int k = 1; k <= 8 && place == 0; ++k) {
    const int c = block[kNaturalOrder[k]];
    if (c != 0) {
      odd = odd || (c & 1) != 0;
      ++passed;
    } else if (odd) {
      place = k;
    } else {
      ++run;
    }
  }
  ASSERT_NE(place, 0) << "no zero after an odd coefficient among the first eight";
  int after = 0;
  for (int k = place + 1; k < 64; ++k) after += block[kNaturalOrder[k]] != 0 ? 1 : 0;

  // Codes: 0 the end of band, 10 a coefficient of size 1 after `run` zeros.
  std::string table(1, '\x10');
  table += std::string{'\x01', '\x01'} + std::string(14, '\0');
  table += std::string{'\0', static_cast<char>(run << 4 | 1)};
  // The new coefficient's code and its sign bit (+), the passed coefficients' correction bits,
  // the end of band and the correction bits of the coefficients after it.
  const std::string bits = "101" + std::string(static_cast<std::size_t>(passed), '1') + "0" +
                           std::string(static_cast<std::size_t>(after), '1');
  std::string data;
  for (std::size_t i = 0; i < bits.size(); i += 8) {
    const std::string byte = (bits.substr(i, 8) + "1111111").substr(0, 8);
    data += static_cast<char>(std::stoi(byte, nullptr, 2));
    if (data.back() == '\xFF') data += '\0';
  }
  char id = 0;
  for (const Segment& s : ParseSegments(file)) {
    if (s.marker == 0xC2) id = s.payload[6];
  }
  const auto scan = [&](char approximation) {
    return SegmentBytes(0xDA, std::string{'\x01', id, '\0', '\x01', '\x3F', approximation});
  };
  const std::string repeated = file.substr(0, file.size() - 2) + SegmentBytes(0xC4, table) +
                               scan('\x01') + '\x7F' + scan('\x10') + data + "\xFF\xD9";
  EXPECT_EQ(OwnAgainstLibrary(repeated), "same");
}

}  // namespace
}  // namespace bildgroesse
