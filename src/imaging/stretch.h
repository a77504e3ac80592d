// The nearest-neighbour scaled copy between rasters, and the format conversion built on it.
#pragma once

#include "imaging/raster.h"

namespace bildgroesse {

// Copies the whole of `source` scaled onto `rect` of `target`, clipped to the target. Whole
// source rows and columns are kept or repeated, never blended. Sources of 8 bits (through
// their palette), 24 and 32 bits; targets of 24 and 32 bits, and 8 bits from an 8-bit source.
// An empty or inverted rectangle draws nothing.
void StretchCopy(const TBitmapImage& source, TBitmapImage& target, const TRect& rect);

// Converts `source` into `target` of the same size and another format.
void ConvertPixels(const TBitmapImage& source, TBitmapImage& target);

// The source row or column shown at target position `target_index` of `target_count`, for
// `source_count` source positions: the one under the target pixel's centre,
// floor((2 * target_index + 1) * source_count / (2 * target_count)).
inline int SourceIndexOf(int target_index, int target_count, int source_count) {
  return static_cast<int>((2 * static_cast<long long>(target_index) + 1) * source_count /
                          (2 * static_cast<long long>(target_count)));
}

}  // namespace bildgroesse
