// The I/O result of a failed read or write, from its errno value.
#pragma once

namespace bildgroesse::platform {

// ENOENT 2, ENOTDIR 3, EMFILE 4, EACCES and EPERM 5, ENOSPC 101, EBADF 105 for output and 104
// for input; any other value as it is.
int IOResultFromErrno(int error, bool is_output);

}  // namespace bildgroesse::platform
