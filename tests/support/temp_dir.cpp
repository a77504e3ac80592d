/*
 * Reads and writes whole files byte for byte; TempDir's methods turn a name into a path and hand
 * it to the free functions.
 */
#include "support/temp_dir.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bildgroesse::testing_support {

void TempDir::Write(const std::string& name, const std::string& bytes) const {
  WriteFile(PathOf(name), bytes);
}

std::string TempDir::Read(const std::string& name) const { return ReadFile(PathOf(name)); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  // An empty file inserts nothing and sets the failbit of `bytes`, yet str() still returns an
  // empty string.
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace bildgroesse::testing_support
