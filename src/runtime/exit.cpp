#include "runtime/exit.h"

#include <cstdlib>

#include "runtime/console.h"

namespace bildgroesse {

void EndRun(int exit_code) {
  console::Close();
  std::exit(exit_code);
}

}  // namespace bildgroesse
