/*
 * Builds JPEG test inputs in memory with libjpeg and takes JPEG files apart again for checking.
 * MakeJpeg and MakeCoefficientJpeg each hand a lambda to Compress, which owns the codec and turns
 * a libjpeg error into std::runtime_error; DecodeJpegForTest does the same for reading.
 * ParseSegments walks the markers without libjpeg, and the frame size and metadata edits work from
 * the offsets it reports. The Exif and ICC builders return bare marker payloads, without marker or
 * length bytes, which can go into a file through the request's markers. No state is kept between
 * calls.
 */
#include "support/jpeg_maker.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace bildgroesse::testing_support {
namespace {

// `pub` must stay the first member: libjpeg knows only its address, and Fail casts that back to
// the whole struct to reach `jump`.
struct TestErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return. The jump makes the caller's setjmp return 1,
// and the exception is thrown from there rather than through libjpeg's C frames.
void Fail(j_common_ptr codec) { std::longjmp(reinterpret_cast<TestErrors*>(codec->err)->jump, 1); }
void Quiet(j_common_ptr, int) {}

// One flat colour for each 8 x 8 block, so edges fall on block borders. At (8, 0) block is 7: 40 +
// 259 % 200 = 99, 30 + 371 % 200 = 201 and 20 + 497 % 200 = 117. For coordinates from 0 up the
// sums stay at 239 or less and fit a byte.
Pixel DefaultPixel(int x, int y) {
  const int block = (x / 8) * 7 + (y / 8) * 13;
  return Pixel{static_cast<std::uint8_t>(40 + block * 37 % 200),
               static_cast<std::uint8_t>(30 + block * 53 % 200),
               static_cast<std::uint8_t>(20 + block * 71 % 200), 0};
}

// Runs `write` on a new compressor that writes into memory, then finishes it; the file's bytes.
// A libjpeg failure jumps back here, so `write` keeps nothing alive that needs destroying.
std::string Compress(const std::function<void(jpeg_compress_struct&)>& write) {
  // Zeroed so that the memory manager pointer is null if creation itself fails; the destroy call
  // then finds nothing to release.
  jpeg_compress_struct codec{};
  TestErrors errors{};
  codec.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = Fail;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Has to precede the first libjpeg call that can fail, since Fail jumps to whatever `jump`
  // holds.
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_compress(&codec);
    std::free(buffer);
    throw std::runtime_error("test JPEG could not be made");
  }
  jpeg_create_compress(&codec);
  // With a null buffer libjpeg allocates and grows the memory itself, and the caller has to free
  // it.
  jpeg_mem_dest(&codec, &buffer, &size);
  write(codec);
  // Flushes the last data and stores the final address and size in `buffer` and `size`, so the
  // bytes are copied only after this. The buffer is not part of the codec's pools and outlives the
  // destroy.
  jpeg_finish_compress(&codec);
  jpeg_destroy_compress(&codec);
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return bytes;
}

}  // namespace

// Samples are interleaved by pixel, rows without padding: with width 6 and 3 components, (2, 1)
// starts at (1 * 6 + 2) * 3 = 24. Components the picture lacks stay 0. The coordinates must lie
// inside the picture.
Pixel Decoded::At(int x, int y) const {
  Pixel p{};
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * components;
  for (int c = 0; c < components; ++c) p[c] = pixels[at + c];
  return p;
}

// A slow gradient plus bytes of a position hash, so neighbours differ strongly and blocks carry
// high frequencies, unlike DefaultPixel's flat ones. The hash wraps in unsigned arithmetic and
// depends on nothing but x and y, so a picture can be recomputed for comparison.
Pixel NoisyPixel(int x, int y) {
  const unsigned h =
      (static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u) * 2654435761u;
  return Pixel{static_cast<std::uint8_t>((x * 3 + (h >> 24)) & 0xFF),
               static_cast<std::uint8_t>((y * 5 + (h >> 16)) & 0xFF),
               static_cast<std::uint8_t>((x + y + (h >> 8)) & 0xFF), 0};
}

