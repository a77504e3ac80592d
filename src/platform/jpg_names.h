// The "*.jpg" match and the order in which the original file system hands names out, for a
// system whose directory search does neither.
#pragma once

#include <string_view>

namespace bildgroesse::platform {

// Whether a name matches "*.jpg": it ends in ".jpg", the letters in any ASCII case.
bool MatchesJpgPattern(std::string_view name);

// Orders names byte by byte after upper-casing ASCII letters, ties broken by the raw bytes.
bool ScanOrderLess(std::string_view a, std::string_view b);

}  // namespace bildgroesse::platform
