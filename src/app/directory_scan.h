// The listing of the working directory's "*.jpg" entries and their order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bildgroesse {

// Every entry of `directory` (of any kind, dot names included) that matches "*.jpg", listed
// completely before it is returned, in the order of the system's directory search. A directory
// that cannot be read gives none.
std::vector<std::string> DirectoryScan(const char* directory = ".");

// The folder a run works in, as the run sees it: its "*.jpg" entries, and the path under which
// the process reaches a path taken relative to that folder. Lets a test run the batch in a
// folder of its own without changing the process's working directory.
class RunFolder {
 public:
  virtual ~RunFolder() = default;
  // The folder's entries as DirectoryScan lists them.
  virtual std::vector<std::string> Entries() const = 0;
  // `path` as seen from the folder: an empty or absolute one unchanged, a relative one below
  // the folder. Safe to call from several threads at once.
  virtual std::string PathOf(std::string_view path) const = 0;
};

// The working directory: DirectoryScan(".") and every path as it is.
const RunFolder& WorkingDirectory();

}  // namespace bildgroesse
