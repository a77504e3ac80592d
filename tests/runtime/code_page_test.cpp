/*
 * Checks how UTF-8 text becomes Windows-1252, both on its own and inside a TextBuffer. Converted
 * collects the bytes that ConvertText hands to its callback one at a time. The other two tests go
 * through AppendFormat, AppendText and Cut, which are told the code page on each call.
 */
#include "runtime/code_page.h"

#include <gtest/gtest.h>

#include "runtime/messages.h"
#include "runtime/text_buffer.h"

namespace bildgroesse {
namespace {

using platform::CodePage;

std::string Converted(std::string_view utf8, CodePage to) {
  std::string out;
  ConvertText(utf8, to, [&out](char c) { out += c; });
  return out;
}

TEST(ConvertText, GivesTheToolsTextsInWindows1252) {
  // Some literals are split after a hex escape, because the escape would otherwise take in the
  // following e or b as another digit.
  const struct {
    const char* utf8;
    const char* windows_1252;
  } cases[] = {
      {messages::kNotAnInteger, "'%s' ist kein g\xFCltiger Integerwert"},
      {messages::kOutOfResources, "Systemressourcen ersch\xF6pft."},
      {messages::kJpegSizeFixed,
       "Die Gr\xF6\xDF"
       "e einer JPEG-Grafik kann nicht ver\xE4ndert werden"},
      {messages::kOverflow,
       "Gleitkomma\xFC"
       "berlauf"},
      {messages::kStackOverflow,
       "Stack-\xDC"
       "berlauf"},
      {"\xE2\x82\xAC \xE2\x80\x9E\xE2\x80\x9C \xC5\xB8", "\x80 \x84\x93 \x9F"},  // the 0x80 row
      {"\xE2\x82\xAD \xF0\x9F\x93\xB7", "? ?"},    // no such character in 1252
      {"\xFC\xC3 \xE2\x82", "\xFC\xC3 \xE2\x82"},  // no UTF-8: the bytes pass unchanged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Converted(c.utf8, CodePage::kWindows1252), c.windows_1252);
    EXPECT_EQ(Converted(c.utf8, CodePage::kUtf8), c.utf8);
  }
}

TEST(ConvertText, TemplateTextIsConvertedAndArgumentsAreNot) {
  TextBuffer<128> text;
  text.AppendFormat(messages::kCannotOpen, {"\xC3\xBC.jpg"}, CodePage::kWindows1252);
  EXPECT_EQ(text.View(),
            "Datei \xC3\xBC.jpg kann nicht ge\xF6"
            "ffnet werden");
}

TEST(ConvertText, CutCountsBytesOfTheCodePage) {
  TextBuffer<16> text;
  text.AppendText("abc\xC3\xBC", CodePage::kWindows1252);  // "abcü": four bytes in 1252
  text.Append("\xBC\xBC");                                 // two more 1252 characters
  // The buffer holds six bytes, and 0xFC 0xBC 0xBC must count as three characters here, so exactly
  // one goes.
  text.Cut(5, CodePage::kWindows1252);
  EXPECT_EQ(text.View(), "abc\xFC\xBC");
  TextBuffer<16> utf8;
  utf8.Append("abc\xC3\xBC");
  // The ü takes the fourth and fifth byte in UTF-8, so a cut at 4 would halve it; the whole
  // character goes and three bytes stay.
  utf8.Cut(4, CodePage::kUtf8);
  EXPECT_EQ(utf8.View(), "abc");
}

}  // namespace
}  // namespace bildgroesse
