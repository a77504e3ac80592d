#include "app/batch_entries.h"

#include <map>
#include <utility>

#include "platform/platform.h"

namespace bildgroesse {

std::string OutputName(std::string_view TargetName, int FileCounter, std::string_view FoundName) {
  if (TargetName.empty()) return "M_" + std::string(FoundName);
  return std::string(TargetName) + std::to_string(FileCounter) + ".jpg";
}

std::string OutputPath(std::string_view TargetDir, std::string_view OutputName) {
  if (TargetDir.empty()) return std::string(OutputName);
  return std::string(TargetDir) + platform::PathSeparator() + std::string(OutputName);
}

std::vector<BatchEntry> ListEntries(const RunFolder& listing, std::string_view TargetDir,
                                    std::string_view TargetName) {
  std::vector<BatchEntry> entries;
  int FileCounter = 0;
  for (std::string& FoundName : listing.Entries()) {
    ++FileCounter;
    std::string name = OutputName(TargetName, FileCounter, FoundName);
    std::string path = OutputPath(TargetDir, name);
    entries.push_back(BatchEntry{std::move(FoundName), std::move(name), std::move(path)});
  }
  return entries;
}

std::vector<int> InputWaits(const std::vector<BatchEntry>& entries, const RunFolder& listing,
                            std::vector<std::optional<platform::FileState>>* found) {
  // An output replaces an input when both name the same file (by the system's identity of
  // the file; a path names the file it resolves to). An input that is no regular file yet may
  // become one through an earlier output, so it waits for all of them.
  std::vector<int> waits(entries.size(), kNoEntry);
  std::map<platform::FileIdentity, int> last_output_of;
  if (found != nullptr) found->assign(entries.size(), std::nullopt);
  for (int k = 0; k < static_cast<int>(entries.size()); ++k) {
    const auto input = platform::StateOf(listing.PathOf(entries[k].FoundName));
    if (found != nullptr) (*found)[k] = input;
    if (!input) {
      waits[k] = k - 1;
    } else if (auto it = last_output_of.find(input->identity); it != last_output_of.end()) {
      waits[k] = it->second;
    }
    if (const auto output = platform::IdentityOf(listing.PathOf(entries[k].OutputPath))) {
      last_output_of[*output] = k;
    }
  }
  return waits;
}

}  // namespace bildgroesse
