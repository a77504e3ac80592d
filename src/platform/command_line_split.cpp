#include "platform/command_line_split.h"

namespace bildgroesse::platform {
namespace {

bool IsBlank(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 1 && byte <= 32;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  // The text ends at its first NUL, as the system's own does.
  if (const std::size_t nul = line.find('\0'); nul != std::string_view::npos)
    line = line.substr(0, nul);
  std::vector<std::string> items;
  std::size_t at = 0;
  for (;;) {
    // Blanks, and pairs of quotes that would start an item, are skipped alike.
    for (;;) {
      while (at < line.size() && IsBlank(line[at])) ++at;
      if (line.substr(at, 2) != "\"\"") break;
      at += 2;
    }
    if (at == line.size()) return items;

    std::string item;
    while (at < line.size() && !IsBlank(line[at])) {
      if (line[at] != '"') {
        item += line[at++];
        continue;
      }
      const std::size_t close = line.find('"', at + 1);
      const std::size_t end = close == std::string_view::npos ? line.size() : close;
      item.append(line.substr(at + 1, end - at - 1));
      at = close == std::string_view::npos ? line.size() : close + 1;
    }
    if (item.empty()) return items;
    items.push_back(std::move(item));
  }
}

}  // namespace bildgroesse::platform
