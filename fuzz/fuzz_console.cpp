// Fuzz target: arbitrary bytes as the standard input of WaitForEnter, which must return.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "runtime/console.h"

using namespace bildgroesse;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 60000) return 0;  // stays below a pipe's capacity, so the write never blocks
  int fds[2];
  if (::pipe(fds) != 0) return 0;
  if (size > 0 && ::write(fds[1], data, size) != static_cast<ssize_t>(size)) __builtin_trap();
  ::close(fds[1]);  // end of input after the bytes
  const int saved = ::dup(0);
  ::dup2(fds[0], 0);
  ::close(fds[0]);
  WaitForEnter();  // must neither block nor fail
  ::dup2(saved, 0);
  ::close(saved);
  return 0;
}
