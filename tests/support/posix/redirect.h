// Redirected: puts another descriptor in place of standard input or output for one scope;
// CloseConsole: lets the console look at the streams afresh.
#pragma once

#include <unistd.h>

#include "runtime/console.h"

namespace bildgroesse::testing_support {

class Redirected {
 public:
  Redirected(int target, int replacement) : target_(target), saved_(::dup(target)) {
    ::dup2(replacement, target_);
  }
  ~Redirected() {
    ::dup2(saved_, target_);
    ::close(saved_);
  }
  Redirected(const Redirected&) = delete;
  Redirected& operator=(const Redirected&) = delete;

 private:
  int target_;
  int saved_;
};

// Closes the console's streams, as the tool's end does, and clears the thread's I/O result, so
// that the next console statement opens the standard streams as they are then, as in a fresh
// process.
inline void CloseConsole() {
  console::Close();
  TakeIOResult();
}

}  // namespace bildgroesse::testing_support
