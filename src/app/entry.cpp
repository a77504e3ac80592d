/*
 * Takes one photo through load, sizing, resize and save on the caller's image, then reports it.
 * Nothing is caught here, so a failing step skips the later ones and leaves no report line.
 */
#include "app/entry.h"

#include "app/target_size.h"
#include "imaging/resize_jpeg.h"
#include "runtime/messages.h"

namespace bildgroesse {

std::string ReportLine(std::string_view FoundName, int OrigWidth, int OrigHeight, int NewWidth,
                       int NewHeight, std::string_view OutputName) {
  std::string line(FoundName);
  line += messages::kReportSize;
  line += std::to_string(OrigWidth);
  line += messages::kReportBy;
  line += std::to_string(OrigHeight);
  line += messages::kReportChangedTo;
  line += std::to_string(NewWidth);
  line += messages::kReportBy;
  line += std::to_string(NewHeight);
  line += messages::kReportAs;
  line += OutputName;
  return line;
}

void RunEntry(TJPEGImage& image, const BatchEntry& entry, const BatchArguments& arguments,
              ConsoleSink& console, const RunFolder& listing) {
  image.LoadFromFile(listing.PathOf(entry.FoundName));
  // Both sides are read before ResizeJPEG works on the same image; the report still needs the old
  // ones.
  const int OrigHeight = image.Height();
  const int OrigWidth = image.Width();
  // For 'b' and "400", an 800 x 600 photo has ratio 0.75 and becomes 400 x 300.
  const TargetSize size =
      ComputeTargetSize(arguments.SizeTag, arguments.SizeValue, OrigWidth, OrigHeight);
  ResizeJPEG(image, size.NewWidth, size.NewHeight);
  image.SaveToFile(listing.PathOf(entry.OutputPath));
  console.WriteLine(ReportLine(entry.FoundName, OrigWidth, OrigHeight, size.NewWidth,
                               size.NewHeight, entry.OutputName));
}

}  // namespace bildgroesse
