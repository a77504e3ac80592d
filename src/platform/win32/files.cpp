// The directory search, folders and files of a Windows process, on the ANSI calls: names are
// the bytes the system gives and takes, in its code page, never converted.
#include <windows.h>

#include <utility>

#include "platform/platform.h"

namespace bildgroesse::platform {
namespace {

constexpr DWORD kMaxChunk = 1u << 30;

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::intptr_t AsStored(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(handle);
}

// The process has no handle left for another open file.
bool NoHandleLeft() { return ::GetLastError() == ERROR_TOO_MANY_OPEN_FILES; }

std::int64_t Ticks(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

// Which file, its size and its last write from the handle's information, and the entry's last
// change (content, attributes, renames) from its basic information, in 100-ns ticks.
std::optional<FileState> StateOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  FILE_BASIC_INFO basic;
  const std::int64_t changed =
      ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)
          ? static_cast<std::int64_t>(basic.ChangeTime.QuadPart)
          : 0;
  return FileState{{info.dwVolumeSerialNumber,
                    (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow},
                   (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                   Ticks(info.ftLastWriteTime),
                   changed};
}

// No access asked and every sharing granted: looking never stands in anyone's way.
HANDLE OpenToLook(const std::string& path) {
  return ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// The search's own order is the order of the run: nothing is sorted here. The system matches
// the pattern by its own rules (letter case ignored); hidden, system and folder entries are
// all returned by this call.
std::vector<std::string> ListJpgEntries(const char* folder) {
  std::vector<std::string> names;
  const std::string_view where(folder);
  const std::string pattern = where == "." ? "*.jpg" : std::string(where) + "\\*.jpg";
  WIN32_FIND_DATAA found;
  const HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string_view name(found.cFileName);
    if (name != "." && name != "..") names.emplace_back(name);
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  return names;
}

void CreateFolder(const std::string& path) { ::CreateDirectoryA(path.c_str(), nullptr); }

bool File::Close() {
  if (handle_ == kNoHandle) return true;
  return ::CloseHandle(AsHandle(std::exchange(handle_, kNoHandle))) != 0;
}

std::uint64_t File::Size() const {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(AsHandle(handle_), &size)) return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t File::Read(std::uint8_t* data, std::size_t size) {
  DWORD got = 0;
  const DWORD chunk = size < kMaxChunk ? static_cast<DWORD>(size) : kMaxChunk;
  if (!::ReadFile(AsHandle(handle_), data, chunk, &got, nullptr)) return 0;
  return got;
}

bool File::Write(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    const DWORD chunk = size < kMaxChunk ? static_cast<DWORD>(size) : kMaxChunk;
    if (!::WriteFile(AsHandle(handle_), data, chunk, &written, nullptr) || written == 0)
      return false;
    data += written;
    size -= written;
  }
  return true;
}

std::optional<FileState> File::State() const { return StateOfHandle(AsHandle(handle_)); }

// Other processes may read the file meanwhile, not write it; a file that another process holds
// open for writing cannot be opened so. Folders fail here too (no backup semantics asked), and
// a device name is refused, so that a load never waits on a console or a pipe.
File File::OpenForLoad(const std::string& name) {
  File file(AsStored(::CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!file.IsOpen()) return Failed(NoHandleLeft());
  if (::GetFileType(AsHandle(file.handle_)) != FILE_TYPE_DISK) file.Close();
  return file;
}

// A pipe would take the bytes nowhere, so it fails like a name that cannot be created; a
// device (NUL) is written as it answers.
File File::CreateForSave(const std::string& name) {
  File file(AsStored(::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!file.IsOpen()) return Failed(NoHandleLeft());
  if (::GetFileType(AsHandle(file.handle_)) == FILE_TYPE_PIPE) file.Close();
  return file;
}

std::optional<FileState> StateOf(const std::string& path) {
  const HANDLE handle = OpenToLook(path);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileState> state = StateOfHandle(handle);
  ::CloseHandle(handle);
  return state;
}

}  // namespace bildgroesse::platform
