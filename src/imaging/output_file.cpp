/*
 * Turns failed creation, writing and closing of an output file into exceptions, so callers need no
 * result checks.
 */
#include "imaging/output_file.h"

#include "runtime/failures.h"
#include "runtime/messages.h"

namespace bildgroesse {

platform::File CreateOutputFile(const std::string& file_name) {
  platform::File file = platform::File::CreateForSave(file_name);
  if (!file.IsOpen()) {
    RaiseFileFailure<EFCreateError>(file.OutOfHandles(), messages::kCannotCreate, {file_name});
  }
  return file;
}

void WriteAndClose(platform::File& file, const ByteBuffer& bytes) {
  if (!file.Write(bytes.Data(), bytes.Size())) throw EWriteError(messages::kStreamWrite);
  // Buffered data may fail to reach the disk only at closing, so this result counts too.
  if (!file.Close()) throw EWriteError(messages::kStreamWrite);
}

}  // namespace bildgroesse
