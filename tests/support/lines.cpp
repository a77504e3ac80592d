// Lines, which the unit tests of the batch need on every system, where RunTool is Linux's.
#include "support/tool_runner.h"

namespace bildgroesse::testing_support {

std::string Lines(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += line + "\r\n";
  return joined;
}

}  // namespace bildgroesse::testing_support
