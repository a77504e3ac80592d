// The listing of the working directory's "*.jpg" entries and their order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bildgroesse {

// Whether a name matches "*.jpg": it ends in ".jpg", the letters in any ASCII case.
bool MatchesJpgPattern(std::string_view name);

// Orders names byte by byte after upper-casing ASCII letters, ties broken by the raw bytes.
bool ScanOrderLess(std::string_view a, std::string_view b);

// Every entry of `directory` (of any kind, dot names included) that matches "*.jpg", listed
// completely before it is returned, in scan order. A directory that cannot be read gives none.
std::vector<std::string> DirectoryScan(const char* directory = ".");

}  // namespace bildgroesse
