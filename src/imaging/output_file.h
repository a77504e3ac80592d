// Creating an output file and writing its bytes, shared by TJPEGImage's save and the batch's
// committer.
#pragma once

#include <string>

#include "platform/platform.h"
#include "runtime/byte_buffer.h"

namespace bildgroesse {

// Creates the file anew (an existing one is truncated) for reading and writing, shared with no
// one. Raises EFCreateError "Datei <name> kann nicht erstellt werden", a ResourceShortage too
// when no handle was left; also for a name that is neither a regular file nor a device (a
// FIFO), which would lose the bytes or block the run.
platform::File CreateOutputFile(const std::string& file_name);

// Writes every byte and closes the file. A short write (a full disk) or a failed close raises
// EWriteError "Stream-Schreibfehler"; the file stays as far as it got.
void WriteAndClose(platform::File& file, const ByteBuffer& bytes);

}  // namespace bildgroesse
