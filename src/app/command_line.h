// The console entry: banner, the checks of the three arguments, hand-over to the batch run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bildgroesse {

// An argument's value: everything from the third character on; empty for shorter arguments.
std::string_view ArgumentValue(std::string_view argument);

// Writes the banner, checks the arguments in order (count, "d", "h" or "b", "n") and either
// writes the first failing check's message and waits for Enter, or runs the batch.
void RunCommandLine(const std::vector<std::string>& arguments);

}  // namespace bildgroesse
