/*
 * Passes the platform's listing through and presents the process's current directory as a run
 * folder.
 */
#include "app/directory_scan.h"

#include "platform/platform.h"

namespace bildgroesse {

std::vector<std::string> DirectoryScan(const char* directory) {
  return platform::ListJpgEntries(directory);
}

const RunFolder& WorkingDirectory() {
  class Working final : public RunFolder {
   public:
    std::vector<std::string> Entries() const override { return DirectoryScan("."); }
    std::string PathOf(std::string_view path) const override { return std::string(path); }
  };
  // Built on the first call and kept until exit, so the reference stays valid.
  static const Working working;
  return working;
}

}  // namespace bildgroesse
