// TempDir: a fresh folder under $TMPDIR, removed with everything in it on destruction; and
// single temporary files there.
#pragma once

#include <string>

namespace bildgroesse::testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string PathOf(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::string path_;
};

// Creates an empty file named after `prefix` under $TMPDIR (or /tmp) and returns its path;
// the caller removes it.
std::string MakeTempFile(const std::string& prefix);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace bildgroesse::testing_support
