// The I/O results the console streams report, by the numbers of the run-time's I/O code table.
// Shared by both systems: Windows reports its own error codes as they are (2 to 5 among them),
// Linux maps its errno values onto the same numbers (posix/console.cpp), and both report the
// run-time's own codes for the streams. Any other number is a system's error code as it came.
#pragma once

namespace bildgroesse::platform::io_codes {

inline constexpr int kFileNotFound = 2;      // ERROR_FILE_NOT_FOUND; ENOENT
inline constexpr int kPathNotFound = 3;      // ERROR_PATH_NOT_FOUND; ENOTDIR
inline constexpr int kTooManyOpenFiles = 4;  // ERROR_TOO_MANY_OPEN_FILES; EMFILE
inline constexpr int kAccessDenied = 5;      // ERROR_ACCESS_DENIED; EACCES, EPERM
inline constexpr int kReadBeyondEnd = 100;
// A write that failed without a code or wrote nothing; ENOSPC.
inline constexpr int kDiskFull = 101;
// A standard stream that cannot be opened, for reading or for writing; EBADF.
inline constexpr int kInputMissing = 104;
inline constexpr int kOutputMissing = 105;
inline constexpr int kInvalidNumericInput = 106;

}  // namespace bildgroesse::platform::io_codes
