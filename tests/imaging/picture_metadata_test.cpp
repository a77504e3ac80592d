/*
 * Checks which metadata survives when a picture is loaded, resized and encoded again: a turned or
 * mirrored orientation and a complete RGB profile, and nothing else from the input. The first half
 * feeds single payloads to the readers and the writer, mostly a well-formed one with a few bytes
 * changed at known offsets. The second half sends whole files through TJPEGImage and ResizeJPEG
 * and lists the segments that come out. Stripped files serve as the yardstick there, since
 * metadata must not alter the coded picture. The metadata belongs to the image object, stays
 * through the assignment of a bitmap and is replaced by the next load.
 */
#include "imaging/picture_metadata.h"

#include <gtest/gtest.h>

#include <cstring>

#include "imaging/jpeg_image.h"
#include "imaging/resize_jpeg.h"
#include "runtime/failures.h"
#include "support/jpeg_maker.h"
#include "support/temp_dir.h"

namespace bildgroesse {
namespace {

using namespace testing_support;

// Exactly as long as the text, so that a read past its end is one the sanitizer sees.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A result of 0 means that no usable orientation was found; 1 to 8 are the values EXIF defines.
int OrientationOf(const std::string& payload) {
  const std::vector<std::uint8_t> bytes = Bytes(payload);
  return ExifOrientation(bytes.data(), bytes.size());
}

// The payload the tool itself writes, as a string that can be compared with a parsed segment.
std::string Minimal(int orientation) {
  const auto payload = OrientationPayload(orientation);
  return {payload.begin(), payload.end()};
}

// Offsets in CameraExif's payload: the first directory's offset, its entry count, and the
// Orientation entry (the third) with its type, count and value.
constexpr std::size_t kDirectoryOffset = 10, kEntryCount = 14, kOrientationEntry = 40;

// Writes the highest byte first, so it suits the big-endian payloads: 0x10000 becomes 00 01 00 00.
// The string is taken by value and the caller's payload stays as it was.
std::string Put32(std::string bytes, std::size_t at, std::uint32_t big_endian_value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(big_endian_value >> (24 - 8 * i));
  return bytes;
}

// CameraExif's big-endian orientation stored as one LONG of `value`.
std::string AsLong(const std::string& big_endian_exif, std::uint32_t value) {
  // An entry is a tag of 2 bytes, a type of 2, a count of 4 and a value field of 4. The low byte
  // of a big-endian type is at 3, where 4 means LONG. A LONG fills the whole value field, so all
  // four bytes from 8 on are rewritten.
  return Put32(ChangeByte(big_endian_exif, kOrientationEntry + 3, 4), kOrientationEntry + 8, value);
}

struct ExifCase {
  const char* name;
  std::string payload;
  // What the reader must return, with 0 for a payload it refuses.
  int orientation;
};

TEST(ExifOrientation, ReadsTheFirstDirectoryAndRefusesEveryDamage) {
  // Both start from 6, which differs from 0 and from the upright 1, so a damaged copy cannot pass
  // by accident.
  const std::string be = CameraExif(6, true);
  const std::string le = CameraExif(6, false);
  // Offsets in the directory count from the TIFF header at byte 6. So size - 7 points at the last
  // byte, where a count of two bytes does not fit, and 0xFFFFFFFF plus 6 would wrap to 5 in 32
  // bits. The value 0x0106 is 262, though its low byte alone looks like a valid 6. A big-endian
  // SHORT of 6 relabelled as LONG reads as 0x00060000 and is refused, while the little-endian
  // bytes 06 00 00 00 give 6 under either type.
  const ExifCase cases[] = {
      {"camera, big-endian", be, 6},
      {"camera, little-endian", le, 6},
      {"camera, upright", CameraExif(1, true), 1},
      {"camera, mirrored", CameraExif(2, false), 2},
      {"the tool's own payload", Minimal(8), 8},
      {"value 0", CameraExif(0, true), 0},
      {"value 9", CameraExif(9, false), 0},
      {"value 0x0106 read in the wrong order", ChangeByte(be, kOrientationEntry + 8, 1), 0},
      {"empty", "", 0},
      {"prefix only", std::string("Exif\0\0", 6), 0},
      {"not EXIF but XMP", "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 0},
      {"prefix without its second zero", ChangeByte(be, 5, 'x'), 0},
      {"unknown byte order", ChangeByte(be, 6, 'X'), 0},
      {"mixed byte order marks", ChangeByte(be, 7, 'I'), 0},
      {"wrong magic number", ChangeByte(be, 9, 43), 0},
      {"directory offset past the end", Put32(be, kDirectoryOffset, 0x7FFFFFF0), 0},
      {"directory offset at the last byte",
       Put32(be, kDirectoryOffset, static_cast<std::uint32_t>(be.size() - 7)), 0},
      {"directory offset wraps around", Put32(be, kDirectoryOffset, 0xFFFFFFFF), 0},
      {"directory inside the header", Put32(be, kDirectoryOffset, 4), 0},
      {"entry count beyond the segment", ChangeByte(be, kEntryCount, 0xFF), 0},
      {"cut inside the directory", CutAt(be, kEntryCount + 2 + 12 * 4), 0},
      {"orientation with two values", ChangeByte(be, kOrientationEntry + 7, 2), 0},
      {"no orientation entry", ChangeByte(be, kOrientationEntry + 1, 0x13), 0},
      // As some writers store it: a LONG or an SSHORT, one value at the start of the field.
      {"orientation as a LONG", AsLong(be, 6), 6},
      {"little-endian orientation as a LONG", ChangeByte(le, kOrientationEntry + 2, 4), 6},
      {"orientation as an SSHORT", ChangeByte(be, kOrientationEntry + 3, 8), 6},
      {"little-endian orientation as an SSHORT", ChangeByte(le, kOrientationEntry + 2, 8), 6},
      {"a LONG holding a SHORT's bytes", ChangeByte(be, kOrientationEntry + 3, 4), 0},
      {"a LONG of 9", AsLong(be, 9), 0},
      {"a LONG of 2^32 - 2", AsLong(be, 0xFFFFFFFE), 0},
      {"a LONG with two values", ChangeByte(AsLong(be, 6), kOrientationEntry + 7, 2), 0},
      {"a negative SSHORT",
       Put32(ChangeByte(be, kOrientationEntry + 3, 8), kOrientationEntry + 8, 0xFFFA0000), 0},
      {"orientation as an SLONG",
       Put32(ChangeByte(be, kOrientationEntry + 3, 9), kOrientationEntry + 8, 6), 0},
  };
  for (const ExifCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The trace names the case, so one failure does not hide which damage was misread and the
    // remaining cases still run.
    EXPECT_EQ(OrientationOf(c.payload), c.orientation);
  }
}

TEST(ExifOrientation, EveryCutStaysInsideTheSegment) {
  // Under the sanitizers, any read past a cut is a failure of its own.
  for (const bool big_endian : {true, false}) {
    const std::string full = CameraExif(6, big_endian);
    // Two bytes of count and seven entries of 12 bytes after offset 14 end at 100. The Orientation
    // entry is already complete at 52, but the reader wants the whole directory and answers 0 up
    // to length 99.
    const std::size_t directory_end = kEntryCount + 2 + 12 * 7;
    // Runs up to and including the full size, so the uncut payload is tested as well.
    for (std::size_t length = 0; length <= full.size(); ++length) {
      SCOPED_TRACE(length);
      EXPECT_EQ(OrientationOf(CutAt(full, length)), length >= directory_end ? 6 : 0);
    }
  }
}

TEST(OrientationPayload, IsATiffHeaderAndOneEntry) {
  // The 32 bytes are 6 of prefix, 8 of TIFF header, 2 of entry count, 12 of the one entry and 4
  // zeros for "no further directory". The SHORT value stands in the first two bytes of its field.
  EXPECT_EQ(Minimal(6), std::string("Exif\0\0MM\0\x2A\0\0\0\x08"
                                    "\0\x01"
                                    "\x01\x12\0\x03\0\0\0\x01\0\x06\0\0"
                                    "\0\0\0\0",
                                    32));
  // Writer and reader have to agree on each valid value, the upright 1 included.
  for (int orientation = 1; orientation <= 8; ++orientation) {
    EXPECT_EQ(OrientationOf(Minimal(orientation)), orientation);
  }
}

TEST(IsRgbProfile, NeedsACompleteRgbHeader) {
  // The colour space is a four-byte code, hence the space after RGB. The size declared in the
  // header must equal the bytes given, so one byte fewer and one more are both refused. An ICC
  // header takes 128 bytes, which 127 just miss, and its signature starts at byte 36.
  const std::string rgb = IccProfile("RGB ", 300);
  const struct {
    const char* name;
    std::string profile;
    bool rgb;
  } cases[] = {
      {"RGB", rgb, true},
      {"CMYK", IccProfile("CMYK", 300), false},
      {"grey", IccProfile("GRAY", 300), false},
      {"cut short of its declared size", CutAt(rgb, 299), false},
      {"longer than its declared size", rgb + "x", false},
      {"header only", CutAt(IccProfile("RGB ", 127), 127), false},
      {"no profile signature", ChangeByte(rgb, 36, 'b'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes = Bytes(c.profile);
    EXPECT_EQ(IsRgbProfile(bytes.data(), bytes.size()), c.rgb);
  }
}

// The picture's metadata through load, resize and encode.

ByteBuffer Buffer(const std::string& bytes) {
  ByteBuffer buffer;
  buffer.Resize(bytes.size());
  // memcpy must not be given a null pointer, even for zero bytes, and an empty buffer may hold
  // one.
  if (!bytes.empty()) std::memcpy(buffer.Data(), bytes.data(), bytes.size());
  return buffer;
}

std::string Text(const ByteBuffer& buffer) {
  // The explicit size keeps zero bytes inside the data from ending the string.
  return std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
}

// What the batch does with one file: load, resize to half the stored size, encode.
std::string Resized(TJPEGImage& image, const std::string& input) {
  // Takes the caller's image, so settings made before and metadata left by an earlier load can be
  // put to the test. A 48 x 32 file comes out as 24 x 16.
  image.LoadFromBytes(Buffer(input));
  ResizeJPEG(image, image.Width() / 2, image.Height() / 2);
  return Text(image.CompressedBytes());
}
std::string Resized(const std::string& input) {
  // A fresh image has default settings and no history, which makes this form the reference for the
  // other.
  TJPEGImage image;
  return Resized(image, input);
}

// Every segment before the first scan that is not part of the picture's coding, in order.
std::vector<std::pair<int, std::string>> MetadataSegments(const std::string& bytes) {
  std::vector<std::pair<int, std::string>> found;
  for (const Segment& s : ParseSegments(bytes)) {
    // Application and comment segments are looked for ahead of the picture data; the first scan
    // header ends the search.
    if (s.marker == 0xDA) break;
    // 0xE0 to 0xEF are the application segments and 0xFE is the comment. The JFIF header is 0xE0,
    // so an output without any metadata still yields one entry.
    if ((s.marker >= 0xE0 && s.marker <= 0xEF) || s.marker == 0xFE)
      found.emplace_back(s.marker, s.payload);
  }
  return found;
}

// The lengths are given because the text contains zero bytes, at which a plain literal would end.
const std::string kJfif("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14);
const std::string kXmp("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta>GPS 52N 13E</x:xmpmeta>", 63);

std::string OneChunkProfile(const std::string& profile) {
  // A chunk starts with the 12 bytes of the zero-ended name, then its number and the number of
  // chunks: here 1 of 1.
  return std::string("ICC_PROFILE\0\x01\x01", 14) + profile;
}

TEST(PictureMetadata, OutputKeepsOnlyTheOrientationOfACameraExif) {
  for (const bool big_endian : {true, false}) {
    SCOPED_TRACE(big_endian ? "big-endian" : "little-endian");
    // The orientation is surrounded by XMP with a position, a comment and IPTC data, all of which
    // have to disappear.
    const std::string input = MakeJpeg({.width = 48,
                                        .height = 32,
                                        .markers = {{0xE1, CameraExif(6, big_endian)},
                                                    {0xE1, kXmp},
                                                    {0xFE, "taken on holiday"},
                                                    {0xED, "Photoshop 3.0 IPTC data"}}});
    TJPEGImage image;
    image.LoadFromBytes(Buffer(input));
    EXPECT_EQ(image.Metadata().orientation, 6);
    // The size rule sees the stored sides, whatever the orientation says.
    EXPECT_EQ(image.Width(), 48);
    EXPECT_EQ(image.Height(), 32);
    // Both byte orders have to give the same big-endian payload, since the output is written anew
    // and not copied from the camera.
    const std::string output = Resized(image, input);
    EXPECT_EQ(MetadataSegments(output),
              (std::vector<std::pair<int, std::string>>{{0xE0, kJfif}, {0xE1, Minimal(6)}}));
    // With the metadata removed from both sides the bytes must match: the orientation is passed on
    // as a tag and the pixels are not turned.
    EXPECT_EQ(StripMetadata(output), Resized(StripMetadata(input)));
  }
}

TEST(PictureMetadata, AnOrientationReadFromALongOrAnSShortIsWrittenAsAShort) {
  const std::string as_long = AsLong(CameraExif(6, true), 6);
  // In little-endian order the low byte of the type comes first, at 2 and not 3; 8 is SSHORT. The
  // value bytes can stay as they are.
  const std::string as_signed_short = ChangeByte(CameraExif(6, false), kOrientationEntry + 2, 8);
  for (const std::string& exif : {as_long, as_signed_short}) {
    // Minimal(6) carries a SHORT, so equality with it shows that the type found in the input is
    // not passed on.
    const std::string output = Resized(MakeJpeg({.markers = {{0xE1, exif}}}));
    EXPECT_EQ(MetadataSegments(output),
              (std::vector<std::pair<int, std::string>>{{0xE0, kJfif}, {0xE1, Minimal(6)}}));
  }
}

TEST(PictureMetadata, OutputKeepsAnRgbProfileReassembledFromItsChunks) {
  const std::string profile = IccProfile("RGB ", 700);
  // Each chunk carries its own number and the total, which is what allows the profile to be put
  // together from any order.
  const std::vector<std::string> chunks = IccChunks(profile, 2);
  // The second chunk comes first: the sequence numbers give the order.
  const std::string input =
      MakeJpeg({.width = 40,
                .height = 24,
                .markers = {{0xE2, chunks[1]}, {0xE1, CameraExif(8, true)}, {0xE2, chunks[0]}}});
  // The 700 bytes come back as a single chunk numbered 1 of 1, placed after the orientation,
  // wherever the segments stood in the input.
  const std::string output = Resized(input);
  EXPECT_EQ(MetadataSegments(output),
            (std::vector<std::pair<int, std::string>>{
                {0xE0, kJfif}, {0xE1, Minimal(8)}, {0xE2, OneChunkProfile(profile)}}));
  EXPECT_EQ(StripMetadata(output), Resized(StripMetadata(input)));

  // A grey output would contradict an RGB profile: only the orientation stays.
  TJPEGImage grey;
  // The setting outlasts the load inside Resized, so the colour input is encoded as grey.
  grey.Settings().Grayscale = true;
  EXPECT_EQ(MetadataSegments(Resized(grey, input)),
            (std::vector<std::pair<int, std::string>>{{0xE0, kJfif}, {0xE1, Minimal(8)}}));
}

TEST(PictureMetadata, NothingElseGivesTheBytesOfTheStrippedFile) {
  const std::string rgb = IccProfile("RGB ", 600);
  // Either chunk alone is incomplete. The same chunk given twice makes the right count of two, but
  // number 2 is still absent, so counting segments is not enough.
  const std::vector<std::string> chunks = IccChunks(rgb, 2);
  // Orientation 6 would be written if it were read, so its absence from the output is a real
  // refusal. As a second EXIF segment it is ignored, because the first one, which says upright,
  // decides. Upright itself is valid but needs no tag. The offset 0x10000 is beyond what a JPEG
  // segment can hold at all, and the changed count byte claims 0x7F07 entries in place of 7.
  const std::string exif = CameraExif(6, true);
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"upright", MakeJpeg({.markers = {{0xE1, CameraExif(1, false)}}})},
      {"orientation 9", MakeJpeg({.markers = {{0xE1, CameraExif(9, true)}}})},
      {"directory past the end",
       MakeJpeg({.markers = {{0xE1, Put32(exif, kDirectoryOffset, 0x10000)}}})},
      {"directory count too large",
       MakeJpeg({.markers = {{0xE1, ChangeByte(exif, kEntryCount, 0x7F)}}})},
      {"orientation of the wrong type",
       MakeJpeg({.markers = {{0xE1, ChangeByte(exif, kOrientationEntry + 3, 5)}}})},
      {"EXIF cut after its header", MakeJpeg({.markers = {{0xE1, CutAt(exif, 12)}}})},
      {"a later EXIF segment", MakeJpeg({.markers = {{0xE1, CameraExif(1, true)}, {0xE1, exif}}})},
      {"XMP only", MakeJpeg({.markers = {{0xE1, kXmp}}})},
      {"CMYK profile of a CMYK file",
       MakeJpeg({.components = 4,
                 .adobe_marker = true,
                 .markers = {{0xE2, OneChunkProfile(IccProfile("CMYK", 900))}}})},
      {"RGB profile of a CMYK file",
       MakeJpeg(
           {.components = 4, .adobe_marker = true, .markers = {{0xE2, OneChunkProfile(rgb)}}})},
      {"grey profile of a grey file",
       MakeJpeg({.components = 1, .markers = {{0xE2, OneChunkProfile(IccProfile("GRAY", 400))}}})},
      {"RGB profile of a grey file",
       MakeJpeg({.components = 1, .markers = {{0xE2, OneChunkProfile(rgb)}}})},
      {"one chunk of two missing", MakeJpeg({.markers = {{0xE2, chunks[0]}}})},
      {"a chunk twice", MakeJpeg({.markers = {{0xE2, chunks[0]}, {0xE2, chunks[0]}}})},
      {"profile shorter than it says",
       MakeJpeg({.markers = {{0xE2, OneChunkProfile(CutAt(rgb, 500))}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = Resized(c.input);
    EXPECT_EQ(MetadataSegments(output), (std::vector<std::pair<int, std::string>>{{0xE0, kJfif}}));
    // Compares the whole files, so a refused tag or profile cannot leave a trace in the coding
    // either.
    EXPECT_EQ(output, Resized(StripMetadata(c.input)));
  }
}

TEST(PictureMetadata, BelongsToTheLoadedFileOnly) {
  const std::string marked =
      MakeJpeg({.width = 32,
                .height = 32,
                .markers = {{0xE1, CameraExif(6, false)},
                            {0xE2, OneChunkProfile(IccProfile("RGB ", 300))}}});
  // Same size as the marked file but without metadata, so anything extra in its output would be
  // left over from the load before.
  const std::string plain = MakeJpeg({.width = 32, .height = 32});
  TJPEGImage image;
  image.LoadFromBytes(Buffer(marked));
  EXPECT_EQ(image.Metadata().orientation, 6);
  EXPECT_EQ(image.Metadata().icc_profile.size(), 300u);

  // Kept through the decode and the assignment of a bitmap, written by the encoding.
  TBitmap decoded;
  decoded.Assign(image);
  image.Assign(decoded);
  // The three are the JFIF header, the orientation and the profile; the pixels came through a
  // bitmap, which the image had to outlast with its metadata.
  EXPECT_EQ(MetadataSegments(Text(image.CompressedBytes())).size(), 3u);

  // The next load replaces it.
  EXPECT_EQ(Resized(image, plain), Resized(plain));
  EXPECT_EQ(image.Metadata().orientation, 0);
  EXPECT_TRUE(image.Metadata().icc_profile.empty());

  // A load that fails leaves none behind for the bitmap assigned after it.
  image.LoadFromBytes(Buffer(marked));
  // The profile's segment alone takes 4 + 14 + 300 = 318 bytes, so a cut at 300 falls before its
  // end. The orientation stands ahead of it and must be dropped all the same.
  EXPECT_THROW(image.LoadFromBytes(Buffer(CutAt(marked, 300))), EJPEG);
  image.Assign(decoded);
  // The one segment left is the JFIF header. The bitmap was decoded earlier and is still usable
  // after the failed load.
  EXPECT_EQ(MetadataSegments(Text(image.CompressedBytes())).size(), 1u);

  // A save without an assigned bitmap writes the loaded bytes, camera data and all.
  TempDir dir;
  // A new load is needed, because the image holds an assigned bitmap and a save would encode that.
  image.LoadFromBytes(Buffer(marked));
  image.SaveToFile(dir.PathOf("copy.jpg"));
  EXPECT_EQ(dir.Read("copy.jpg"), marked);
}

}  // namespace
}  // namespace bildgroesse
