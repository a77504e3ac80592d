// Tiny JPEG files made in memory with libjpeg directly (independent of the tool's codec code),
// a plain decoder to check results, and byte helpers to damage files on purpose.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bildgroesse::testing_support {

// Channel values of one pixel: gray in [0]; red, green, blue; or cyan, magenta, yellow, black.
using Pixel = std::array<std::uint8_t, 4>;
using PixelSource = std::function<Pixel(int x, int y)>;

// Detail in every block, so that every coefficient of the inverse DCT counts and the entropy
// coding meets codes of every length.
Pixel NoisyPixel(int x, int y);

// One scan of a scan script: the components it holds (frame indices), its band of coefficients
// in code order and its successive approximation (the bit positions before and after it).
struct ScanScript {
  std::vector<int> components;
  int ss = 0, se = 63, ah = 0, al = 0;
};

struct JpegRequest {
  int width = 16;
  int height = 16;
  int components = 3;  // 1 gray, 3 colour, 4 CMYK
  bool progressive = false;
  bool adobe_marker = false;  // CMYK stored inverted, as with an Adobe marker
  int quality = 95;
  // The sampling factors (horizontal, vertical) of each component; empty: the library's default.
  std::vector<std::pair<int, int>> sampling;
  bool rgb_colour_space = false;  // three components stored as RGB rather than YCbCr
  int restart_rows = 0;           // a restart marker every so many MCU rows
  int restart_mcus = 0;           // or every so many MCUs
  std::vector<ScanScript> scans;  // a scan script of the file's own (progressive where it says)
  bool separate_scans = false;    // sequential, one scan per component
  PixelSource pixel;              // default: flat 8x8 blocks of distinct colours
  std::vector<std::pair<int, std::string>> markers;  // (marker code, payload) after JFIF
};

std::string MakeJpeg(const JpegRequest& request);

// A colour file written from its quantized coefficients (jpeg_write_coefficients), so that a
// test says exactly which coefficients each block has: YCbCr 4:4:4, one baseline scan, every
// quantization step 1, blocks_wide x blocks_high blocks per component. `fill` gives block
// (x, y) of component `component`, 64 coefficients in natural order, all 0 before.
using BlockFill = std::function<void(int component, int x, int y, std::int16_t block[64])>;
std::string MakeCoefficientJpeg(int blocks_wide, int blocks_high, const BlockFill& fill);

struct Decoded {
  int width = 0, height = 0, components = 0;
  std::vector<std::uint8_t> pixels;  // interleaved, components per pixel
  Pixel At(int x, int y) const;
};
// Decodes with libjpeg's defaults (integer IDCT aside: JDCT_FLOAT, RGB or gray output).
Decoded DecodeJpegForTest(const std::string& bytes);

// One marker segment as found in a file: the code (0xD8 for SOI ...), where it starts and the
// payload after its length field.
struct Segment {
  int marker;
  std::size_t offset;
  std::string payload;
};
// The segments up to and including the first SOS, then every marker after entropy data.
std::vector<Segment> ParseSegments(const std::string& bytes);

// The file's first frame header (marker 0xC0 baseline, 0xC1, 0xC2 progressive); marker 0 when
// there is none.
Segment FrameSegment(const std::string& bytes);
// Its marker.
int SofMarker(const std::string& bytes);
// The frame header's height and width set to other values, the rest of the file unchanged.
std::string WithFrameSize(std::string bytes, int width, int height);

// The file without the segments that only describe it: every APPn but JFIF (APP0) and Adobe
// (APP14), which say how the samples decode, and every comment.
std::string StripMetadata(const std::string& bytes);

// An APP1 payload as a camera writes it, in big-endian (Motorola) or little-endian (Intel)
// order: the first directory with make, model, date, artist, `orientation` and pointers to an
// EXIF directory (date taken, serial number, the maker's directory with its own serial number)
// and a GPS directory (position), then a second directory with a thumbnail JPEG. The first
// directory starts at payload offset 14.
std::string CameraExif(int orientation, bool big_endian);

// An ICC profile of `size` bytes (at least 170) whose header names `colour_space` ("RGB ",
// "CMYK", "GRAY") as its data colour space, with one copyright tag and filler after it.
std::string IccProfile(const std::string& colour_space, std::size_t size);
// The APP2 payloads that carry `profile` in `chunks` pieces of nearly equal size, numbered
// from 1, in order.
std::vector<std::string> IccChunks(const std::string& profile, int chunks);

std::string CutAt(const std::string& bytes, std::size_t length);
std::string ChangeByte(std::string bytes, std::size_t offset, std::uint8_t value);

// The start of a PNG file, signature and header chunk of a 6 x 6 picture: what a file named .jpg
// that is no JPEG begins with.
std::string PngStart();

// The tool's message for libjpeg's failure `code` (one of jerror.h's JERR_* names).
std::string JpegFailureText(int code);

}  // namespace bildgroesse::testing_support
