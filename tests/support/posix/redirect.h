// Redirected: puts another descriptor in place of standard input or output for one scope.
#pragma once

#include <unistd.h>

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

}  // namespace bildgroesse::testing_support
