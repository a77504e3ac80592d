// RunTool: starts a program in a folder with chosen standard streams and captures what it
// writes, byte for byte.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bildgroesse::testing_support {

enum class StdinMode { kText, kDevNull, kClosed };
enum class StdoutMode { kPipe, kFile, kClosed, kDevFull, kTerminal, kPipeReaderGone };

// A setrlimit resource (RLIMIT_AS, RLIMIT_NOFILE, ...) and the value set as both limits.
struct ResourceLimit {
  int resource;
  unsigned long long value;
};

struct RunOptions {
  std::vector<std::string> arguments;
  // The whole command line as one text, the program's own name first, for a program that
  // receives it so (the Windows build); when given, `arguments` is not used.
  std::string command_line;
  // Windows build only: files (their Linux paths) that another process holds open while the
  // program runs, for reading or for writing.
  std::vector<std::string> held_for_reading;
  std::vector<std::string> held_for_writing;
  // Starts the program itself even when a Windows launch is set: the Linux build beside the
  // Windows one.
  bool linux_program = false;
  std::string directory = ".";
  StdinMode stdin_mode = StdinMode::kDevNull;
  std::string stdin_text;
  StdoutMode stdout_mode = StdoutMode::kPipe;
  // Linux programs only: when not 0, the program may run only on the first `processors` processors
  // of the test's affinity mask (the tool starts one worker per processor it may use).
  int processors = 0;
  // Set in the program's process before it starts.
  std::vector<ResourceLimit> limits;
  // Runs on a thread of its own while the program runs, given its process id; it must return
  // by itself. RunTool returns after both have ended.
  std::function<void(pid_t)> while_running;
};

struct RunResult {
  std::string out;  // standard output (empty for kClosed, kDevFull, kPipeReaderGone)
  std::string err;
  int exit_code = -1;  // 128 + signal number when a signal ended the program
};

// Starts `program` with the options. When the environment names a Windows launch, the program
// is a Windows one and starts through Wine and the launcher, with its command line built from
// the arguments (each quoted where it holds blanks or is empty) or given whole.
RunResult RunTool(const std::string& program, const RunOptions& options);

// How the tests start a Windows program: the Wine runner (windows/wine.sh), its prefix, and the
// launcher that hands the program its command line byte for byte. From BG_E2E_WINE,
// BG_E2E_WINE_PREFIX and BG_E2E_LAUNCHER; none when they are not all set.
struct WindowsLaunch {
  std::string wine;
  std::string prefix;
  std::string launcher;
};
std::optional<WindowsLaunch> WindowsLaunchFromEnvironment();

// Joins lines with CR LF after each.
std::string Lines(const std::vector<std::string>& lines);

}  // namespace bildgroesse::testing_support
