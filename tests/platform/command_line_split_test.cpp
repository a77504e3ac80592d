#include "platform/command_line_split.h"

#include <gtest/gtest.h>

namespace bildgroesse::platform {
namespace {

struct SplitCase {
  const char* line;
  std::vector<std::string> items;
};

TEST(SplitCommandLine, FollowsTheOneTextRule) {
  const SplitCase cases[] = {
      {"bg d:klein h:600 n:Urlaub", {"bg", "d:klein", "h:600", "n:Urlaub"}},
      {"  bg   d:a  ", {"bg", "d:a"}},
      // Every byte from 1 to 32 is a blank.
      {"bg\td:a\x01h:1\x1Fn:x\r\n", {"bg", "d:a", "h:1", "n:x"}},
      {"bg d:\x7F\xFC", {"bg", "d:\x7F\xFC"}},  // above 32 nothing separates; 1252 bytes stay
      // A quoted stretch keeps its blanks and loses its quotes.
      {"\"C:\\Program Files\\bg.exe\" d:a", {"C:\\Program Files\\bg.exe", "d:a"}},
      {"bg \"d:mein ordner\" h:1", {"bg", "d:mein ordner", "h:1"}},
      // Quoted and unquoted stretches without a blank between them are one item.
      {"bg d:\"mein ordner\"\\neu\" x\"y", {"bg", "d:mein ordner\\neu xy"}},
      {"bg d:\"a b\"c\"d e\"", {"bg", "d:a bcd e"}},
      // No escape character: a backslash before a quote is an ordinary byte.
      {"bg d:a\\\" h:1 n:x", {"bg", "d:a\\ h:1 n:x"}},
      {"bg d:a\\\\ h:1", {"bg", "d:a\\\\", "h:1"}},
      // A quote left open runs to the end of the line.
      {"bg \"d:a h:1", {"bg", "d:a h:1"}},
      // A pair at the start of an item is dropped as if it were not there.
      {"bg \"\" d:a", {"bg", "d:a"}},
      {"bg \"\"d:a", {"bg", "d:a"}},
      {"bg \"\"\"\" d:a \"\"", {"bg", "d:a"}},
      {"bg \"\"\"d:a b\"", {"bg", "d:a b"}},
      // A pair inside an item adds nothing.
      {"bg d:a\"\"b n:\"\"", {"bg", "d:ab", "n:"}},
      // An item that comes out empty ends the list.
      {"bg d:a h:1 n:x \"", {"bg", "d:a", "h:1", "n:x"}},
      {"bg d:a \"\"\"", {"bg", "d:a"}},
      {"bg d:a \"  ", {"bg", "d:a", "  "}},  // not empty: the blanks are quoted
      {"", {}},
      {"   \t ", {}},
      {"\"\"", {}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitCommandLine(c.line), c.items);
  }
}

TEST(SplitCommandLine, EndsAtTheFirstNul) {
  EXPECT_EQ(SplitCommandLine(std::string_view("bg d:a\0h:1", 10)),
            (std::vector<std::string>{"bg", "d:a"}));
}

}  // namespace
}  // namespace bildgroesse::platform
