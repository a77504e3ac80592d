// The standard descriptors of a Linux process.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace bildgroesse::platform {
namespace {

bool stdin_missing = false;
bool stdout_missing = false;

bool IsClosed(int fd) { return ::fcntl(fd, F_GETFL) == -1 && errno == EBADF; }

// The I/O result of a failed read or write, from its errno value.
int IOResultFromErrno(int error, bool is_output) {
  switch (error) {
    case ENOENT:
      return io_codes::kFileNotFound;
    case ENOTDIR:
      return io_codes::kPathNotFound;
    case EMFILE:
      return io_codes::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
      return io_codes::kAccessDenied;
    case ENOSPC:
      return io_codes::kDiskFull;
    case EBADF:
      return is_output ? io_codes::kOutputMissing : io_codes::kInputMissing;
    default:
      return error;
  }
}

}  // namespace

// Notes which of the three standard descriptors are missing and fills their slots with
// /dev/null, so that no file the tool opens later can take the place of standard output.
void HoldStandardStreams() {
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

StreamKind KindOf(Stream stream) {
  const bool input = stream == Stream::kInput;
  const int fd = input ? 0 : 1;
  if ((input ? stdin_missing : stdout_missing) || IsClosed(fd)) return StreamKind::kMissing;
  return ::isatty(fd) == 1 ? StreamKind::kConsole : StreamKind::kOther;
}

int WriteStandardOutput(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(1, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return IOResultFromErrno(errno, true);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

ReadResult ReadStandardInput(char* buffer, std::size_t size) {
  // Its slot holds /dev/null, which would read as the end of the input.
  if (stdin_missing) return {0, io_codes::kInputMissing};
  for (;;) {
    const ssize_t got = ::read(0, buffer, size);
    if (got >= 0) return {static_cast<std::size_t>(got), 0};
    if (errno == EINTR) continue;
    if (errno == EPIPE || errno == ECONNRESET) return {0, 0};  // the writer has gone
    return {0, IOResultFromErrno(errno, false)};
  }
}

}  // namespace bildgroesse::platform
