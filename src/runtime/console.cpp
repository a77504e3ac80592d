#include "runtime/console.h"

#include <cstring>

#include "platform/platform.h"
#include "runtime/failures.h"

namespace bildgroesse {
namespace {

constexpr std::size_t kOutputBufferSize = 128;
constexpr char kEndOfInput = 26;

thread_local int io_result = 0;

struct OutputStream {
  bool opened = false;
  bool is_console = false;
  char buffer[kOutputBufferSize];
  std::size_t length = 0;
};
OutputStream output;

void SetIOResult(int code) {
  if (io_result == 0) io_result = code;
}

// Opens the output stream at its first use. Whether it is a console is decided once, here.
bool OpenOutput() {
  if (output.opened) return true;
  const platform::StreamKind kind = platform::KindOf(platform::Stream::kOutput);
  if (kind == platform::StreamKind::kMissing) {
    SetIOResult(platform::io_codes::kOutputMissing);
    return false;
  }
  output.opened = true;
  output.is_console = kind == platform::StreamKind::kConsole;
  return true;
}

// Writes the buffer out. A failed write discards the buffered text, so a second flush has
// nothing left to write.
void WriteBuffer() {
  const std::size_t length = output.length;
  output.length = 0;
  const int result = platform::WriteStandardOutput(output.buffer, length);
  if (result != 0) SetIOResult(result);
}

}  // namespace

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
}

void ReadLine() {
  if (io_result != 0) return;
  // Everything up to and including the next LF is the line; a CR before it belongs to the line
  // end and any other CR is an ordinary byte, so both are simply skipped with the rest.
  char chunk[128];
  for (;;) {
    const platform::ReadResult got = platform::ReadStandardInput(chunk, sizeof chunk);
    if (got.io_result != 0) {
      SetIOResult(got.io_result);
      return;
    }
    if (got.count == 0) return;
    for (std::size_t i = 0; i < got.count; ++i) {
      if (chunk[i] == '\n' || chunk[i] == kEndOfInput) return;
    }
  }
}

}  // namespace console
}  // namespace bildgroesse
