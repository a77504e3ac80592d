#include "imaging/stretch.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace bildgroesse {
namespace {

// Reads one source pixel as blue, green, red. 8-bit pixels go through the palette; an index
// beyond it reads as black.
template <int kSourceBytes>
inline const std::uint8_t* SourcePixel(const std::uint8_t* row, std::uint32_t offset,
                                       const TRGBQuad* lookup) {
  if constexpr (kSourceBytes == 1) {
    return &lookup[row[offset]].blue;
  } else {
    return row + offset;
  }
}

template <int kSourceBytes, int kTargetBytes>
void GatherRow(const std::uint8_t* source_row, std::uint8_t* target_row,
               const std::vector<std::uint32_t>& columns, const TRGBQuad* lookup) {
  if constexpr (kSourceBytes == 1 && kTargetBytes == 1) {
    for (std::uint32_t offset : columns) *target_row++ = source_row[offset];
  } else {
    for (std::uint32_t offset : columns) {
      const std::uint8_t* pixel = SourcePixel<kSourceBytes>(source_row, offset, lookup);
      target_row[0] = pixel[0];
      target_row[1] = pixel[1];
      target_row[2] = pixel[2];
      if constexpr (kTargetBytes == 4) target_row[3] = 0;
      target_row += kTargetBytes;
    }
  }
}

template <int kSourceBytes, int kTargetBytes>
void StretchRows(const TBitmapImage& source, TBitmapImage& target, const TRect& rect,
                 const TRGBQuad* lookup) {
  const int rect_width = rect.Right - rect.Left;
  const int rect_height = rect.Bottom - rect.Top;
  const int x_begin = std::max(rect.Left, 0), x_end = std::min(rect.Right, target.Width());
  const int y_begin = std::max(rect.Top, 0), y_end = std::min(rect.Bottom, target.Height());
  if (x_begin >= x_end || y_begin >= y_end) return;

  // A sampled source holds the pixels this very stretch picks, in order (decode_path.h).
  const bool sampled = source.Sampled();
  // The source column of each target column, computed once, as a byte offset into a row.
  std::vector<std::uint32_t> columns(static_cast<std::size_t>(x_end - x_begin));
  for (int x = x_begin; x < x_end; ++x) {
    const int source_x =
        sampled ? x - rect.Left : SourceIndexOf(x - rect.Left, rect_width, source.Width());
    columns[static_cast<std::size_t>(x - x_begin)] =
        static_cast<std::uint32_t>(source_x) * kSourceBytes;
  }
  const std::size_t span_bytes = columns.size() * kTargetBytes;
  const std::size_t span_offset = static_cast<std::size_t>(x_begin) * kTargetBytes;

  int previous_source_y = -1;
  const std::uint8_t* previous_row = nullptr;
  for (int y = y_begin; y < y_end; ++y) {
    const int source_y =
        sampled ? y - rect.Top : SourceIndexOf(y - rect.Top, rect_height, source.Height());
    std::uint8_t* target_row = target.RowStart(y) + span_offset;
    if (source_y == previous_source_y) {
      // A repeated source row: the finished target row above is the same picture.
      std::memcpy(target_row, previous_row, span_bytes);
    } else {
      GatherRow<kSourceBytes, kTargetBytes>(source.RowStart(source_y), target_row, columns, lookup);
      previous_source_y = source_y;
    }
    previous_row = target_row;
  }
}

template <int kSourceBytes>
void StretchInto(const TBitmapImage& source, TBitmapImage& target, const TRect& rect,
                 const TRGBQuad* lookup) {
  switch (target.BitsPerPixel()) {
    case 32:
      StretchRows<kSourceBytes, 4>(source, target, rect, lookup);
      return;
    case 24:
      StretchRows<kSourceBytes, 3>(source, target, rect, lookup);
      return;
    case 8:
      if constexpr (kSourceBytes == 1) StretchRows<1, 1>(source, target, rect, lookup);
      return;
  }
}

}  // namespace

void StretchCopy(const TBitmapImage& source, TBitmapImage& target, const TRect& rect) {
  if (source.Width() <= 0 || source.Height() <= 0) return;
  if (source.Sampled() &&
      (rect.Right - rect.Left != source.Width() || rect.Bottom - rect.Top != source.Height())) {
    // Only the stretch it was sampled for can be drawn from a sampled raster: for any other, its
    // pixels are not there. No caller asks for one.
    throw std::logic_error("stretch of a sampled raster onto another size");
  }
  switch (source.BitsPerPixel()) {
    case 8: {
      TRGBQuad lookup[256] = {};
      std::copy_n(source.Palette.begin(), std::min<std::size_t>(source.Palette.size(), 256),
                  lookup);
      StretchInto<1>(source, target, rect, lookup);
      return;
    }
    case 24:
      StretchInto<3>(source, target, rect, nullptr);
      return;
    case 32:
      StretchInto<4>(source, target, rect, nullptr);
      return;
  }
}

void ConvertPixels(const TBitmapImage& source, TBitmapImage& target) {
  if (target.BitsPerPixel() == 8) target.Palette = source.Palette;
  StretchCopy(source, target, TRect{0, 0, target.Width(), target.Height()});
}

}  // namespace bildgroesse
