// The command line, the code page and the path separator of a Windows process.
#include <windows.h>

#include "platform/command_line_split.h"
#include "platform/platform.h"

namespace bildgroesse::platform {

// Windows hands the program one text; argc and argv, which the C run-time splits by rules of
// its own, are not used.
std::vector<std::string> Arguments(int, char**) {
  std::vector<std::string> items = SplitCommandLine(::GetCommandLineA());
  if (!items.empty()) items.erase(items.begin());  // the program's own name
  return items;
}

// The texts are those of a German Windows, whose ANSI code page is 1252.
CodePage TextCodePage() { return CodePage::kWindows1252; }

char PathSeparator() { return '\\'; }

}  // namespace bildgroesse::platform
