// The batch run: every "*.jpg" of the working directory loaded, rescaled, saved and reported,
// then the closing prompt and wait.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bildgroesse {

struct BatchArguments {
  std::string TargetDir;
  char SizeTag;  // 'h' or 'b'
  std::string SizeValue;
  std::string Argument3;  // "n:" and the base name; TargetName is cut from it per file
};

// How the work is spread. The defaults follow the machine: one worker per processor the
// process may use, and half the memory available now as the budget of work in flight.
struct BatchOptions {
  int workers = 0;
  std::size_t memory_budget = 0;
};

// Runs the batch in the working directory and returns after the closing wait. Workers load,
// decode, resize and encode entries at the same time; the calling thread creates and writes
// the output files and the report lines strictly in entry order, so every file, every console
// byte and the failure that ends a run are those of a run that handles one entry after the
// other. Catches nothing: the first failing entry's failure leaves here, after the outputs of
// the entries before it are written and before anything of a later entry is.
void RunBatch(const BatchArguments& arguments, const BatchOptions& options = {});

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
