#include "support/jpeg_maker.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <jpeglib.h>

namespace bildgroesse::testing_support {
namespace {

struct TestErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void Fail(j_common_ptr codec) { std::longjmp(reinterpret_cast<TestErrors*>(codec->err)->jump, 1); }
void Quiet(j_common_ptr, int) {}

Pixel DefaultPixel(int x, int y) {
  const int block = (x / 8) * 7 + (y / 8) * 13;
  return Pixel{static_cast<std::uint8_t>(40 + block * 37 % 200),
               static_cast<std::uint8_t>(30 + block * 53 % 200),
               static_cast<std::uint8_t>(20 + block * 71 % 200), 0};
}

}  // namespace

Pixel Decoded::At(int x, int y) const {
  Pixel p{};
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * components;
  for (int c = 0; c < components; ++c) p[c] = pixels[at + c];
  return p;
}

std::string MakeJpeg(const JpegRequest& request) {
  const PixelSource pixel = request.pixel ? request.pixel : PixelSource(DefaultPixel);
  std::vector<JSAMPLE> samples(static_cast<std::size_t>(request.width) * request.height * request.components);
  for (int y = 0; y < request.height; ++y) {
    for (int x = 0; x < request.width; ++x) {
      const Pixel p = pixel(x, y);
      for (int c = 0; c < request.components; ++c) {
        samples[(static_cast<std::size_t>(y) * request.width + x) * request.components + c] = p[c];
      }
    }
  }

  jpeg_compress_struct codec{};
  TestErrors errors{};
  codec.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = Fail;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_compress(&codec);
    std::free(buffer);
    throw std::runtime_error("test JPEG could not be made");
  }
  jpeg_create_compress(&codec);
  jpeg_mem_dest(&codec, &buffer, &size);
  codec.image_width = static_cast<JDIMENSION>(request.width);
  codec.image_height = static_cast<JDIMENSION>(request.height);
  codec.input_components = request.components;
  codec.in_color_space = request.components == 1 ? JCS_GRAYSCALE : request.components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&codec);
  jpeg_set_quality(&codec, request.quality, TRUE);
  if (request.components == 4) {
    jpeg_set_colorspace(&codec, JCS_CMYK);
    codec.write_Adobe_marker = request.adobe_marker ? TRUE : FALSE;
  }
  if (request.progressive) jpeg_simple_progression(&codec);
  jpeg_start_compress(&codec, TRUE);
  for (const auto& [marker, payload] : request.markers) {
    jpeg_write_marker(&codec, marker, reinterpret_cast<const JOCTET*>(payload.data()),
                      static_cast<unsigned>(payload.size()));
  }
  while (codec.next_scanline < codec.image_height) {
    JSAMPROW row = samples.data() + static_cast<std::size_t>(codec.next_scanline) * request.width * request.components;
    jpeg_write_scanlines(&codec, &row, 1);
  }
  jpeg_finish_compress(&codec);
  jpeg_destroy_compress(&codec);
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return bytes;
}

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
  codec.dct_method = JDCT_FLOAT;
  jpeg_start_decompress(&codec);
  decoded.width = static_cast<int>(codec.output_width);
  decoded.height = static_cast<int>(codec.output_height);
  decoded.components = codec.output_components;
  decoded.pixels.resize(static_cast<std::size_t>(decoded.width) * decoded.height * decoded.components);
  while (codec.output_scanline < codec.output_height) {
    JSAMPROW row = decoded.pixels.data() +
                   static_cast<std::size_t>(codec.output_scanline) * decoded.width * decoded.components;
    jpeg_read_scanlines(&codec, &row, 1);
  }
  jpeg_finish_decompress(&codec);
  jpeg_destroy_decompress(&codec);
  return decoded;
}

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
    if (at + 3 >= bytes.size()) break;
    const std::size_t length = static_cast<std::size_t>(byte(at + 2)) << 8 | byte(at + 3);
    segment.payload = bytes.substr(at + 4, length >= 2 ? length - 2 : 0);
    segments.push_back(segment);
    at += 2 + length;
  }
  return segments;
}

int SofMarker(const std::string& bytes) {
  for (const Segment& s : ParseSegments(bytes)) {
    if (s.marker >= 0xC0 && s.marker <= 0xC2) return s.marker;
  }
  return 0;
}

std::string CutAt(const std::string& bytes, std::size_t length) { return bytes.substr(0, length); }

std::string ChangeByte(std::string bytes, std::size_t offset, std::uint8_t value) {
  bytes.at(offset) = static_cast<char>(value);
  return bytes;
}

std::string PngStart() {
  // Signature, then the IHDR chunk: length 13, type, 6 x 6, 8-bit RGB, and its CRC.
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         std::string("\x00\x00\x00\x0DIHDR\x00\x00\x00\x06\x00\x00\x00\x06\x08\x02\x00\x00\x00", 21) +
         std::string("\x6F\xAE\x78\x1F", 4);
}

std::string JpegFailureText(int code) { return "JPEG-Fehler #" + std::to_string(code); }

}  // namespace bildgroesse::testing_support
