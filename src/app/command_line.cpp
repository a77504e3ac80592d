/*
 * Checks three arguments by position and first letter, then hands the text behind each letter to
 * the batch. The banner is printed before the checks, and the first check that fails ends the run
 * with its message and a wait for Enter.
 */
#include "app/command_line.h"

#include "app/batch_run.h"
#include "runtime/console.h"
#include "runtime/messages.h"

namespace bildgroesse {

// Drops the letter and whatever character follows it: "h=600" gives "600", while "d=" and "d" both
// give an empty value.
std::string_view ArgumentValue(std::string_view argument) {
  return argument.size() > 2 ? argument.substr(2) : std::string_view();
}

namespace {

char Tag(const std::string& argument) { return argument.empty() ? '\0' : argument[0]; }

void Reject(const char* message) {
  WriteLine(message);
  WaitForEnter();
}

}  // namespace

void RunCommandLine(const std::vector<std::string>& arguments) {
  WriteLine();
  WriteLine(messages::kBannerRule);
  WriteLine(messages::kBannerAuthor);

  if (arguments.size() != 3) {
    WriteLine();
    WriteLine(messages::kWrongArgumentCount);
    Reject(messages::kContinuePrompt);
    return;
  }
  if (Tag(arguments[0]) != 'd') return Reject(messages::kMissingTargetDir);
  const char SizeTag = Tag(arguments[1]);
  if (SizeTag != 'h' && SizeTag != 'b') return Reject(messages::kMissingSize);
  if (Tag(arguments[2]) != 'n') return Reject(messages::kMissingTargetName);

  const BatchArguments values{std::string(ArgumentValue(arguments[0])), SizeTag,
                              std::string(ArgumentValue(arguments[1])),
                              std::string(ArgumentValue(arguments[2]))};
  RunBatch(values, StandardConsole(), WorkingDirectory());
}

}  // namespace bildgroesse
