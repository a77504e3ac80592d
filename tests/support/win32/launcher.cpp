// Starts a program with a command line given byte for byte, as a shortcut or a batch file
// would, and ends with the program's exit code. The end-to-end tests need it because Wine's
// own launcher builds the command line anew with its own quoting.
//
//   launcher FLAGS PROGRAM COMMAND_LINE [HELD...]
//
// PROGRAM and COMMAND_LINE are given in hexadecimal, so that no quoting touches them. FLAGS is
// "-", or letters: "i" starts the program without a standard input handle, "o" without a
// standard output handle. Each HELD is "r" or "w" and a path in hexadecimal: the launcher holds
// that file open while the program runs, for reading (others may read) or for writing (others
// may read and write), as another process would.
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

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
  if (argc < 4) {
    std::fputs("usage: launcher FLAGS PROGRAM COMMAND_LINE [HELD...]\n", stderr);
    return 255;
  }
  std::vector<HANDLE> held;
  for (int i = 4; i < argc; ++i) {
    const bool write = argv[i][0] == 'w';
    const std::string path = FromHex(argv[i] + 1);
    const HANDLE file =
        ::CreateFileA(path.c_str(), write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                      write ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "launcher: cannot hold %s open (%lu)\n", path.c_str(), ::GetLastError());
      return 255;
    }
    held.push_back(file);
  }
  const std::string_view flags(argv[1]);
  const std::string program = FromHex(argv[2]);
  std::string command_line = FromHex(argv[3]);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput =
      flags.find('i') == std::string_view::npos ? ::GetStdHandle(STD_INPUT_HANDLE) : nullptr;
  startup.hStdOutput =
      flags.find('o') == std::string_view::npos ? ::GetStdHandle(STD_OUTPUT_HANDLE) : nullptr;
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
  for (HANDLE file : held) ::CloseHandle(file);
  return static_cast<int>(exit_code);
}
