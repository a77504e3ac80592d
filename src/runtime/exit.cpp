/*
 * Closes the console before ending the process, so buffered text still gets out.
 */
#include "runtime/exit.h"

#include "platform/platform.h"
#include "runtime/console.h"

namespace bildgroesse {

void EndRun(int exit_code) {
  console::Close();
  platform::EndProcess(exit_code);
}

}  // namespace bildgroesse