// Pixels and scan script are prepared before Compress runs, so the vectors live outside the
// lambda, where a libjpeg jump cannot skip their destructors. Inside, the order of the settings
// matters, because several libjpeg calls overwrite what earlier ones set.
std::string MakeJpeg(const JpegRequest& request) {
  const PixelSource pixel = request.pixel ? request.pixel : PixelSource(DefaultPixel);
  std::vector<JSAMPLE> samples(static_cast<std::size_t>(request.width) * request.height *
                               request.components);
  for (int y = 0; y < request.height; ++y) {
    for (int x = 0; x < request.width; ++x) {
      const Pixel p = pixel(x, y);
      for (int c = 0; c < request.components; ++c) {
        samples[(static_cast<std::size_t>(y) * request.width + x) * request.components + c] = p[c];
      }
    }
  }

  jpeg_scan_info scans[MAX_COMPONENTS];  // read until the compression finishes
  std::vector<jpeg_scan_info> script;    // likewise
  for (const ScanScript& scan : request.scans) {
    // Value-initialised, so the component_index entries past comps_in_scan are 0.
    jpeg_scan_info& info = script.emplace_back();
    info.comps_in_scan = static_cast<int>(scan.components.size());
    for (std::size_t i = 0; i < scan.components.size(); ++i) {
      info.component_index[i] = scan.components[i];
    }
    info.Ss = scan.ss;
    info.Se = scan.se;
    info.Ah = scan.ah;
    info.Al = scan.al;
  }
  return Compress([&](jpeg_compress_struct& codec) {
    codec.image_width = static_cast<JDIMENSION>(request.width);
    codec.image_height = static_cast<JDIMENSION>(request.height);
    codec.input_components = request.components;
    codec.in_color_space = request.components == 1   ? JCS_GRAYSCALE
                           : request.components == 3 ? JCS_RGB
                                                     : JCS_CMYK;
    // Needs in_color_space, from which it picks the file's colour space: RGB input is stored as
    // YCbCr unless changed below.
    jpeg_set_defaults(&codec);
    // TRUE limits the quantisation steps to 255, which baseline files require even at low quality.
    jpeg_set_quality(&codec, request.quality, TRUE);
    if (request.components == 4) {
      jpeg_set_colorspace(&codec, JCS_CMYK);
      // Comes after jpeg_set_colorspace, which sets this flag itself and would undo the request.
      codec.write_Adobe_marker = request.adobe_marker ? TRUE : FALSE;
    }
    if (request.rgb_colour_space) jpeg_set_colorspace(&codec, JCS_RGB);
    // Follows the colour space calls, since these reset the sampling factors. Components without
    // an entry keep libjpeg's defaults: for YCbCr, 2 x 2 for the first and 1 x 1 for the others.
    for (std::size_t c = 0; c < request.sampling.size(); ++c) {
      codec.comp_info[c].h_samp_factor = request.sampling[c].first;
      codec.comp_info[c].v_samp_factor = request.sampling[c].second;
    }
    codec.restart_in_rows = request.restart_rows;
    if (request.separate_scans) {
      for (int c = 0; c < codec.num_components; ++c) {
        // One component per scan with all coefficients 0 to 63 at full precision: a sequential
        // file that is not interleaved.
        scans[c] = jpeg_scan_info{1, {c, 0, 0, 0}, 0, 63, 0, 0};
      }
      codec.scan_info = scans;
      codec.num_scans = codec.num_components;
    }
    // Installs a scan script of its own and so replaces the separate scans; an explicit script
    // below replaces either.
    if (request.progressive) jpeg_simple_progression(&codec);
    // Takes effect only with restart_rows at 0: a positive restart_in_rows makes libjpeg compute
    // the interval anew for each scan.
    if (request.restart_mcus > 0) {
      codec.restart_interval = static_cast<unsigned>(request.restart_mcus);
    }
    if (!script.empty()) {
      codec.scan_info = script.data();
      codec.num_scans = static_cast<int>(script.size());
    }
    // TRUE writes all tables, so the file is complete in itself. Extra markers are allowed only
    // between this call and the first scanline.
    jpeg_start_compress(&codec, TRUE);
    for (const auto& [marker, payload] : request.markers) {
      jpeg_write_marker(&codec, marker, reinterpret_cast<const JOCTET*>(payload.data()),
                        static_cast<unsigned>(payload.size()));
    }
    while (codec.next_scanline < codec.image_height) {
      JSAMPROW row = samples.data() + static_cast<std::size_t>(codec.next_scanline) *
                                          request.width * request.components;
      jpeg_write_scanlines(&codec, &row, 1);
    }
  });
}

