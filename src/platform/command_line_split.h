// The split of a command line that reaches the program as one text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bildgroesse::platform {

// The items of `line`, the program's own name first. Items are separated by runs of blanks
// (every byte from 1 to 32); a double quote opens a stretch that ends at the next one or at the
// end of the line, keeps its blanks and loses both quotes; quoted and unquoted stretches form
// one item. There is no escape character. A pair of quotes at the very start of an item is
// dropped as if it were not there; a pair inside an item adds nothing. An item that comes out
// empty (a quote left open at the very end) ends the list.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace bildgroesse::platform
