#include "app/batch_entries.h"

#include <sys/stat.h>

#include <map>
#include <utility>

namespace bildgroesse {

std::string OutputName(std::string_view TargetName, int FileCounter, std::string_view FoundName) {
  if (TargetName.empty()) return "M_" + std::string(FoundName);
  return std::string(TargetName) + std::to_string(FileCounter) + ".jpg";
}

std::string OutputPath(std::string_view TargetDir, std::string_view OutputName) {
  if (TargetDir.empty()) return std::string(OutputName);
  return std::string(TargetDir) + "/" + std::string(OutputName);
}

std::vector<BatchEntry> ListEntries(const DirectoryListing& listing, std::string_view TargetDir,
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

std::vector<int> InputWaits(const std::vector<BatchEntry>& entries,
                            const DirectoryListing& listing) {
  // An output replaces an input when both name the same file (by device and inode; a path
  // names the file it resolves to). An input that is no regular file yet may become one
  // through an earlier output, so it waits for all of them.
  std::vector<int> waits(entries.size(), kNoEntry);
  std::map<std::pair<dev_t, ino_t>, int> last_output_of;
  for (int k = 0; k < static_cast<int>(entries.size()); ++k) {
    struct stat input {};
    if (::stat(listing.PathOf(entries[k].FoundName).c_str(), &input) != 0 ||
        !S_ISREG(input.st_mode)) {
      waits[k] = k - 1;
    } else if (auto it = last_output_of.find({input.st_dev, input.st_ino});
               it != last_output_of.end()) {
      waits[k] = it->second;
    }
    struct stat output {};
    if (::stat(listing.PathOf(entries[k].OutputPath).c_str(), &output) == 0) {
      last_output_of[{output.st_dev, output.st_ino}] = k;
    }
  }
  return waits;
}

}  // namespace bildgroesse