// Stores the coefficients as `fill` gives them, with no DCT or colour conversion in between, so a
// test decides the exact values in the file. 3 x 2 blocks make a 24 x 16 picture.
std::string MakeCoefficientJpeg(int blocks_wide, int blocks_high, const BlockFill& fill) {
  jvirt_barray_ptr arrays[3];  // read until the compression finishes
  return Compress([&](jpeg_compress_struct& codec) {
    codec.image_width = static_cast<JDIMENSION>(8 * blocks_wide);
    codec.image_height = static_cast<JDIMENSION>(8 * blocks_high);
    codec.input_components = 3;
    codec.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&codec);
    jpeg_set_quality(&codec, 100, TRUE);  // every step 1
    for (int c = 0; c < 3; ++c) {
      // Without subsampling each component has exactly blocks_wide x blocks_high blocks, the size
      // requested for its array.
      codec.comp_info[c].h_samp_factor = codec.comp_info[c].v_samp_factor = 1;
      arrays[c] = (*codec.mem->request_virt_barray)(
          reinterpret_cast<j_common_ptr>(&codec), JPOOL_IMAGE, TRUE,
          static_cast<JDIMENSION>(blocks_wide), static_cast<JDIMENSION>(blocks_high), 1);
    }
    // Allocates the arrays requested above, so they can be accessed only from here on. Their
    // contents are read during jpeg_finish_compress, which leaves time to fill them now.
    jpeg_write_coefficients(&codec, arrays);
    for (int c = 0; c < 3; ++c) {
      for (int y = 0; y < blocks_high; ++y) {
        JBLOCKARRAY row = (*codec.mem->access_virt_barray)(
            reinterpret_cast<j_common_ptr>(&codec), arrays[c], static_cast<JDIMENSION>(y), 1, TRUE);
        for (int x = 0; x < blocks_wide; ++x) {
          // Zeroed anew for each block, so `fill` sets only what it wants nonzero. Index k runs in
          // row order, not zigzag: k = 8 is the first coefficient of the second row.
          std::int16_t block[64] = {};
          fill(c, x, y, block);
          for (int k = 0; k < 64; ++k) row[0][x][k] = block[k];
        }
      }
    }
  });
}

// Throws on libjpeg errors only. Warnings are dropped by Quiet, so a file whose image data ends
// early still yields a full-sized picture, the missing part filled in by libjpeg.
Decoded DecodeJpegForTest(const std::string& bytes) {
  jpeg_decompress_struct codec{};
  TestErrors errors{};
  codec.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = Fail;
  errors.pub.emit_message = Quiet;
  Decoded decoded;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&codec);
    throw std::runtime_error("test JPEG could not be decoded");
  }
  jpeg_create_decompress(&codec);
  jpeg_mem_src(&codec, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&codec, TRUE);
  // Set after jpeg_read_header, which resets the decoding parameters to their defaults.
  codec.dct_method = JDCT_FLOAT;
  jpeg_start_decompress(&codec);
  // The output dimensions and component count are final once decompression has started.
  decoded.width = static_cast<int>(codec.output_width);
  decoded.height = static_cast<int>(codec.output_height);
  decoded.components = codec.output_components;
  decoded.pixels.resize(static_cast<std::size_t>(decoded.width) * decoded.height *
                        decoded.components);
  while (codec.output_scanline < codec.output_height) {
    JSAMPROW row = decoded.pixels.data() + static_cast<std::size_t>(codec.output_scanline) *
                                               decoded.width * decoded.components;
    jpeg_read_scanlines(&codec, &row, 1);
  }
  jpeg_finish_decompress(&codec);
  jpeg_destroy_decompress(&codec);
  return decoded;
}

