// RunTool: starts a program in a folder with chosen standard streams and captures what it
// writes, byte for byte.
#pragma once

#include <string>
#include <vector>

namespace bildgroesse::testing_support {

enum class StdinMode { kText, kDevNull, kClosed };
enum class StdoutMode { kPipe, kFile, kClosed, kDevFull, kTerminal, kPipeReaderGone };

struct RunOptions {
  std::vector<std::string> arguments;
  std::string directory = ".";
  StdinMode stdin_mode = StdinMode::kDevNull;
  std::string stdin_text;
  StdoutMode stdout_mode = StdoutMode::kPipe;
};

struct RunResult {
  std::string out;  // standard output (empty for kClosed, kDevFull, kPipeReaderGone)
  std::string err;
  int exit_code = -1;  // 128 + signal number when a signal ended the program
};

RunResult RunTool(const std::string& program, const RunOptions& options);

// Joins lines with CR LF after each.
std::string Lines(const std::vector<std::string>& lines);

}  // namespace bildgroesse::testing_support
