#include "app/directory_scan.h"

#include <dirent.h>

#include <algorithm>
#include <memory>

namespace bildgroesse {
namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

bool MatchesJpgPattern(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view tail = name.substr(name.size() - 4);
  return tail[0] == '.' && UpperAscii(tail[1]) == 'J' && UpperAscii(tail[2]) == 'P' &&
         UpperAscii(tail[3]) == 'G';
}

bool ScanOrderLess(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto ua = static_cast<unsigned char>(UpperAscii(a[i]));
    const auto ub = static_cast<unsigned char>(UpperAscii(b[i]));
    if (ua != ub) return ua < ub;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;  // std::string_view compares as unsigned bytes
}

std::vector<std::string> DirectoryScan(const char* directory) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, CloseDir> dir(::opendir(directory));
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (MatchesJpgPattern(name)) names.emplace_back(name);
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return ScanOrderLess(a, b); });
  return names;
}

const DirectoryListing& WorkingDirectory() {
  class Working final : public DirectoryListing {
   public:
    std::vector<std::string> Entries() const override { return DirectoryScan("."); }
    std::string PathOf(std::string_view path) const override { return std::string(path); }
  };
  static const Working working;
  return working;
}

}  // namespace bildgroesse
