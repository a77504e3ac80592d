// The directory listing, folders and files of a Linux process. Names are bytes, passed through
// unchanged.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "platform/jpg_names.h"
#include "platform/platform.h"

namespace bildgroesse::platform {
namespace {

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

// The process's or the system's table of open files is full.
bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

std::int64_t Nanoseconds(const timespec& time) {
  return std::int64_t{time.tv_sec} * 1000000000 + time.tv_nsec;
}

std::optional<FileState> StateOfStatus(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return std::nullopt;
  return FileState{
      {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)},
      static_cast<std::uint64_t>(status.st_size),
      Nanoseconds(status.st_mtim),
      Nanoseconds(status.st_ctim)};
}

}  // namespace

// readdir hands names out in no useful order; they are sorted into the order of the original
// file system's search.
std::vector<std::string> ListJpgEntries(const char* folder) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, CloseDir> dir(::opendir(folder));
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (MatchesJpgPattern(name)) names.emplace_back(name);
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return ScanOrderLess(a, b); });
  return names;
}

void CreateFolder(const std::string& path) { ::mkdir(path.c_str(), 0777); }

bool File::Close() {
  if (handle_ == kNoHandle) return true;
  return ::close(Fd(std::exchange(handle_, kNoHandle))) == 0;
}

std::uint64_t File::Size() const {
  struct stat status {};
  if (::fstat(Fd(handle_), &status) != 0) return 0;
  return static_cast<std::uint64_t>(status.st_size);
}

std::size_t File::Read(std::uint8_t* data, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(Fd(handle_), data, size);
    if (got < 0 && errno == EINTR) continue;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
}

bool File::Write(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(Fd(handle_), data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

std::optional<FileState> File::State() const {
  struct stat status {};
  if (::fstat(Fd(handle_), &status) != 0) return std::nullopt;
  return StateOfStatus(status);
}

File File::OpenForLoad(const std::string& name) {
  // O_NONBLOCK keeps a FIFO that has no writer from blocking the open; it is refused below.
  File file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.IsOpen()) return Failed(OutOfDescriptors(errno));
  struct stat status {};
  if (::fstat(Fd(file.handle_), &status) != 0 || !S_ISREG(status.st_mode)) file.Close();
  return file;
}

// Only a regular file or a device is written. A FIFO would take the bytes nowhere (and block a
// write larger than its buffer for good), so it fails like a name that cannot be created; opened
// for reading and writing, it does not wait for a reader first. A device (/dev/null, /dev/full)
// is written as it answers.
File File::CreateForSave(const std::string& name) {
  File file(::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.IsOpen()) return Failed(OutOfDescriptors(errno));
  struct stat status {};
  if (::fstat(Fd(file.handle_), &status) != 0 ||
      !(S_ISREG(status.st_mode) || S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))) {
    file.Close();
  }
  return file;
}

// A path names the file it resolves to. Sizes and times to the nanosecond where the file system
// keeps them so; the change time moves with every write, also one that keeps size and
// modification time.
std::optional<FileState> StateOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return StateOfStatus(status);
}

}  // namespace bildgroesse::platform
