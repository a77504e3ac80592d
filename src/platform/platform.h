// What the tool needs of the system it runs on. src/platform/posix/ and src/platform/win32/
// each implement all of it, and the build links one of them; nothing outside this folder asks
// which system it is on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/io_codes.h"

namespace bildgroesse::platform {

// --- Arguments and texts -------------------------------------------------------------------

// The arguments after the program's own name, as the tool counts them: the split command line
// where the system hands over one text, else the given ones without the empty ones.
std::vector<std::string> Arguments(int argc, char** argv);

// The code page of the tool's texts, of file names and of the console bytes.
enum class CodePage { kUtf8, kWindows1252 };
CodePage TextCodePage();

// The separator between a folder and a name in a path.
char PathSeparator();

// --- Standard streams ----------------------------------------------------------------------

enum class Stream { kInput, kOutput };
// What a standard stream is connected to. A console is a character device: every flush of the
// output writes.
enum class StreamKind { kMissing, kConsole, kOther };

// Called once at start-up before anything opens a file, so that no file the tool opens later
// can take the place of a missing standard stream.
void HoldStandardStreams();
StreamKind KindOf(Stream stream);

// Writes all `size` bytes to standard output. 0, or the I/O result of the failure (io_codes.h).
// Async-signal-safe.
int WriteStandardOutput(const char* data, std::size_t size);

// One read of standard input: `count` bytes, or the end of input (count 0, io_result 0; a
// writer that has gone counts as the end), or a failure (io_result not 0, see io_codes.h). A
// missing standard input fails: with 104 on Linux, where no read can tell; on Windows with the
// read's own code.
struct ReadResult {
  std::size_t count;
  int io_result;
};
ReadResult ReadStandardInput(char* buffer, std::size_t size);

// --- Folders and files ---------------------------------------------------------------------

// Every entry of `folder` ("." for the working folder) that matches "*.jpg", listed completely
// before this returns, in the order of the system's directory search. Entries of every kind
// count (hidden, system, folders); "." and ".." never do. A folder that cannot be searched
// gives none.
std::vector<std::string> ListJpgEntries(const char* folder);

// Creates one folder level; the outcome is not looked at.
void CreateFolder(const std::string& path);

// Which file a path names, so that two paths to one file compare equal.
struct FileIdentity {
  std::uint64_t volume;
  std::uint64_t index;
  friend bool operator<(const FileIdentity& a, const FileIdentity& b) {
    return a.volume != b.volume ? a.volume < b.volume : a.index < b.index;
  }
  friend bool operator==(const FileIdentity& a, const FileIdentity& b) = default;
};

// One state of a regular file: which file it is, its size and the times its content and its
// entry last changed, as finely as the system keeps them. Two equal states of one path mean
// that, as far as the system can tell, the file was neither replaced nor changed in between.
struct FileState {
  FileIdentity identity;
  std::uint64_t size;
  std::int64_t modified;  // the content's last change, in the system's ticks
  std::int64_t changed;   // the entry's last change (content, attributes, links)
  friend bool operator==(const FileState& a, const FileState& b) = default;
};

// One open file, move-only; closed on destruction. Close() reports whether the close
// succeeded, so that a failed close of an output file is not lost.
class File {
 public:
  File() = default;
  File(File&& other) noexcept
      : handle_(std::exchange(other.handle_, kNoHandle)), out_of_handles_(other.out_of_handles_) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, kNoHandle);
      out_of_handles_ = other.out_of_handles_;
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { Close(); }

  bool IsOpen() const { return handle_ != kNoHandle; }
  // For a file whose open failed: whether the process or the system had no handle left, a
  // shortage that may pass when other threads close theirs.
  bool OutOfHandles() const { return out_of_handles_; }
  bool Close();
  // The size of an open regular file, in bytes.
  std::uint64_t Size() const;
  // Reads up to `size` bytes; the count read, 0 at the end or on a failure.
  std::size_t Read(std::uint8_t* data, std::size_t size);
  // Writes all `size` bytes; false when the system wrote fewer.
  bool Write(const std::uint8_t* data, std::size_t size);
  // The state of the open file (see FileState); none when the system cannot tell.
  std::optional<FileState> State() const;

  // The load's open: an existing regular file, for reading, while others may read it but not
  // write it. Not open when that fails.
  static File OpenForLoad(const std::string& name);
  // The save's open: created anew (an existing file is truncated), for reading and writing,
  // shared with no one. Not open when that fails, or when the name is neither a regular file
  // nor a device (a FIFO, a pipe).
  static File CreateForSave(const std::string& name);

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  explicit File(std::intptr_t handle) : handle_(handle) {}
  // A file whose open failed, with the reason's kind.
  static File Failed(bool out_of_handles) {
    File file;
    file.out_of_handles_ = out_of_handles;
    return file;
  }
  std::intptr_t handle_ = kNoHandle;
  bool out_of_handles_ = false;
};

