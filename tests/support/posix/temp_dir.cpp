// TempDir's folders and temporary files on Linux: under $TMPDIR, or /tmp.
#include "support/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace bildgroesse::testing_support {
namespace {

std::string TempBase() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, or the folders would land in the root directory.
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = TempBase() + "/bg-test-XXXXXX";
  // mkdtemp replaces the six X characters in place, so `pattern` holds the real path only after
  // this call.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors are collected here and dropped, because an exception leaving a destructor would end the
  // test program.
  std::error_code ignored;
  // Make everything writable again first, in case a test took permissions away.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // chmod follows symbolic links, so links are skipped to leave folders outside alone.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, ignored);
}

bool TempDir::Exists(const std::string& name) const {
  struct stat status {};
  // lstat does not follow links, so a dangling link also exists.
  return ::lstat(PathOf(name).c_str(), &status) == 0;
}

std::string MakeTempFile(const std::string& prefix) {
  std::string pattern = TempBase() + "/" + prefix + "-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  return pattern;
}

}  // namespace bildgroesse::testing_support
