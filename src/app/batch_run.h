// The batch run: every "*.jpg" of the working directory loaded, rescaled, saved and reported,
// then the closing prompt and wait.
#pragma once

#include <string>
#include <string_view>

namespace bildgroesse {

struct BatchArguments {
  std::string TargetDir;
  char SizeTag;  // 'h' or 'b'
  std::string SizeValue;
  std::string Argument3;  // "n:" and the base name; TargetName is cut from it per file
};

// Runs the batch in the working directory and returns after the closing wait. Catches
// nothing: the first failure ends the run, leaving the outputs of earlier entries in place.
void RunBatch(const BatchArguments& arguments);

// Everything from the third character on; empty for shorter arguments.
std::string_view ArgumentValue(std::string_view argument);

// TargetName, FileCounter and ".jpg"; or "M_" and FoundName when TargetName is empty.
std::string OutputName(std::string_view TargetName, int FileCounter, std::string_view FoundName);
// TargetDir, "/", OutputName; OutputName alone when TargetDir is empty.
std::string OutputPath(std::string_view TargetDir, std::string_view OutputName);
// "<FoundName> Groesse: <w> x <h> geaendert nach: <w> x <h> als <OutputName>".
std::string ReportLine(std::string_view FoundName, int OrigWidth, int OrigHeight, int NewWidth,
                       int NewHeight, std::string_view OutputName);

}  // namespace bildgroesse
