// ResizeJPEG: rescales the picture inside a TJPEGImage through two bitmaps.
#pragma once

#include "imaging/jpeg_image.h"

namespace bildgroesse {

// Decodes `image`, stretches it without blending into a new white bitmap of NewWidth x
// NewHeight in the display's format, and hands that bitmap back to `image`, which then holds
// no compressed data. A side of 0 gives a bitmap without raster (saved as an empty file); a
// negative side fails with EOutOfResources when the raster is made. Raises what decoding and
// raster creation raise; both bitmaps are freed on every path, the target's first.
void ResizeJPEG(TJPEGImage& image, int NewWidth, int NewHeight);

}  // namespace bildgroesse
