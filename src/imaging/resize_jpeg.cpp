#include "imaging/resize_jpeg.h"

namespace bildgroesse {

void ResizeJPEG(TJPEGImage& image, int NewWidth, int NewHeight) {
  TBitmap SourceBitmap;
  // The decode serves the stretch below alone, so it may reconstruct only the pixels the stretch
  // picks (decode_path.h): SourceBitmap then stands for the whole picture with those alone.
  image.PlanStretch(NewWidth, NewHeight);
  SourceBitmap.Assign(image);  // decodes now; shares the decoded raster
  TBitmap TargetBitmap;
  TargetBitmap.SetWidth(NewWidth);    // no raster yet: the height is still 0
  TargetBitmap.SetHeight(NewHeight);  // the white raster appears once both sides are non-zero
  const TRect target_rect{0, 0, NewWidth, NewHeight};
  TargetBitmap.Canvas().StretchDraw(target_rect, SourceBitmap);
  image.Assign(TargetBitmap);  // drops the compressed bytes, shares the target raster
}  // TargetBitmap, then SourceBitmap, let go here

}  // namespace bildgroesse
