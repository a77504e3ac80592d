// Shared pieces of the end-to-end tests: the tool's path, the banner, a runner in a folder, and
// what the Windows build answers in its own way.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "runtime/code_page.h"
#include "support/temp_dir.h"
#include "support/tool_runner.h"

namespace bildgroesse::testing_support {

// Whether the tests drive the Windows build under Wine (make test-windows) rather than the
// Linux one. Its programs come from BG_E2E_TOOL, BG_E2E_FAULT_PROBE and BG_E2E_FAULT_TOOL then.
inline const bool kWindowsBuild = WindowsLaunchFromEnvironment().has_value();

inline std::string ProgramFromEnvironment(const char* variable, const char* built) {
  const char* path = kWindowsBuild ? std::getenv(variable) : nullptr;
  return path != nullptr ? path : built;
}
inline const std::string kTool = ProgramFromEnvironment("BG_E2E_TOOL", BG_TOOL);
inline const std::string kFaultProbe = ProgramFromEnvironment("BG_E2E_FAULT_PROBE", BG_FAULT_PROBE);
// The tool with faults and exceptions planted by picture width (tests/support/planted_fault.cpp).
inline const std::string kFaultTool = ProgramFromEnvironment("BG_E2E_FAULT_TOOL", BG_FAULT_TOOL);

// A module's name in the report: the executable's file name, with ".exe" on Windows.
inline std::string ModuleName(const std::string& program) {
  return kWindowsBuild ? program + ".exe" : program;
}

// One of the tool's texts as the build writes it: UTF-8 on Linux, code page 1252 on Windows.
inline std::string ToolText(const std::string& utf8) {
  std::string text;
  ConvertText(utf8, kWindowsBuild ? platform::CodePage::kWindows1252 : platform::CodePage::kUtf8,
              [&text](char c) { text += c; });
  return text;
}

// What a terminal shows of the Windows build, without the cursor-hiding sequences that Wine's
// console adds around every write to a terminal; they are Wine's, not the tool's.
inline std::string WithoutWineCursor(const std::string& out) {
  if (!kWindowsBuild) return out;
  static const std::regex cursor("\x1B\\[\\?25[lh]");
  return std::regex_replace(out, cursor, "");
}

// The separator the build puts between TargetDir and OutputName.
inline std::string Separator() { return kWindowsBuild ? "\\" : "/"; }

inline std::string Banner() {
  return Lines({"", "=============== Aenderung der Bildgroesse ===============",
                "Autor: bildgroesse, Fotos in einem Zug verkleinern"});
}

// The closing lines of a normal run: two empty lines and the prompt without line end.
inline std::string Closing() { return Lines({"", ""}) + "Weiter mit <ENTER>"; }

// The failure report as the tool writes it, with the code position left open. The message is
// given in UTF-8.
inline std::string Report(const std::string& class_name, const std::string& message) {
  return "Exception " + class_name + " in Modul " + ModuleName("bildgroesse") +
         " bei ########.\r\n" + ToolText(message) + "\r\n\r\n";
}

// Replaces the 8 hexadecimal digits of the code position, which depend on the build.
inline std::string MaskPosition(const std::string& out) {
  static const std::regex position(" bei [0-9A-F]{8}\\.\r\n");
  return std::regex_replace(out, position, " bei ########.\r\n");
}

// Runs the Linux build of the tool, also while the tests drive the Windows one.
inline RunResult RunLinuxTool(RunOptions options) {
  options.linux_program = true;
  return RunTool(BG_TOOL, options);
}

// Every regular file below `root`, by its path below it, with its bytes.
inline std::map<std::string, std::string> FilesBelow(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) {
      files[item.path().lexically_relative(root).generic_string()] = ReadFile(item.path().string());
    }
  }
  return files;
}

// Fails naming each file that the Windows build wrote differently from the Linux build, left
// out or wrote alone.
inline void ExpectSameAsLinuxBuild(const std::map<std::string, std::string>& windows_files,
                                   const std::map<std::string, std::string>& linux_files) {
  for (const auto& [path, bytes] : linux_files) {
    const auto found = windows_files.find(path);
    if (found == windows_files.end()) {
      ADD_FAILURE() << "the Windows build did not write " << path;
    } else if (found->second != bytes) {
      ADD_FAILURE() << path << " differs from the Linux build's";
    }
  }
  for (const auto& [path, bytes] : windows_files) {
    if (linux_files.count(path) == 0) ADD_FAILURE() << "only the Windows build wrote " << path;
  }
}

// What the runs of RunToolInFolder compared with the Linux build; windows_test.cpp prints it at
// the end.
struct Comparisons {
  int runs = 0;
  int files = 0;    // every file of the folders after the run
  int written = 0;  // of them, the ones the run made or changed
};
inline Comparisons compared;

// Runs the tool in `options.directory`. While the tests drive the Windows build, the Linux
// build runs the same way in a copy of the folder as it was before, and the two folders must
// then hold the same files with the same bytes: the Linux build is the reference. Runs that
// the Linux build cannot repeat are not compared: a command line given whole, files held
// open elsewhere, and /dev/full, which Wine takes for a console.
inline RunResult RunToolInFolder(const RunOptions& options) {
  const bool compare = kWindowsBuild && options.command_line.empty() &&
                       options.held_for_reading.empty() && options.held_for_writing.empty() &&
                       options.stdout_mode != StdoutMode::kDevFull;
  if (!compare) return RunTool(kTool, options);
  const std::map<std::string, std::string> before = FilesBelow(options.directory);
  TempDir twin;
  std::filesystem::copy(
      options.directory, twin.Path(),
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  const RunResult result = RunTool(kTool, options);
  RunOptions reference = options;
  reference.directory = twin.Path();
  RunLinuxTool(reference);
  const std::map<std::string, std::string> windows_files = FilesBelow(options.directory);
  const std::map<std::string, std::string> linux_files = FilesBelow(twin.Path());
  ++compared.runs;
  ExpectSameAsLinuxBuild(windows_files, linux_files);
  for (const auto& [path, bytes] : linux_files) {
    ++compared.files;
    const auto earlier = before.find(path);
    if (earlier == before.end() || earlier->second != bytes) ++compared.written;
  }
  return result;
}

inline RunResult RunIn(const TempDir& dir, std::vector<std::string> arguments,
                       StdoutMode stdout_mode = StdoutMode::kPipe,
                       StdinMode stdin_mode = StdinMode::kDevNull) {
  RunOptions options;
  options.arguments = std::move(arguments);
  options.directory = dir.Path();
  options.stdout_mode = stdout_mode;
  options.stdin_mode = stdin_mode;
  return RunToolInFolder(options);
}

}  // namespace bildgroesse::testing_support
