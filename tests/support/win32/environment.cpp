#include "support/environment.h"

#include <cstdlib>

namespace bildgroesse::testing_support {

// An empty value removes the variable from the run-time's environment, where getenv looks.
void SetEnvironment(const char* name, const char* value) {
  _putenv_s(name, value != nullptr ? value : "");
}

}  // namespace bildgroesse::testing_support
