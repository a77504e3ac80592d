/*
 * Runs a program as a child process with chosen standard streams and folder, and gathers its
 * output and exit code. The file actions for the streams are collected first, then the argument
 * words: the program alone, run_limited in front of it, or Wine with a launcher when the
 * environment names them. After the spawn a poll loop drains the pipes or the terminal until they
 * end or the deadline passes. The child is reaped after the loop, or inside it for a terminal, and
 * output sent to a file is read back last.
 */
#include "support/tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace bildgroesse::testing_support {
namespace {

constexpr int kTimeoutSeconds = 120;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + " failed");
}

std::string Hex(const std::string& bytes) {
  std::string hex;
  // Unsigned, so that a byte from 0x80 up gives an index from 8 to 15 and not a negative one: 0xE4
  // becomes "e4".
  for (unsigned char c : bytes) {
    hex += "0123456789abcdef"[c >> 4];
    hex += "0123456789abcdef"[c & 15];
  }
  return hex;
}

// The command line of a Windows program as a shortcut would give it: the program's path, then
// the arguments, each quoted where it holds blanks or is empty.
std::string CommandLineOf(const std::string& windows_path, const RunOptions& options) {
  if (!options.command_line.empty()) return options.command_line;
  std::string line = "\"" + windows_path + "\"";
  for (const std::string& argument : options.arguments) {
    // The quoting below has no escape for a double quote, so such an argument is refused.
    Check(argument.find('"') == std::string::npos, "an argument with a double quote");
    bool blank = argument.empty();
    // Control characters count as blanks too. The argument a b becomes "a b" in quotes, an empty
    // one becomes a bare pair of quotes, and a plain one stays as it is.
    for (unsigned char c : argument) blank = blank || c <= 32;
    line += blank ? " \"" + argument + "\"" : " " + argument;
  }
  return line;
}

// The Linux path as Wine's drive Z: shows it.
std::string WindowsPathOf(const std::string& path) {
  std::string windows = "Z:" + path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

}  // namespace

std::optional<WindowsLaunch> WindowsLaunchFromEnvironment() {
  const char* wine = std::getenv("BG_E2E_WINE");
  const char* prefix = std::getenv("BG_E2E_WINE_PREFIX");
  const char* launcher = std::getenv("BG_E2E_LAUNCHER");
  // All three variables are needed; with one unset, programs run directly on Linux.
  if (wine == nullptr || prefix == nullptr || launcher == nullptr) return std::nullopt;
  return WindowsLaunch{wine, prefix, launcher};
}

