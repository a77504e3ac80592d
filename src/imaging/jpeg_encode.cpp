// The encoder: a bitmap as a JFIF file, with the orientation and the colour profile the
// picture keeps.
#include <algorithm>
#include <vector>

#include "imaging/entropy_encode.h"
#include "imaging/jpeg_codec.h"
#include "imaging/jpeg_float_dct.h"
#include "imaging/jpeg_library.h"

namespace bildgroesse {

void EncodeJpeg(const TBitmap& bitmap, const EncodeSettings& settings,
                const PictureMetadata& metadata, ByteBuffer& output) {
  Compressor compressor;
  jpeg_compress_struct& codec = compressor.Get();
  // Emptied before the early return below, so that a bitmap without pixels leaves no old bytes
  // behind.
  output = ByteBuffer();
  MemoryDestination destination{};
  UseMemoryDestination(codec, destination, output);
  if (!bitmap.HasRaster() || bitmap.Width() == 0 || bitmap.Height() == 0) return;

  // libjpeg reads 24-bit and 32-bit rows in their blue, green, red (unused) order directly, so
  // only an 8-bit raster needs a 24-bit copy.
  TBitmap converted;
  const TBitmap* rows_from = &bitmap;
  if (bitmap.Image()->BitsPerPixel() == 8) {
    // The caller's bitmap is const, so a copy is converted. It must live until the encode ends,
    // because the row pointers below lead into its raster.
    converted.Assign(bitmap);
    converted.SetPixelFormat(TPixelFormat::pf24bit);
    rows_from = &converted;
  }
  const TBitmapImage& image = *rows_from->Image();
  const bool four_bytes = image.BitsPerPixel() == 32;
  std::vector<JSAMPROW> rows(static_cast<std::size_t>(image.Height()));
  for (int y = 0; y < image.Height(); ++y) {
    // The library's interface takes non-const rows but only reads them.
    rows[static_cast<std::size_t>(y)] = const_cast<JSAMPROW>(image.RowStart(y));
  }
  const auto orientation = OrientationPayload(metadata.orientation);
  // The profile describes RGB colours and would not fit a single gray channel.
  const bool carry_profile = !metadata.icc_profile.empty() && !settings.grayscale;

  OwnForwardDct own_fdct;
  OwnProgressiveEntropy own_entropy;
  // A negative setting keeps the default limit, and one above kChunks is cut down to it.
  if (settings.entropy_record_chunks >= 0) {
    own_entropy.chunk_limit =
        std::min(settings.entropy_record_chunks, OwnProgressiveEntropy::kChunks);
  }
  RunGuarded(compressor.Errors(), [&] {
    codec.image_width = static_cast<JDIMENSION>(image.Width());
    codec.image_height = static_cast<JDIMENSION>(image.Height());
    codec.input_components = four_bytes ? 4 : 3;
    codec.in_color_space = four_bytes ? JCS_EXT_BGRX : JCS_EXT_BGR;
    // The defaults depend on the input colour space, so that is set first; they also reset the DCT
    // method, so that is set afterwards.
    jpeg_set_defaults(&codec);
    codec.dct_method = JDCT_FLOAT;
    // Baseline tables hold 8-bit entries: at quality 10 a base value of 99 scales to 495 and is
    // clamped to 255.
    jpeg_set_quality(&codec, settings.quality, TRUE);  // force baseline tables
    if (settings.grayscale) jpeg_set_colorspace(&codec, JCS_GRAYSCALE);
    // The scan script depends on the number of components, so the grayscale choice has to come
    // before it.
    if (settings.progressive) jpeg_simple_progression(&codec);
    jpeg_start_compress(&codec, TRUE);  // writes the start of image and the JFIF segment
    // jpeg_start_compress creates the library's modules, so replacements put in earlier would be
    // overwritten.
    if (!settings.library_dct) UseOwnForwardDct(codec, own_fdct);
    if (!settings.library_entropy) UseOwnProgressiveEntropy(codec, own_fdct, own_entropy);
    // Markers are accepted only between the start and the first row of pixels.
    if (metadata.CarriesOrientation()) {
      jpeg_write_marker(&codec, JPEG_APP0 + 1, orientation.data(), orientation.size());
    }
    if (carry_profile) {
      jpeg_write_icc_profile(&codec, metadata.icc_profile.data(),
                             static_cast<unsigned int>(metadata.icc_profile.size()));
    }
    while (codec.next_scanline < codec.image_height) {
      const JDIMENSION done = codec.next_scanline;
      // The library may take fewer rows than offered, so the loop resumes at next_scanline. If it
      // takes none, the break avoids an endless loop, and jpeg_finish_compress then raises an
      // error for the missing rows.
      if (jpeg_write_scanlines(&codec, rows.data() + done, codec.image_height - done) == 0) break;
    }
    // A progressive file is coded largely here, from stored coefficients, so the own DCT and
    // entropy objects must still be alive.
    jpeg_finish_compress(&codec);
  });
}

}  // namespace bildgroesse
