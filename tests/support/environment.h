// Sets or removes an environment variable of the test process, on either system.
#pragma once

namespace bildgroesse::testing_support {

// `value` nullptr removes the variable.
void SetEnvironment(const char* name, const char* value);

}  // namespace bildgroesse::testing_support
