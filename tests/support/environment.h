// Sets or removes an environment variable of the test process, on either system: for the
// variables of the libraries the tool uses (libjpeg's JSIMD_* choose its SIMD code). The tool's
// own switches are values the tests pass.
#pragma once

namespace bildgroesse::testing_support {

// `value` nullptr removes the variable.
void SetEnvironment(const char* name, const char* value);

}  // namespace bildgroesse::testing_support
