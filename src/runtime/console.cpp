#include "runtime/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/failures.h"

namespace bildgroesse {
namespace {

constexpr int kStdinMissing = 104;
constexpr int kStdoutMissing = 105;
constexpr std::size_t kOutputBufferSize = 128;
constexpr char kEndOfInput = 26;

thread_local int io_result = 0;

bool stdin_missing = false;
bool stdout_missing = false;

struct OutputStream {
  bool opened = false;
  bool is_console = false;
  char buffer[kOutputBufferSize];
  std::size_t length = 0;
};
OutputStream output;
bool input_opened = false;

void SetIOResult(int code) {
  if (io_result == 0) io_result = code;
}

// Opens the output stream at its first use. Whether it is a console is decided once, here.
bool OpenOutput() {
  if (output.opened) return true;
  if (stdout_missing || (::fcntl(1, F_GETFL) == -1 && errno == EBADF)) {
    SetIOResult(kStdoutMissing);
    return false;
  }
  output.opened = true;
  output.is_console = ::isatty(1) == 1;
  return true;
}

// Writes the buffer out. A failed write discards the buffered text, so a second flush has
// nothing left to write.
void WriteBuffer() {
  const char* next = output.buffer;
  std::size_t left = output.length;
  output.length = 0;
  while (left > 0) {
    const ssize_t written = ::write(1, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      SetIOResult(IOResultFromErrno(errno, true));
      return;
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace

int IOResultFromErrno(int error, bool is_output) {
  switch (error) {
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EMFILE: return 4;
    case EACCES:
    case EPERM: return 5;
    case ENOSPC: return 101;
    case EBADF: return is_output ? kStdoutMissing : kStdinMissing;
    default: return error;
  }
}

int IOResult() { return io_result; }

int TakeIOResult() {
  const int result = io_result;
  io_result = 0;
  return result;
}

void CheckIOResult() {
  if (io_result != 0) throw EInOutError(TakeIOResult());
}

void WriteLine(std::string_view text) {
  console::Write(text);
  console::Write("\r\n");
  console::FlushIfConsole();
  CheckIOResult();
}

void WriteText(std::string_view text) {
  console::Write(text);
  console::FlushIfConsole();
  CheckIOResult();
}

void WaitForEnter() {
  console::ReadLine();
  CheckIOResult();
}

ConsoleSink& StandardConsole() {
  class Standard final : public ConsoleSink {
   public:
    void WriteLine(std::string_view text) override { bildgroesse::WriteLine(text); }
    void WriteText(std::string_view text) override { bildgroesse::WriteText(text); }
    void WaitForEnter() override { bildgroesse::WaitForEnter(); }
  };
  static Standard standard;
  return standard;
}

namespace console {

void Write(std::string_view text) {
  if (io_result != 0 || !OpenOutput()) return;
  while (!text.empty()) {
    const std::size_t room = kOutputBufferSize - output.length;
    const std::size_t take = text.size() < room ? text.size() : room;
    std::memcpy(output.buffer + output.length, text.data(), take);
    output.length += take;
    text.remove_prefix(take);
    if (output.length == kOutputBufferSize) {
      WriteBuffer();
      if (io_result != 0) return;
    }
  }
}

void FlushIfConsole() {
  if (io_result != 0 || !output.opened) return;
  if (output.is_console) WriteBuffer();
}

void Flush() {
  if (io_result != 0 || !output.opened) return;
  WriteBuffer();
}

void Close() {
  if (output.opened && output.length > 0) {
    const int kept = io_result;
    io_result = 0;
    WriteBuffer();
    io_result = kept;
  }
  output.opened = false;
  input_opened = false;
}

void ReadLine() {
  if (io_result != 0) return;
  if (!input_opened) {
    if (stdin_missing || (::fcntl(0, F_GETFL) == -1 && errno == EBADF)) {
      SetIOResult(kStdinMissing);
      return;
    }
    input_opened = true;
  }
  // Everything up to and including the next LF is the line; a CR before it belongs to the line
  // end and any other CR is an ordinary byte, so both are simply skipped with the rest.
  char chunk[128];
  for (;;) {
    const ssize_t got = ::read(0, chunk, sizeof chunk);
    if (got == 0) return;
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE || errno == ECONNRESET) return;  // the writer has gone: end of input
      SetIOResult(IOResultFromErrno(errno, false));
      return;
    }
    for (ssize_t i = 0; i < got; ++i) {
      if (chunk[i] == '\n' || chunk[i] == kEndOfInput) return;
    }
  }
}

void HoldStandardDescriptors() {
  bool* missing[3] = {&stdin_missing, &stdout_missing, nullptr};
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (missing[fd] != nullptr) *missing[fd] = true;
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
}

void ResetForTesting() {
  output = OutputStream{};
  input_opened = false;
  io_result = 0;
  stdin_missing = stdout_missing = false;
}

}  // namespace console
}  // namespace bildgroesse
