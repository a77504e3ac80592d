// What the codec offers the rest of the tool: the header, the full decode into a TBitmap, the
// encoding from one, and for the tests the coefficients both ways. Each is a room of its own
// behind jpeg_library.h, the one header that includes jpeglib.h (jpeg_header.cpp,
// jpeg_encode.cpp, jpeg_coefficients.cpp); the sampled decode is the ladder's
// (picture_decode.h). Every libjpeg failure leaves as one of our failures: EJPEG with the
// library's message code, EOutOfMemory for exhausted or capped codec memory, EStreamError when
// the output buffer cannot grow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/decode_path.h"
#include "imaging/picture_metadata.h"
#include "runtime/byte_buffer.h"

namespace bildgroesse {

struct JpegHeader {
  int width = 0;
  int height = 0;
  bool has_multiple_scans = false;
  JpegLayout layout;
  // The orientation of the first EXIF segment, and the ICC profile when it is an RGB one and
  // the file decodes to colour. Damaged metadata is left out and never fails the header.
  PictureMetadata metadata;
};

// Parses the markers up to the first scan header. No pixel is decoded.
JpegHeader ReadJpegHeader(const std::uint8_t* data, std::size_t size);

struct DecodeSettings {
  bool grayscale = false;
  bool smoothing = true;
  int scale = 0;  // 0 to 3: full size, 1/2, 1/4, 1/8
  bool best_speed = false;
  bool eight_bit = false;    // pixel format 8-bit
  bool library_dct = false;  // for the tests: libjpeg's own float IDCT in place of the tool's
};

// Decodes the whole picture into `bitmap` (which must be new and empty): 24 bits in blue,
// green, red order for colour files (four-component files converted), 8 bits with a palette
// for grayscale or quantized output. The bitmap is sized before the first row is decoded, so a
// failing decode leaves it partly filled.
void DecodeJpeg(const std::uint8_t* data, std::size_t size, const DecodeSettings& settings,
                TBitmap& bitmap);

// For the tests and the fuzz target: the quantized coefficients of every component, its block
// rows one after the other, 64 per block in natural order. As libjpeg reads them
// (jpeg_read_coefficients; raises what the library raises), and as the tool's own entropy
// decoding does (false where it leaves the file to the library). Arrays of 2^31 bytes or more
// are std::length_error.
using Coefficients = std::vector<std::vector<std::int16_t>>;
Coefficients LibraryCoefficients(const std::uint8_t* data, std::size_t size);
bool OwnCoefficients(const std::uint8_t* data, std::size_t size, Coefficients& coefficients);

struct EncodeSettings {
  int quality = 90;
  bool grayscale = false;
  bool progressive = false;
  bool library_dct = false;  // for the tests: libjpeg's own float FDCT in place of the tool's
  // For the tests and the benchmark: libjpeg's own progressive entropy coding in place of the
  // tool's, or the tool's with a smaller record of each scan's symbols (in chunks of 32768; -1
  // for the tool's limit), so that the output pass of a scan beyond it codes the blocks again.
  bool library_entropy = false;
  int entropy_record_chunks = -1;
};

// Encodes `bitmap` as a JFIF file into `output`, which is emptied first. A bitmap without
// raster or with a side of 0 gives no bytes. Right after the JFIF segment come an EXIF segment
// with only the orientation, when it is one of 2 to 8, and the colour profile, when there is
// one and the output is in colour.
void EncodeJpeg(const TBitmap& bitmap, const EncodeSettings& settings,
                const PictureMetadata& metadata, ByteBuffer& output);

}  // namespace bildgroesse
