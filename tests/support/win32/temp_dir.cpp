// TempDir's folders and temporary files on Windows: under BG_TEST_TEMP or the system's
// temporary folder.
#include "support/temp_dir.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace bildgroesse::testing_support {
namespace {

// BG_TEST_TEMP names the folder when set (windows/wine.sh sets it from TMPDIR), else the
// system's temporary folder.
std::string TempBase() {
  std::string base;
  if (const char* given = std::getenv("BG_TEST_TEMP"); given != nullptr && *given != '\0') {
    base = given;
  } else {
    char path[MAX_PATH + 1];
    const DWORD length = ::GetTempPathA(sizeof path, path);
    // On success the length leaves out the terminating null, so MAX_PATH still fits; a larger
    // value is the size a bigger buffer would need, and path then holds no usable text.
    if (length == 0 || length > MAX_PATH) throw std::runtime_error("GetTempPathA failed");
    base.assign(path, length);
  }
  while (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.pop_back();
  return base;
}

}  // namespace

TempDir::TempDir() {
  const std::string base = TempBase() + "/bg-test-" + std::to_string(::GetCurrentProcessId()) + "-";
  // CreateDirectoryA fails on an existing name, so creating the folder is also what claims it; a
  // taken name such as ...-500 leads to ...-501.
  for (unsigned attempt = ::GetTickCount();; ++attempt) {
    const std::string path = base + std::to_string(attempt);
    if (::CreateDirectoryA(path.c_str(), nullptr)) {
      path_ = path;
      return;
    }
    // Other errors, such as a missing base folder, would come back for each new number and the
    // loop would not end.
    if (::GetLastError() != ERROR_ALREADY_EXISTS)
      throw std::runtime_error("CreateDirectoryA failed");
  }
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool TempDir::Exists(const std::string& name) const {
  return ::GetFileAttributesA(PathOf(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string MakeTempFile(const std::string& prefix) {
  char path[MAX_PATH + 1];
  // The 0 makes Windows pick an unused name and create the empty file, which the caller has to
  // delete.
  if (::GetTempFileNameA(TempBase().c_str(), prefix.substr(0, 3).c_str(), 0, path) == 0) {
    throw std::runtime_error("GetTempFileNameA failed");
  }
  return path;
}

}  // namespace bildgroesse::testing_support
