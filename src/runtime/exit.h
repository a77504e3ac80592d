// EndRun: the exit sequence.
#pragma once

namespace bildgroesse {

// Records the exit code, closes the console streams (text still buffered for a redirected
// standard output is written; a failure of that write is ignored) and ends the process.
[[noreturn]] void EndRun(int exit_code);

}  // namespace bildgroesse
