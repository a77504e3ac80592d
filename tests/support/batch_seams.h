// Stand-ins for the batch's console and working folder: the lines a run writes, kept as bytes,
// and a folder of the test's own in place of the working directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/directory_scan.h"
#include "runtime/console.h"

namespace bildgroesse::testing_support {

// Keeps every byte written, lines ended by CR LF as on the console. With `failing_line` set,
// that line (counted from 1) is kept and then fails as a write to a full disk does.
class StringConsole : public ConsoleSink {
 public:
  explicit StringConsole(int failing_line = 0) : failing_line_(failing_line) {}
  void WriteLine(std::string_view text) override;
  void WriteText(std::string_view text) override;
  void WaitForEnter() override { ++waits_; }

  const std::string& Text() const { return text_; }
  int Waits() const { return waits_; }

 private:
  std::string text_;
  int lines_ = 0;
  int failing_line_;
  int waits_ = 0;
};

// A folder of the test's own as the run's working folder.
class FolderListing : public RunFolder {
 public:
  explicit FolderListing(std::string folder) : folder_(std::move(folder)) {}
  std::vector<std::string> Entries() const override { return DirectoryScan(folder_.c_str()); }
  std::string PathOf(std::string_view path) const override;

 private:
  std::string folder_;
};

}  // namespace bildgroesse::testing_support
