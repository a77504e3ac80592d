// Shared pieces of the end-to-end tests: the tool's path, the banner, a runner in a folder.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/tool_runner.h"

namespace bildgroesse::testing_support {

inline const std::string kTool = BG_TOOL;

inline std::string Banner() {
  return Lines({"", "=============== Aenderung der Bildgroesse ===============",
                "Autor: bildgroesse, Fotos in einem Zug verkleinern"});
}

// The closing lines of a normal run: two empty lines and the prompt without line end.
inline std::string Closing() { return Lines({"", ""}) + "Weiter mit <ENTER>"; }

// The failure report as the tool writes it, with the code position left open.
inline std::string Report(const std::string& class_name, const std::string& message) {
  return "Exception " + class_name + " in Modul bildgroesse bei ########.\r\n" + message +
         "\r\n\r\n";
}

// Replaces the 8 hexadecimal digits of the code position, which depend on the build.
inline std::string MaskPosition(const std::string& out) {
  static const std::regex position(" bei [0-9A-F]{8}\\.\r\n");
  return std::regex_replace(out, position, " bei ########.\r\n");
}

inline RunResult RunIn(const TempDir& dir, std::vector<std::string> arguments,
                       StdoutMode stdout_mode = StdoutMode::kPipe,
                       StdinMode stdin_mode = StdinMode::kDevNull) {
  RunOptions options;
  options.arguments = std::move(arguments);
  options.directory = dir.Path();
  options.stdout_mode = stdout_mode;
  options.stdin_mode = stdin_mode;
  return RunTool(kTool, options);
}

}  // namespace bildgroesse::testing_support
