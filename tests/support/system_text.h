// SystemText: one of the tool's texts as the system's code page has it, for expectations.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "runtime/code_page.h"

namespace bildgroesse::testing_support {

inline std::string SystemText(std::string_view utf8) {
  std::string text;
  ConvertText(utf8, platform::TextCodePage(), [&text](char c) { text += c; });
  return text;
}

}  // namespace bildgroesse::testing_support