// Lists markers in file order with their offsets. Payloads are jumped over whole, so markers of a
// thumbnail inside an Exif segment are not reported.
std::vector<Segment> ParseSegments(const std::string& bytes) {
  std::vector<Segment> segments;
  std::size_t at = 0;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  while (at + 1 < bytes.size()) {
    if (byte(at) != 0xFF) {
      ++at;  // entropy-coded data
      continue;
    }
    const int marker = byte(at + 1);
    // No segments: FF 00 is a data byte FF, and D0 to D7 are restart markers without a length.
    // After FF FF only one byte is skipped, as the second FF may begin a marker.
    if (marker == 0x00 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD7)) {
      at += marker == 0xFF ? 1 : 2;
      continue;
    }
    Segment segment{marker, at, {}};
    if (marker == 0xD8 || marker == 0xD9) {
      segments.push_back(segment);
      at += 2;
      continue;
    }
    // The length field is cut off; the segments found so far are returned.
    if (at + 3 >= bytes.size()) break;
    const std::size_t length = static_cast<std::size_t>(byte(at + 2)) << 8 | byte(at + 3);
    // The length counts its own two bytes: FF FE 00 05 and three characters give a payload of 3,
    // and the walk moves on by 7. substr shortens the payload if the file ends inside it.
    segment.payload = bytes.substr(at + 4, length >= 2 ? length - 2 : 0);
    segments.push_back(segment);
    at += 2 + length;
  }
  return segments;
}

// The first baseline, extended or progressive frame header; marker 0 tells callers there is none.
Segment FrameSegment(const std::string& bytes) {
  for (const Segment& s : ParseSegments(bytes)) {
    if (s.marker >= 0xC0 && s.marker <= 0xC2) return s;
  }
  return Segment{0, 0, {}};
}

int SofMarker(const std::string& bytes) { return FrameSegment(bytes).marker; }

// The frame header's height and width set to other values, the rest of the file unchanged.
std::string WithFrameSize(std::string bytes, int width, int height) {
  const Segment frame = FrameSegment(bytes);
  if (frame.marker == 0) return bytes;
  // Past marker (2), length (2) and sample precision (1). Height comes before width, high byte
  // first: 300 becomes 01 2C.
  const std::size_t at = frame.offset + 5;
  bytes[at] = static_cast<char>(height >> 8);
  bytes[at + 1] = static_cast<char>(height & 0xFF);
  bytes[at + 2] = static_cast<char>(width >> 8);
  bytes[at + 3] = static_cast<char>(width & 0xFF);
  return bytes;
}

// Copies the stretches between dropped segments: APP1 to APP15 and comments. APP0 and APP14 stay,
// the latter because its Adobe marker affects how colours are decoded. From the first scan on, all
// bytes are kept.
std::string StripMetadata(const std::string& bytes) {
  std::string stripped;
  std::size_t kept_up_to = 0;
  for (const Segment& s : ParseSegments(bytes)) {
    if (s.marker == 0xDA) break;
    const bool described =
        (s.marker >= 0xE1 && s.marker <= 0xEF && s.marker != 0xEE) || s.marker == 0xFE;
    if (!described) continue;
    stripped += bytes.substr(kept_up_to, s.offset - kept_up_to);
    kept_up_to = s.offset + 4 + s.payload.size();
  }
  return stripped + bytes.substr(kept_up_to);
}

namespace {

// TIFF field types.
constexpr std::uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7;

struct TiffEntry {
  std::uint16_t tag;
  std::uint16_t type;
  // Counts values of the type, not bytes: three rationals count 3 but take 24 bytes.
  std::uint32_t count;
  std::string value;  // in the file's byte order; placed after the directory when over 4 bytes
};

// Writes TIFF directories in one byte order. Offsets must be known before the bytes exist, so
// callers lay out the file with Size first; Size and Directory have to agree on what goes behind
// the entries. Entries are written in the order given, and TIFF wants them ascending by tag.
class TiffWriter {
 public:
  explicit TiffWriter(bool big_endian) : big_endian_(big_endian) {}

