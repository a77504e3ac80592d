/*
 * Selects and orders file names without regard to ASCII case; both functions fold through
 * UpperAscii, which leaves other bytes alone whatever the locale.
 */
#include "platform/jpg_names.h"

#include <algorithm>

namespace bildgroesse::platform {
namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool MatchesJpgPattern(std::string_view name) {
  // Keeps size() - 4 from wrapping below zero; ".jpg" alone still matches.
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
  // Reached only when the names differ at most in case: "A.jpg" precedes "a.jpg" (65 < 97), so
  // different names never tie.
  return a < b;  // std::string_view compares as unsigned bytes
}

}  // namespace bildgroesse::platform
