// The batch's entries: the scan's names in order, each with its FileCounter's OutputName and
// OutputPath, and which earlier entry's output an entry's input is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/directory_scan.h"
#include "platform/platform.h"

namespace bildgroesse {

struct BatchEntry {
  std::string FoundName;
  std::string OutputName;
  std::string OutputPath;
};

// The entries of `listing` in scan order; the first has FileCounter 1.
std::vector<BatchEntry> ListEntries(const RunFolder& listing, std::string_view TargetDir,
                                    std::string_view TargetName);

// No earlier entry to wait for.
inline constexpr int kNoEntry = -1;

// For each entry, the last earlier entry whose output is its input, so that a run which handles
// several entries at once reads that input only after the earlier entry is saved; kNoEntry where
// there is none. Files are compared by what the paths resolve to now, before any is written.
// With `found`, also each input's state as it was then (none for no regular file).
std::vector<int> InputWaits(const std::vector<BatchEntry>& entries, const RunFolder& listing,
                            std::vector<std::optional<platform::FileState>>* found = nullptr);

// TargetName, FileCounter and ".jpg"; or "M_" and FoundName when TargetName is empty.
std::string OutputName(std::string_view TargetName, int FileCounter, std::string_view FoundName);
// TargetDir, the system's path separator, OutputName; OutputName alone when TargetDir is empty.
std::string OutputPath(std::string_view TargetDir, std::string_view OutputName);

}  // namespace bildgroesse