  std::string U16(unsigned v) const {
    const char hi = static_cast<char>(v >> 8), lo = static_cast<char>(v);
    return big_endian_ ? std::string{hi, lo} : std::string{lo, hi};
  }
  std::string U32(std::uint32_t v) const {
    return big_endian_ ? U16(v >> 16) + U16(v & 0xFFFF) : U16(v & 0xFFFF) + U16(v >> 16);
  }
  TiffEntry Text(std::uint16_t tag, const std::string& text) const {
    // The terminating zero belongs to the value and is counted: "N" has count 2 and fits into the
    // entry.
    return {tag, kAscii, static_cast<std::uint32_t>(text.size() + 1), text + '\0'};
  }
  // A short sits at the start of the 4-byte field in both byte orders: 6 is 00 06 00 00 big-endian
  // and 06 00 00 00 little-endian.
  TiffEntry Short(std::uint16_t tag, unsigned v) const { return {tag, kShort, 1, U16(v) + U16(0)}; }
  TiffEntry Long(std::uint16_t tag, std::uint32_t v) const { return {tag, kLong, 1, U32(v)}; }
  TiffEntry Rationals(std::uint16_t tag, std::vector<std::uint32_t> numerators) const {
    std::string value;
    for (std::uint32_t n : numerators) value += U32(n) + U32(1);
    return {tag, kRational, static_cast<std::uint32_t>(numerators.size()), value};
  }

  static std::size_t Size(const std::vector<TiffEntry>& entries) {
    // Entry count (2), 12 per entry, offset of the next directory (4). The five GPS entries take
    // 66 bytes, plus 24 for each of the two coordinates: 114.
    std::size_t size = 2 + 12 * entries.size() + 4;
    for (const TiffEntry& e : entries) size += e.value.size() > 4 ? e.value.size() : 0;
    return size;
  }
  // The directory as it stands at TIFF offset `at`, its long values right after it.
  std::string Directory(const std::vector<TiffEntry>& entries, std::size_t at,
                        std::uint32_t next) const {
    std::string head = U16(static_cast<unsigned>(entries.size())), tail;
    std::size_t value_at = at + 2 + 12 * entries.size() + 4;
    for (const TiffEntry& e : entries) {
      head += U16(e.tag) + U16(e.type) + U32(e.count);
      if (e.value.size() <= 4) {
        head += e.value + std::string(4 - e.value.size(), '\0');
      } else {
        // The tail's length before appending is this value's place in it. In the GPS directory at
        // offset A, latitude lands at A + 66 and longitude at A + 90.
        head += U32(static_cast<std::uint32_t>(value_at + tail.size()));
        tail += e.value;
      }
    }
    return head + U32(next) + tail;
  }

 private:
  bool big_endian_;
};

}  // namespace

// Builds the directories with zero offsets, measures them, then fills in the real offsets. Each
// replacement is again 4 bytes, so the measured sizes still hold.
std::string CameraExif(int orientation, bool big_endian) {
  const TiffWriter w(big_endian);
  // clang-format off
  std::vector<TiffEntry> first = {
      w.Text(0x010F, "Canon"),                 // Make
      w.Text(0x0110, "Canon EOS 1000D"),       // Model
      w.Short(0x0112, static_cast<unsigned>(orientation)),
      w.Text(0x0132, "2024:05:01 12:34:56"),   // DateTime
      w.Text(0x013B, "Erika Mustermann"),      // Artist
      w.Long(0x8769, 0),                       // EXIF directory, set below
      w.Long(0x8825, 0),                       // GPS directory, set below
  };
  // The maker's own directory, as Canon writes it: the camera's serial number.
  const std::string maker_note = w.Directory({w.Long(0x000C, 1234567)}, 0, 0);
  const std::vector<TiffEntry> exif = {
      w.Text(0x9003, "2024:05:01 12:34:56"),   // DateTimeOriginal
      {0x927C, kUndefined, static_cast<std::uint32_t>(maker_note.size()), maker_note},  // MakerNote
      w.Text(0xA431, "0123456789"),            // BodySerialNumber
  };
  const std::vector<TiffEntry> gps = {
      {0x0000, kByte, 4, std::string("\2\3\0\0", 4)},     // GPSVersionID
      w.Text(0x0001, "N"),  w.Rationals(0x0002, {52, 31, 12}),
      w.Text(0x0003, "E"),  w.Rationals(0x0004, {13, 24, 36}),
  };
  const std::string thumbnail = MakeJpeg({.width = 8, .height = 8});
  std::vector<TiffEntry> second = {
      w.Short(0x0103, 6),                      // Compression: JPEG
      w.Long(0x0201, 0),                       // the thumbnail's offset, set below
      w.Long(0x0202, static_cast<std::uint32_t>(thumbnail.size())),
  };
  // clang-format on
  const std::size_t first_at = 8;
  const std::size_t exif_at = first_at + TiffWriter::Size(first);
  const std::size_t gps_at = exif_at + TiffWriter::Size(exif);
  const std::size_t second_at = gps_at + TiffWriter::Size(gps);
  const std::size_t thumbnail_at = second_at + TiffWriter::Size(second);
  // The indices follow the order of the lists above; inserting an entry before one of these moves
  // them.
  first[5].value = w.U32(static_cast<std::uint32_t>(exif_at));
  first[6].value = w.U32(static_cast<std::uint32_t>(gps_at));
  second[1].value = w.U32(static_cast<std::uint32_t>(thumbnail_at));
  // Offsets count from the byte order mark, not from "Exif", so the first directory is at 8. The
  // parts must be joined in the order in which their offsets were computed.
  return std::string("Exif\0\0", 6) + (big_endian ? "MM" : "II") + w.U16(42) + w.U32(8) +
         w.Directory(first, first_at, static_cast<std::uint32_t>(second_at)) +
         w.Directory(exif, exif_at, 0) + w.Directory(gps, gps_at, 0) +
         w.Directory(second, second_at, 0) + thumbnail;
}

