#include "support/batch_seams.h"

#include "runtime/failures.h"

namespace bildgroesse::testing_support {
namespace {
constexpr int kDiskFull = 101;  // the I/O result of a write to a full disk
}  // namespace

void StringConsole::WriteLine(std::string_view text) {
  text_ += text;
  text_ += "\r\n";
  if (++lines_ == failing_line_) throw EInOutError(kDiskFull);
}

void StringConsole::WriteText(std::string_view text) { text_ += text; }

std::string FolderListing::PathOf(std::string_view path) const {
  if (path.empty() || path.front() == '/') return std::string(path);
  return folder_ + "/" + std::string(path);
}

}  // namespace bildgroesse::testing_support
