#include "imaging/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/failures.h"
#include "runtime/messages.h"

namespace bildgroesse {

Fd CreateOutputFile(const std::string& file_name) {
  Fd file(::open(file_name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.IsOpen()) throw EFCreateError(messages::kCannotCreate, {file_name});
  return file;
}

void WriteAndClose(Fd& file, const ByteBuffer& bytes) {
  std::size_t done = 0;
  while (done < bytes.Size()) {
    const ssize_t written = ::write(file.Get(), bytes.Data() + done, bytes.Size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw EWriteError(messages::kStreamWrite);
    done += static_cast<std::size_t>(written);
  }
  if (!file.Close()) throw EWriteError(messages::kStreamWrite);
}

}  // namespace bildgroesse
