// The road of one photo: its load, size, resize, save and report line. The straight run and
// the parallel run both take their entries along it.
#pragma once

#include <string>
#include <string_view>

#include "app/batch_entries.h"
#include "app/directory_scan.h"
#include "imaging/jpeg_image.h"
#include "runtime/console.h"

namespace bildgroesse {

// The three values of the command line, each already cut from its argument.
struct BatchArguments {
  std::string TargetDir;
  char SizeTag;  // 'h' or 'b'
  std::string SizeValue;
  std::string TargetName;
};

// The steps of one entry in the run's order: load, OrigHeight and OrigWidth, ComputeTargetSize,
// ResizeJPEG, SaveToFile under the entry's OutputPath, the report line. Raises what they raise.
void RunEntry(TJPEGImage& image, const BatchEntry& entry, const BatchArguments& arguments,
              ConsoleSink& console, const RunFolder& listing);

// "<FoundName> Groesse: <w> x <h> geaendert nach: <w> x <h> als <OutputName>".
std::string ReportLine(std::string_view FoundName, int OrigWidth, int OrigHeight, int NewWidth,
                       int NewHeight, std::string_view OutputName);

}  // namespace bildgroesse
