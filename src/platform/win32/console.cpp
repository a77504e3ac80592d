// The standard handles of a Windows process.
#include <windows.h>

#include "platform/platform.h"

namespace bildgroesse::platform {
namespace {

// ReadFile and WriteFile take 32-bit counts.
constexpr std::size_t kMaxChunk = 1 << 30;

HANDLE HandleOf(Stream stream) {
  return ::GetStdHandle(stream == Stream::kInput ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE);
}

bool IsMissing(HANDLE handle) { return handle == nullptr || handle == INVALID_HANDLE_VALUE; }

}  // namespace

// Handles need no holding: a file the tool opens never becomes a standard handle.
void HoldStandardStreams() {}

StreamKind KindOf(Stream stream) {
  const HANDLE handle = HandleOf(stream);
  if (IsMissing(handle)) return StreamKind::kMissing;
  const DWORD type = ::GetFileType(handle);
  if (type == FILE_TYPE_CHAR) return StreamKind::kConsole;
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return StreamKind::kMissing;
  return StreamKind::kOther;
}

int WriteStandardOutput(const char* data, std::size_t size) {
  const HANDLE handle = HandleOf(Stream::kOutput);
  if (IsMissing(handle)) return io_codes::kOutputMissing;
  while (size > 0) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(size < kMaxChunk ? size : kMaxChunk);
    if (!::WriteFile(handle, data, chunk, &written, nullptr)) {
      const DWORD error = ::GetLastError();
      return error != 0 ? static_cast<int>(error) : io_codes::kDiskFull;
    }
    // A write that succeeds without taking everything is the run-time's "disk full".
    if (written == 0) return io_codes::kDiskFull;
    data += written;
    size -= written;
  }
  return 0;
}

// A missing handle is read like any other: the read fails with the system's own code for it
// (ERROR_INVALID_HANDLE), which is the I/O result.
ReadResult ReadStandardInput(char* buffer, std::size_t size) {
  DWORD got = 0;
  const DWORD chunk = static_cast<DWORD>(size < kMaxChunk ? size : kMaxChunk);
  if (::ReadFile(HandleOf(Stream::kInput), buffer, chunk, &got, nullptr)) return {got, 0};
  const DWORD error = ::GetLastError();
  // A pipe whose writer has gone is the end of the input.
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return {0, 0};
  return {0, error != 0 ? static_cast<int>(error) : io_codes::kInputMissing};
}

}  // namespace bildgroesse::platform