// `colour_space` must have four characters, or the later header fields shift. The fixed part takes
// 170 bytes, so `size` matches the real length only from 170 up.
std::string IccProfile(const std::string& colour_space, std::size_t size) {
  const TiffWriter be(true);  // ICC profiles are big-endian
  const std::string copyright = "text" + std::string(4, '\0') + "made by the tests" + '\0';
  std::string profile = be.U32(static_cast<std::uint32_t>(size)) + "none" + be.U32(0x02100000) +
                        "mntr" + colour_space + "XYZ " + std::string(12, '\0') + "acsp";
  profile += std::string(128 - profile.size(), '\0');
  // The tag table starts at 128: a count and one 12-byte record end at 144, the offset given for
  // the text.
  profile +=
      be.U32(1) + "cprt" + be.U32(144) + be.U32(static_cast<std::uint32_t>(copyright.size()));
  profile += copyright;
  // Filler that depends on the position; as 7 is odd, all 256 byte values occur before it repeats.
  for (std::size_t i = profile.size(); i < size; ++i) profile += static_cast<char>(i * 7);
  return profile;
}

std::vector<std::string> IccChunks(const std::string& profile, int chunks) {
  std::vector<std::string> payloads;
  // Rounded up so the last chunk takes the remainder: 1000 bytes in 3 chunks give 334, 334 and
  // 332. A chunk that would start beyond the profile's end makes substr throw, as with 5 bytes in
  // 4 chunks.
  const std::size_t piece = (profile.size() + chunks - 1) / chunks;
  for (int i = 0; i < chunks; ++i) {
    // Chunk numbers start at 1, and number and count have one byte each, so 255 chunks are the
    // limit.
    payloads.push_back(std::string("ICC_PROFILE\0", 12) + static_cast<char>(i + 1) +
                       static_cast<char>(chunks) + profile.substr(i * piece, piece));
  }
  return payloads;
}

// A length beyond the end returns all the bytes.
std::string CutAt(const std::string& bytes, std::size_t length) { return bytes.substr(0, length); }

// Works on its own copy; at() throws std::out_of_range for an offset outside the file.
std::string ChangeByte(std::string bytes, std::size_t offset, std::uint8_t value) {
  bytes.at(offset) = static_cast<char>(value);
  return bytes;
}

std::string PngStart() {
  // Signature, then the IHDR chunk: length 13, type, 6 x 6, 8-bit RGB, and its CRC.
  const std::string signature("\x89PNG\r\n\x1a\n", 8);
  // The explicit lengths keep the zero bytes, at which a plain literal would end.
  const std::string header =
      std::string("\0\0\0\x0DIHDR", 8) + std::string("\0\0\0\x06\0\0\0\x06\x08\x02\0\0\0", 13);
  const std::string crc("\x6F\xAE\x78\x1F", 4);
  return signature + header + crc;
}

std::string JpegFailureText(int code) { return "JPEG-Fehler #" + std::to_string(code); }

}  // namespace bildgroesse::testing_support
