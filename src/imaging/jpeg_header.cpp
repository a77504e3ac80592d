// The header and the full decode: what the library reads of the markers up to the first scan,
// and the decode of the whole picture at the settings the picture's owner chose.
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "imaging/jpeg_codec.h"
#include "imaging/jpeg_float_dct.h"
#include "imaging/jpeg_library.h"
#include "runtime/messages.h"

namespace bildgroesse {
namespace {

// The orientation of the first EXIF segment among the kept ones; 0 when there is none.
int FirstExifOrientation(const jpeg_decompress_struct& codec) {
  for (jpeg_saved_marker_ptr marker = codec.marker_list; marker != nullptr; marker = marker->next) {
    if (marker->marker == JPEG_APP0 + 1 && IsExifPayload(marker->data, marker->data_length)) {
      return ExifOrientation(marker->data, marker->data_length);
    }
  }
  return 0;
}

// jpeg_read_icc_profile hands over a block from malloc.
struct FreeBlock {
  void operator()(JOCTET* block) const { std::free(block); }
};

// Four-component output is CMYK (YCCK arrives converted to it). Files with an Adobe marker
// store the values inverted, as Photoshop writes them.
void CmykRowToBgr(const JSAMPLE* cmyk, std::uint8_t* bgr, JDIMENSION width, bool inverted) {
  for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
    unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    bgr[0] = static_cast<std::uint8_t>((y * k + 127) / 255);
    bgr[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    bgr[2] = static_cast<std::uint8_t>((c * k + 127) / 255);
  }
}

constexpr int kMaxRowsPerCall = 16;

JDIMENSION RoundUp(JDIMENSION value, int multiple) {
  const auto m = static_cast<JDIMENSION>(multiple);
  return (value + m - 1) / m * m;
}

}  // namespace

JpegLayout LayoutOf(jpeg_decompress_struct& codec) {
  JpegLayout layout;
  constexpr std::pair<J_COLOR_SPACE, JpegLayout::Colour> kColours[] = {
      {JCS_GRAYSCALE, JpegLayout::Colour::kGray},
      {JCS_YCbCr, JpegLayout::Colour::kYCbCr},
      {JCS_RGB, JpegLayout::Colour::kRgb},
      {JCS_CMYK, JpegLayout::Colour::kCmyk},
      {JCS_YCCK, JpegLayout::Colour::kYcck}};
  for (const auto& [space, colour] : kColours) {
    if (codec.jpeg_color_space == space) layout.colour = colour;
  }
  layout.components = codec.num_components;
  layout.progressive = codec.progressive_mode == TRUE;
  layout.multiple_scans = jpeg_has_multiple_scans(&codec) == TRUE;
  layout.max_h = codec.max_h_samp_factor;
  layout.max_v = codec.max_v_samp_factor;
  for (int ci = 0; ci < codec.num_components; ++ci) {
    const jpeg_component_info& c = codec.comp_info[ci];
    JpegLayout::Component component;
    component.h = c.h_samp_factor;
    component.v = c.v_samp_factor;
    // The coefficient arrays are padded to whole MCUs, as the library pads them.
    component.blocks_wide = RoundUp(c.width_in_blocks, c.h_samp_factor);
    component.blocks_high = RoundUp(c.height_in_blocks, c.v_samp_factor);
    layout.component.push_back(component);
  }
  return layout;
}

JpegHeader ReadJpegHeader(const std::uint8_t* data, std::size_t size) {
  Decompressor decompressor;
  jpeg_decompress_struct& codec = decompressor.Get();
  JpegHeader header;
  JOCTET* profile = nullptr;
  unsigned int profile_size = 0;
  RunGuarded(decompressor.Errors(), [&] {
    ReadHeader(codec, data, size, true);
    header.width = static_cast<int>(codec.image_width);
    header.height = static_cast<int>(codec.image_height);
    header.has_multiple_scans = jpeg_has_multiple_scans(&codec) == TRUE;
    header.layout = LayoutOf(codec);
    header.metadata.orientation = FirstExifOrientation(codec);
    // A profile describes the samples as stored: it still fits the output only when they
    // decode to three-component colour, not after a grey or a CMYK conversion. Chunks that are
    // missing, repeated or out of range give no profile (and a warning, which is ignored).
    if (codec.out_color_space == JCS_RGB) jpeg_read_icc_profile(&codec, &profile, &profile_size);
  });
  const std::unique_ptr<JOCTET, FreeBlock> owned_profile(profile);
  if (profile != nullptr && IsRgbProfile(profile, profile_size)) {
    header.metadata.icc_profile.assign(profile, profile + profile_size);
  }
  return header;
}

void DecodeJpeg(const std::uint8_t* data, std::size_t size, const DecodeSettings& settings,
                TBitmap& bitmap) {
  Decompressor decompressor;
  jpeg_decompress_struct& codec = decompressor.Get();
  ErrorManager& errors = decompressor.Errors();

  bool eight_bit = false;
  RunGuarded(errors, [&] {
    ReadHeader(codec, data, size);
    // Decompression parameters; everything not set here keeps the value the header gave it
    // (fancy upsampling on, buffered-image mode off).
    codec.scale_num = 1;
    codec.scale_denom = 1u << settings.scale;
    codec.do_block_smoothing = settings.smoothing ? TRUE : FALSE;
    if (settings.grayscale) {
      codec.out_color_space = JCS_GRAYSCALE;
    } else if (codec.out_color_space == JCS_RGB) {
      codec.out_color_space = JCS_EXT_BGR;  // rows arrive in the bitmap's blue, green, red order
    }
    eight_bit = settings.eight_bit || codec.out_color_space == JCS_GRAYSCALE;
    if (eight_bit) {
      codec.quantize_colors = TRUE;
      codec.desired_number_of_colors = 236;
    }
    codec.dct_method = settings.best_speed ? JDCT_IFAST : JDCT_FLOAT;
    if (settings.best_speed) {
      codec.two_pass_quantize = FALSE;
      codec.dither_mode = JDITHER_ORDERED;
    }
  });

  bitmap.SetPixelFormat(eight_bit ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
  OwnInverseDct own_idct;
  if (!settings.library_dct) UseOwnInverseDct(codec, own_idct);
  RunGuarded(errors, [&] { jpeg_start_decompress(&codec); });

  // Five or more components of no known colour space would come out with more samples per
  // pixel than a 24-bit row holds. Quantized output has one sample per pixel, a palette index,
  // whatever the colour space's components.
  const bool cmyk = codec.out_color_space == JCS_CMYK && !eight_bit;
  if (!cmyk && codec.output_components > (eight_bit ? 1 : 3)) {
    throw EJPEG(messages::kJpegError, {static_cast<int>(JERR_CONVERSION_NOTIMPL)});
  }
  const JDIMENSION width = codec.output_width;
  bitmap.SetSize(static_cast<int>(width), static_cast<int>(codec.output_height));
  if (codec.quantize_colors && codec.colormap != nullptr) {
    TBitmapImage& image = *bitmap.MutableImage();
    image.Palette.resize(static_cast<std::size_t>(codec.actual_number_of_colors));
    const bool gray = codec.out_color_components == 1;
    for (int i = 0; i < codec.actual_number_of_colors; ++i) {
      TRGBQuad& entry = image.Palette[static_cast<std::size_t>(i)];
      entry.red = codec.colormap[gray ? 0 : 2][i];
      entry.green = codec.colormap[gray ? 0 : 1][i];
      entry.blue = codec.colormap[0][i];
      entry.reserved = 0;
    }
  }

  const bool inverted = codec.saw_Adobe_marker == TRUE;
  std::vector<JSAMPLE> cmyk_rows;
  if (cmyk) cmyk_rows.resize(static_cast<std::size_t>(width) * 4 * kMaxRowsPerCall);
  std::uint8_t* const raster = bitmap.MutableRow(0);
  const std::size_t pitch = bitmap.Image()->Pitch();
  const int rows_per_call =
      codec.rec_outbuf_height < kMaxRowsPerCall ? codec.rec_outbuf_height : kMaxRowsPerCall;

  RunGuarded(errors, [&] {
    JSAMPROW rows[kMaxRowsPerCall];
    while (codec.output_scanline < codec.output_height) {
      const JDIMENSION first = codec.output_scanline;
      JDIMENSION count = codec.output_height - first;
      if (count > static_cast<JDIMENSION>(rows_per_call)) count = rows_per_call;
      for (JDIMENSION i = 0; i < count; ++i) {
        rows[i] = cmyk ? cmyk_rows.data() + static_cast<std::size_t>(width) * 4 * i
                       : raster + pitch * (first + i);
      }
      const JDIMENSION got = jpeg_read_scanlines(&codec, rows, count);
      if (got == 0) break;
      if (cmyk) {
        for (JDIMENSION i = 0; i < got; ++i) {
          CmykRowToBgr(rows[i], raster + pitch * (first + i), width, inverted);
        }
      }
    }
    jpeg_finish_decompress(&codec);
  });
}

}  // namespace bildgroesse
