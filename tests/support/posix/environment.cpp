/*
 * Sets or, for a null value, removes an environment variable of the test process.
 */
#include "support/environment.h"

#include <cstdlib>

namespace bildgroesse::testing_support {

void SetEnvironment(const char* name, const char* value) {
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace bildgroesse::testing_support
