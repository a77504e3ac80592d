#include "imaging/picture_decode.h"

#include <memory>
#include <new>
#include <vector>

#include "imaging/jpeg_coefficients.h"
#include "imaging/jpeg_library.h"
#include "imaging/jpeg_progressive.h"
#include "imaging/reconstruction.h"
#include "runtime/failures.h"

namespace bildgroesse {
namespace {

// The planes of the picture as the reconstruction takes them.
std::vector<PlaneGeometry> PlanesOf(const jpeg_decompress_struct& codec, const JpegLayout& layout) {
  std::vector<PlaneGeometry> planes;
  for (int ci = 0; ci < codec.num_components; ++ci) {
    const jpeg_component_info& c = codec.comp_info[ci];
    PlaneGeometry plane;
    plane.h_ratio = codec.max_h_samp_factor / c.h_samp_factor;
    plane.v_ratio = codec.max_v_samp_factor / c.v_samp_factor;
    plane.width = static_cast<int>(c.downsampled_width);
    plane.height = static_cast<int>(c.downsampled_height);
    plane.block_rows = static_cast<int>(layout.component[static_cast<std::size_t>(ci)].blocks_high);
    planes.push_back(plane);
  }
  return planes;
}

// The sampled decode, steps 2 and 3 of the ladder. True when `bitmap` holds the sampled raster;
// false, with the reason in `report`, where the full decode must give the outcome after all.
// Raises what the library raises, and EOutOfMemory when its own memory cannot be had.
bool DecodeSampled(const std::uint8_t* data, std::size_t size, const DecodeRequest& request,
                   const DecodeSwitches& switches, TBitmap& bitmap, DecodeReport& report) {
  Decompressor decompressor;
  jpeg_decompress_struct& codec = decompressor.Get();
  ErrorManager& errors = decompressor.Errors();
  RunGuarded(errors, [&] { ReadHeader(codec, data, size); });
  double* const seconds = switches.profile ? &report.reconstruction_seconds : nullptr;
  const JpegLayout layout = LayoutOf(codec);
  const std::vector<PlaneGeometry> planes = PlanesOf(codec, layout);
  const bool rgb = layout.colour == JpegLayout::Colour::kRgb;
  const std::vector<int> rows = PickedIndices(request.new_height, request.height);
  const std::vector<int> columns = PickedIndices(request.new_width, request.width);
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  bitmap.SetSampledSize(request.width, request.height, request.new_width, request.new_height);

  // 2. The entropy decoder: the tool's own for the commonest photos. Where it stops short, the
  // library decodes the file from its first scan on, as any other.
  report.entropy = ChooseEntropyDecoder(ScanLayoutOf(codec, layout), switches);
  if (report.entropy == EntropyDecoder::kOwn) {
    // The own decodings hand over every component's block rows in step, a row of MCUs at a
    // time, progressive files too.
    OwnScan own_scan;
    OwnProgressive own_progressive;
    if (layout.progressive) {
      PrepareOwnProgressive(codec, layout, own_progressive);
    } else {
      PrepareOwnScan(codec, layout, own_scan);
    }
    SampledPicture picture(planes, rgb, rows, columns, true, request.forms, seconds);
    picture.SetRaster(bitmap.MutableRow(0), bitmap.Image()->Pitch());
    if (layout.progressive) {
      const ProgressiveResult result = DecodeOwnProgressive(own_progressive, picture);
      // 3, early: clean to the end of the image, as the library would read it, but with
      // coefficient bits never sent, which the library would smooth.
      if (result == ProgressiveResult::kIncomplete) {
        report.reason = PathReason::kBlockSmoothing;
        return false;
      }
      if (result == ProgressiveResult::kDecoded && picture.Finish()) return true;
    } else if (DecodeOwnScan(own_scan, codec.num_components, picture) && picture.Finish()) {
      return true;
    }
    report.entropy = EntropyDecoder::kStopped;
  }
  SampledPicture picture(planes, rgb, rows, columns, !layout.multiple_scans, request.forms,
                         seconds);
  picture.SetRaster(bitmap.MutableRow(0), bitmap.Image()->Pitch());
  CoefficientRows coefficients(codec, picture, layout.progressive);
  RunGuarded(errors, [&] { jpeg_read_coefficients(&codec); });

  // 3. The declines once the coefficients are read.
  if (MaySmooth(codec)) {
    report.reason = PathReason::kBlockSmoothing;
    return false;
  }
  coefficients.Finish();
  if (!picture.Finish()) {
    report.reason = PathReason::kSampledFailed;  // the block rows came otherwise than promised
    return false;
  }
  RunGuarded(errors, [&] { jpeg_finish_decompress(&codec); });
  return true;
}

}  // namespace

void DecodePicture(const std::uint8_t* data, std::size_t size, const DecodeRequest& request,
                   PathReason chosen, const DecodeSettings& settings,
                   const DecodeSwitches& switches, std::unique_ptr<TBitmap>& bitmap,
                   DecodeReport& report) {
  // 1. What the header, the settings and the target allow, chosen by the picture.
  report = DecodeReport();
  report.reason = chosen;
  if (report.reason == PathReason::kSampled) {
    try {
      bitmap = std::make_unique<TBitmap>();
      if (DecodeSampled(data, size, request, switches, *bitmap, report)) return;
    } catch (const Exception&) {
      report.reason = PathReason::kSampledFailed;  // the codec's own failure
    } catch (const std::bad_alloc&) {
      report.reason = PathReason::kSampledFailed;  // memory the decode could not have
    } catch (...) {
      // Anything else is a bug of the sampled decode: it leaves the decode, but for the tool,
      // whose user gets the full decode's file, and the report says so.
      if (!switches.fall_back_on_bugs) throw;
      report.reason = PathReason::kSampledFailed;
      report.bug = true;
    }
    bitmap.reset();
  }
  // 4. The full decode.
  bitmap = std::make_unique<TBitmap>();
  DecodeJpeg(data, size, settings, *bitmap);
}

}  // namespace bildgroesse
