// The tool's own texts are written in UTF-8; on a system whose code page is another, they go
// out in that one. File names and other bytes from outside are never converted.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/platform.h"

namespace bildgroesse {

// The byte that stands for `code_point` in Windows-1252, or '?' where it has none.
constexpr char Windows1252Of(char32_t code_point) {
  if (code_point < 0x80 || (code_point >= 0xA0 && code_point <= 0xFF)) {
    return static_cast<char>(code_point);
  }
  constexpr char32_t kHighRow[32] = {
      // what 0x80 to 0x9F stand for; 0 where nothing
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  for (int i = 0; i < 32; ++i) {
    if (kHighRow[i] != 0 && kHighRow[i] == code_point) return static_cast<char>(0x80 + i);
  }
  return '?';
}

// Calls emit(byte) for every byte of `utf8` in code page `to`. A byte that does not start a
// complete UTF-8 sequence passes unchanged. Async-signal-safe.
template <typename Emit>
void ConvertText(std::string_view utf8, platform::CodePage to, Emit&& emit) {
  if (to == platform::CodePage::kUtf8) {
    for (char c : utf8) emit(c);
    return;
  }
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    bool complete = length != 0 && i + length <= utf8.size();
    char32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; complete && k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      complete = (next & 0xC0) == 0x80;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    if (!complete) {
      emit(utf8[i++]);
      continue;
    }
    emit(Windows1252Of(code_point));
    i += length;
  }
}

}  // namespace bildgroesse
