// The arguments, the code page and the path separator of a Linux process.
#include "platform/platform.h"

namespace bildgroesse::platform {

// The arguments arrive already split; empty ones are dropped before counting.
std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '\0') arguments.emplace_back(argv[i]);
  }
  return arguments;
}

CodePage TextCodePage() { return CodePage::kUtf8; }

char PathSeparator() { return '/'; }

}  // namespace bildgroesse::platform
