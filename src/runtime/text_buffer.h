// TextBuffer: text built in a fixed array, with no heap, so that failure messages and the
// failure report can be made when memory is exhausted or inside a signal handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "runtime/code_page.h"

namespace bildgroesse {

// One argument of a message template: %s takes text, %d a signed number, %x a number in
// uppercase hexadecimal, %p an address as uppercase hexadecimal digits, two per byte of a
// pointer.
struct FormatArg {
  enum class Kind { kText, kNumber, kAddress } kind;
  std::string_view text;
  std::int64_t number = 0;

  FormatArg(std::string_view t) : kind(Kind::kText), text(t) {}
  FormatArg(const char* t) : kind(Kind::kText), text(t) {}
  FormatArg(const std::string& t) : kind(Kind::kText), text(t) {}
  FormatArg(int n) : kind(Kind::kNumber), number(n) {}
  FormatArg(long n) : kind(Kind::kNumber), number(n) {}
  FormatArg(long long n) : kind(Kind::kNumber), number(n) {}
  FormatArg(unsigned n) : kind(Kind::kNumber), number(n) {}
  FormatArg(const void* p)
      : kind(Kind::kAddress),
        number(static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(p))) {}
};

// Appends up to Capacity bytes and silently drops the rest. Every member is async-signal-safe.
template <std::size_t Capacity>
class TextBuffer {
 public:
  void Append(std::string_view text) {
    for (char c : text) AppendByte(c);
  }
  // Appends one of the tool's own texts (UTF-8) in the code page `to`.
  void AppendText(std::string_view utf8, platform::CodePage to) {
    ConvertText(utf8, to, [this](char c) { AppendByte(c); });
  }
  void AppendDecimal(std::int64_t value) {
    char digits[24];
    int count = 0;
    std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) Append("-");
    while (count > 0) Append(std::string_view(&digits[--count], 1));
  }
  // Uppercase hexadecimal, at least min_digits digits with leading zeros.
  void AppendHex(std::uint64_t value, int min_digits) {
    char digits[16];
    int count = 0;
    do {
      digits[count++] = "0123456789ABCDEF"[value & 15];
      value >>= 4;
    } while (value != 0);
    for (int i = count; i < min_digits; ++i) Append("0");
    while (count > 0) Append(std::string_view(&digits[--count], 1));
  }
  // Fills a template: each %s, %d, %x or %p takes the next argument; %% is a percent sign.
  // The template's own text is one of the tool's texts and goes out in the code page
  // `literals`; the arguments are appended as they are.
  void AppendFormat(std::string_view pattern, std::initializer_list<FormatArg> args,
                    platform::CodePage literals = platform::CodePage::kUtf8) {
    const FormatArg* next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      if (pattern[i] != '%' || i + 1 == pattern.size()) {
        const std::size_t end = pattern.find('%', i + 1);
        const std::size_t stop =
            end == std::string_view::npos || end + 1 == pattern.size() ? pattern.size() : end;
        AppendText(pattern.substr(i, stop - i), literals);
        i = stop - 1;
        continue;
      }
      const char conversion = pattern[++i];
      if (conversion == '%' || next == args.end()) {
        Append("%");
        continue;
      }
      const FormatArg& arg = *next++;
      if (arg.kind == FormatArg::Kind::kText) {
        Append(arg.text);
      } else if (conversion == 'x') {
        AppendHex(static_cast<std::uint64_t>(arg.number), 1);
      } else if (conversion == 'p') {
        AppendHex(static_cast<std::uint64_t>(arg.number), static_cast<int>(2 * sizeof(void*)));
      } else {
        AppendDecimal(arg.number);
      }
    }
  }
  // Drops bytes from the end until at most max_length remain, never leaving half of a UTF-8
  // sequence behind.
  void CutUtf8(std::size_t max_length) {
    if (length_ <= max_length) return;
    std::size_t cut = max_length;
    // Step back over continuation bytes to the lead byte of the sequence that would be split.
    while (cut > 0 && (static_cast<unsigned char>(data_[cut]) & 0xC0) == 0x80) --cut;
    length_ = cut;
  }
  // Drops bytes from the end until at most max_length remain, never leaving half of a
  // character of the code page behind.
  void Cut(std::size_t max_length, platform::CodePage code_page) {
    if (code_page == platform::CodePage::kUtf8) {
      CutUtf8(max_length);
    } else if (length_ > max_length) {
      length_ = max_length;
    }
  }
  void Clear() { length_ = 0; }

  std::string_view View() const { return std::string_view(data_, length_); }
  std::size_t Length() const { return length_; }

 private:
  void AppendByte(char c) {
    if (length_ < Capacity) data_[length_++] = c;
  }

  char data_[Capacity];
  std::size_t length_ = 0;
};

}  // namespace bildgroesse