// The state of the regular file `path` names now (through links, as the load opens it); none
// when it names none.
std::optional<FileState> StateOf(const std::string& path);

// Which file `path` names; none when it names no regular file.
inline std::optional<FileIdentity> IdentityOf(const std::string& path) {
  const std::optional<FileState> state = StateOf(path);
  if (!state) return std::nullopt;
  return state->identity;
}

// --- Memory and processors -----------------------------------------------------------------

// Whole pages straight from the system, zeroed; nullptr when they cannot be had.
std::uint8_t* MapPages(std::size_t bytes);
void UnmapPages(std::uint8_t* memory, std::size_t bytes);
// Grows a mapping to `bytes`, keeping its content, perhaps at a new place; nullptr when it
// cannot grow (the old mapping is then unchanged).
std::uint8_t* GrowPages(std::uint8_t* memory, std::size_t old_bytes, std::size_t bytes);
// Shrinks a mapping to `bytes`, giving the pages beyond back with their address space; the
// content need not stay, and the mapping may move. Returns its start, from then on a mapping
// of `bytes`; nullptr when it could not be had again (the old mapping is gone then too).
std::uint8_t* ShrinkPages(std::uint8_t* memory, std::size_t old_bytes, std::size_t bytes);

// The processors this process may run on, at least 1.
int UsableProcessors();
// Bounds what each thread started from now on holds of its own, before its work: a stack of
// `stack_bytes` (Linux; Windows gives every thread the reservation the executable names) and
// no allocator heap of its own beside the process's (Linux: glibc would reserve 64 MB of
// address space for each), so that a process bounded by its address space or its data size
// has nearly the same room with workers as without.
void BoundThreadMemory(std::size_t stack_bytes);
// The memory the process can still have without swapping, or `fallback` when unknown: the
// least of what the machine has available and of what bounds the process leave it (its address
// space; on Linux also its resource limits and its control group's memory.max; a Windows job's
// limits are not looked at).
std::size_t AvailableMemory(std::size_t fallback);

// The system's own text, in the user's default language, for the error code of the last
// failed system call of this thread; empty when there is no code or no text. At most
// `capacity` bytes, written to `buffer`.
std::string_view LastErrorText(char* buffer, std::size_t capacity);
// Forgets the last error code, before a call whose own failure LastErrorText is to describe.
void ClearLastError();

// --- Faults, the module and the end --------------------------------------------------------

// A processor fault as the system reported it.
enum class FaultKind {
  kAccessViolation,
  kStackOverflow,
  kArrayBounds,
  kIntDivide,
  kIntOverflow,
  kFloatDivide,
  kFloatOverflow,
  kFloatUnderflow,
  kFloatInvalid,
  kPrivilege,
  kOther,
};
struct Fault {
  FaultKind kind;
  std::uint32_t code;          // for kOther: the signal number or the status code
  std::uintptr_t instruction;  // the faulting instruction, 0 when unknown
  bool in_module;              // whether the instruction lies in a module
  std::string_view module;     // that module's file name without folders
  std::uint32_t position;      // the instruction's offset in that module
  std::uintptr_t address;      // for kAccessViolation: the address accessed
  bool write;                  // for kAccessViolation: whether the access was a write
  void* thread_tag;            // what the faulting thread set with SetThreadFaultTag
};

// Called with a fault, one at a time, with only async-signal-safe work allowed, on the thread
// that faulted or on one that stands in for it. It reports and ends the process, or returns:
// then the faulting thread stops for good and waits for the end of the process, while the
// others go on.
using FaultReporter = void (*)(const Fault& fault);
// Installs the fault handling for the process and its main thread.
void InstallFaultHandlers(FaultReporter reporter);
// Lets the faults of the calling thread carry `tag` to the reporter (Fault::thread_tag);
// nullptr until set.
void SetThreadFaultTag(void* tag);
// Prepares the calling thread so that its faults, a stack overflow included, are reported
// too. Call at the start of every further thread.
void PrepareThreadForFaults();

// The file name, without folders, of the running executable. Async-signal-safe once
// InstallFaultHandlers has run.
std::string_view ExecutableName();

// The screen's colour depth: bits per pixel times planes, read once.
int ScreenBitsPerPixel();

// Ends the process with `exit_code` at once (the caller has closed the streams).
[[noreturn]] void EndProcess(int exit_code);
// Ends the process from a fault handler; async-signal-safe.
[[noreturn]] void EndProcessFromFault(int exit_code);

}  // namespace bildgroesse::platform