RunResult RunTool(const std::string& program, const RunOptions& options) {
  // Static, so the environment is read at the first call only and later changes to it have no
  // effect.
  static const std::optional<WindowsLaunch> launch = WindowsLaunchFromEnvironment();
  const std::optional<WindowsLaunch> windows = options.linux_program ? std::nullopt : launch;
  // The launcher hands a Windows program no handle for a closed stream; Wine itself keeps its
  // standard streams.
  const bool hand_over_closed = windows.has_value();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's ends of pipes and terminal. The parent must close its copies after the spawn, or
  // reading would never meet the end of the data.
  std::vector<int> close_after;

  // Standard input.
  std::string stdin_file;
  if (options.stdin_mode == StdinMode::kClosed && !hand_over_closed) {
    posix_spawn_file_actions_addclose(&actions, 0);
  } else {
    std::string path = "/dev/null";
    if (options.stdin_mode == StdinMode::kText) {
      stdin_file = MakeTempFile("bg-stdin");
      WriteFile(stdin_file, options.stdin_text);
      path = stdin_file;
    }
    posix_spawn_file_actions_addopen(&actions, 0, path.c_str(), O_RDONLY, 0);
  }

  // Standard output.
  int out_read = -1;
  std::string out_file;
  switch (options.stdout_mode) {
    case StdoutMode::kPipe:
    case StdoutMode::kPipeReaderGone: {
      int fds[2];
      // Close-on-exec keeps both original descriptors out of the program; the copy that dup2 makes
      // on descriptor 1 does not inherit the flag and stays open.
      Check(::pipe2(fds, O_CLOEXEC) == 0, "pipe");
      posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
      close_after.push_back(fds[1]);
      // With the read end closed before the spawn, even the program's first write finds no reader.
      if (options.stdout_mode == StdoutMode::kPipeReaderGone) {
        ::close(fds[0]);
      } else {
        out_read = fds[0];
      }
      break;
    }
    case StdoutMode::kFile: {
      out_file = MakeTempFile("bg-stdout");
      posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_TRUNC, 0);
      break;
    }
    case StdoutMode::kClosed:
      if (hand_over_closed) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      } else {
        posix_spawn_file_actions_addclose(&actions, 1);
      }
      break;
    case StdoutMode::kDevFull:
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
      break;
    case StdoutMode::kTerminal: {
      int master = -1, slave = -1;
      Check(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0, "openpty");
      termios raw{};
      ::tcgetattr(slave, &raw);
      ::cfmakeraw(&raw);  // no CR LF translation: the bytes arrive as written
      ::tcsetattr(slave, TCSANOW, &raw);
      ::fcntl(master, F_SETFD, FD_CLOEXEC);
      ::fcntl(slave, F_SETFD, FD_CLOEXEC);
      posix_spawn_file_actions_adddup2(&actions, slave, 1);
      close_after.push_back(slave);
      out_read = master;
      break;
    }
  }

  // Standard error.
  int err_fds[2];
  Check(::pipe2(err_fds, O_CLOEXEC) == 0, "pipe");
  posix_spawn_file_actions_adddup2(&actions, err_fds[1], 2);
  close_after.push_back(err_fds[1]);

  // File actions run in the order they were added, so the streams above are opened before the
  // folder changes and relative paths to them still count from the parent's folder.
  posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());

  std::vector<std::string> words;
  if (windows) {
    std::string flags;
    if (options.stdin_mode == StdinMode::kClosed) flags += 'i';
    if (options.stdout_mode == StdoutMode::kClosed) flags += 'o';
    const std::string windows_path = WindowsPathOf(program);
    // The dash holds the place of empty flags, so the words after it keep their positions. Hex
    // leaves only digits and letters, so blanks, quotes and backslashes pass through unchanged.
    words = {windows->wine,
             windows->prefix,
             "run",
             windows->launcher,
             flags.empty() ? "-" : flags,
             Hex(windows_path),
             Hex(CommandLineOf(windows_path, options))};
    // Appended rather than "r" + Hex(...): GCC 12 at -O3 warns falsely of an overlapping copy
    // in a literal prepended to a temporary string (-Wrestrict).
    for (const std::string& path : options.held_for_reading)
      words.push_back(std::string("r").append(Hex(WindowsPathOf(path))));
    for (const std::string& path : options.held_for_writing)
      words.push_back(std::string("w").append(Hex(WindowsPathOf(path))));
  } else {
    // Processors and limits are set by run_limited, which then becomes the program.
    if (options.processors != 0 || !options.limits.empty()) {
      // With processors 0 and one limit of resource 7 and value 64, the words are run_limited, 0,
      // 7, 64, --, then the program and its arguments.
      words = {BG_RUN_LIMITED, std::to_string(options.processors)};
      for (const ResourceLimit& limit : options.limits) {
        words.push_back(std::to_string(limit.resource));
        words.push_back(std::to_string(limit.value));
      }
      words.push_back("--");
    }
    words.push_back(program);
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
  }
  // These pointers lead into the strings of words, which must not change or go away before the
  // spawn.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  for (int fd : close_after) ::close(fd);
  // Checked only after the actions are destroyed and the child's ends closed, so a failed spawn
  // leaves neither behind.
  Check(spawned == 0, "posix_spawn");
  std::thread watcher;
  if (options.while_running) watcher = std::thread(options.while_running, pid);

  RunResult result;
  pollfd polls[2] = {{out_read, POLLIN, 0}, {err_fds[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  // Standard error is always read; standard output counts only when there is a pipe or terminal to
  // read.
  int open_count = (out_read >= 0 ? 1 : 0) + 1;
  if (out_read < 0) polls[0].fd = -1;
  // One deadline for the whole run, not for each read. A child killed at it is reaped below and
  // reports 128 + 9 = 137.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutSeconds);
  bool exited = false;
  int status = 0;
  while (open_count > 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    // Waking every 200 ms at the latest lets a silent child still meet the deadline and the exit
    // check below.
    const int ready = ::poll(polls, 2, 200);
    if (ready < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      if (polls[i].fd < 0 || polls[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t got = ::read(polls[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        sinks[i]->append(chunk, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(polls[i].fd);  // a terminal master reads EIO once the program has gone
        polls[i].fd = -1;
        --open_count;
      }
    }
    // A terminal stays open as long as we hold the master; stop once the child is gone and the
    // terminal is drained.
    if (!exited && options.stdout_mode == StdoutMode::kTerminal &&
        ::waitpid(pid, &status, WNOHANG) == pid) {
      // This wait has already reaped the child, so the flag keeps the status and prevents a second
      // wait after the loop.
      exited = true;
    }
    // Leaves only after a poll that found nothing to read, so output written just before the exit
    // is still collected.
    if (exited && ready == 0) break;
  }
  for (pollfd& p : polls) {
    if (p.fd >= 0) ::close(p.fd);
  }
  if (!exited) ::waitpid(pid, &status, 0);
  if (watcher.joinable()) watcher.join();
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  // Read only once the child has ended, when its writes are complete.
  if (!out_file.empty()) {
    result.out = ReadFile(out_file);
    ::unlink(out_file.c_str());
  }
  if (!stdin_file.empty()) ::unlink(stdin_file.c_str());
  return result;
}

}  // namespace bildgroesse::testing_support
