// Starts a program with a command line given byte for byte, as a shortcut or a batch file
// would, and ends with the program's exit code. The end-to-end tests need it because Wine's
// own launcher builds the command line anew with its own quoting.
//
//   launcher FLAGS PROGRAM COMMAND_LINE
//
// PROGRAM and COMMAND_LINE are given in hexadecimal, so that no quoting touches them. FLAGS is
// "-", or letters: "i" starts the program without a standard input handle, "o" without a
// standard output handle.
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

std::string FromHex(std::string_view hex) {
  auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: launcher FLAGS PROGRAM COMMAND_LINE\n", stderr);
    return 255;
  }
  const std::string_view flags(argv[1]);
  const std::string program = FromHex(argv[2]);
  std::string command_line = FromHex(argv[3]);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = flags.find('i') == std::string_view::npos ? ::GetStdHandle(STD_INPUT_HANDLE) : nullptr;
  startup.hStdOutput = flags.find('o') == std::string_view::npos ? ::GetStdHandle(STD_OUTPUT_HANDLE) : nullptr;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
    std::fprintf(stderr, "launcher: CreateProcessA failed with %lu\n", ::GetLastError());
    return 255;
  }
  ::CloseHandle(process.hThread);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 255;
  ::GetExitCodeProcess(process.hProcess, &exit_code);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(exit_code);
}
