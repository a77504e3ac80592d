// The decode ladder: the whole sequence of one picture's decode, in one function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/bitmap.h"
#include "imaging/decode_path.h"
#include "imaging/jpeg_codec.h"

namespace bildgroesse {

// Decodes the file `data` into a new bitmap, held in `bitmap`, its outcome in `report`, on the path
// `chosen` (ChooseDecodePath for `request`): the sampled decode when that is kSampled (the bitmap
// then holds a sampled raster, TBitmapImage::Sampled, of the pixels the stretch onto
// request.new_width x request.new_height picks), with the entropy decoder ChooseEntropyDecoder
// gives; the full decode at `settings` otherwise, and wherever the sampled one declines or fails,
// so that every outcome and every failure is the full decode's own. Raises what the full decode
// raises; a failed full decode leaves the bitmap partly filled, and the report says why it ran.
void DecodePicture(const std::uint8_t* data, std::size_t size, const DecodeRequest& request,
                   PathReason chosen, const DecodeSettings& settings,
                   const DecodeSwitches& switches, std::unique_ptr<TBitmap>& bitmap,
                   DecodeReport& report);

}  // namespace bildgroesse
