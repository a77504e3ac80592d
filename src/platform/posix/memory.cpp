// Pages, processors, memory and error texts of a Linux process.
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix/memory_limits.h"

namespace bildgroesse::platform {
namespace {

// ThreadSanitizer does not see mremap: the new place of a moved mapping keeps its record of the
// accesses made there before, by a thread whose mapping was moved away from it as unseen, so
// a raster's first writes there are reported as races with that thread (and the moved pages'
// real accesses are compared with nothing). Its build grows a mapping by a copy into a new
// one, through calls it follows.
#if defined(__SANITIZE_THREAD__)
#define BG_GROW_BY_COPY 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BG_GROW_BY_COPY 1
#endif
#endif

// Where the unified control-group hierarchy is mounted on every current distribution, and the
// memory hierarchy of the older one.
constexpr char kCgroupRoot[] = "/sys/fs/cgroup";
constexpr char kCgroupV1MemoryRoot[] = "/sys/fs/cgroup/memory";

// The start of a small system file; empty when it cannot be read.
std::string ReadSystemFile(const std::string& path) {
  std::string text;
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return text;
  char chunk[4096];
  for (ssize_t got; (got = ::read(file, chunk, sizeof chunk)) > 0 && text.size() < 65536;) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(file);
  return text;
}

std::optional<std::size_t> Number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// A limit less what is used of it; nullopt for no limit.
std::optional<std::size_t> LimitRoom(int resource, std::size_t used) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return limit.rlim_cur > used ? static_cast<std::size_t>(limit.rlim_cur - used) : 0;
}

}  // namespace

std::uint8_t* MapPages(std::size_t bytes) {
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  ::madvise(memory, bytes, MADV_HUGEPAGE);  // fewer faults where the kernel allows
  return static_cast<std::uint8_t*>(memory);
}

void UnmapPages(std::uint8_t* memory, std::size_t bytes) { ::munmap(memory, bytes); }

std::uint8_t* GrowPages(std::uint8_t* memory, std::size_t old_bytes, std::size_t bytes) {
#ifdef BG_GROW_BY_COPY
  std::uint8_t* copy = MapPages(bytes);
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, memory, old_bytes);
  UnmapPages(memory, old_bytes);
  return copy;
#else
  void* grown = ::mremap(memory, old_bytes, bytes, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) return nullptr;
  ::madvise(grown, bytes, MADV_HUGEPAGE);
  return static_cast<std::uint8_t*>(grown);
#endif
}

// The head stays in place with its content and its pages.
std::uint8_t* ShrinkPages(std::uint8_t* memory, std::size_t old_bytes, std::size_t bytes) {
  if (old_bytes > bytes) ::munmap(memory + bytes, old_bytes - bytes);
  return memory;
}

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

void BoundThreadMemory(std::size_t stack_bytes) {
  pthread_attr_t attributes;
  if (::pthread_getattr_default_np(&attributes) == 0) {
    if (::pthread_attr_setstacksize(&attributes, stack_bytes) == 0) {
      ::pthread_setattr_default_np(&attributes);
    }
    ::pthread_attr_destroy(&attributes);
  }
  ::mallopt(M_ARENA_MAX, 1);
}

std::optional<std::size_t> MeminfoAvailable(std::string_view meminfo) {
  constexpr std::string_view kKey = "MemAvailable:";
  const std::size_t at = meminfo.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  const std::optional<std::size_t> kilobytes = Number(meminfo.substr(at + kKey.size()));
  if (!kilobytes) return std::nullopt;
  return *kilobytes * 1024;
}

namespace {

// The path of the first line of a /proc/self/cgroup text ("id:controllers:path") whose
// controllers `matches`.
template <typename Matches>
std::optional<std::string_view> GroupLine(std::string_view self_cgroup, Matches&& matches) {
  for (std::size_t start = 0; start < self_cgroup.size();) {
    std::size_t end = self_cgroup.find('\n', start);
    if (end == std::string_view::npos) end = self_cgroup.size();
    const std::string_view line = self_cgroup.substr(start, end - start);
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second != std::string_view::npos &&
        matches(line.substr(0, first), line.substr(first + 1, second - first - 1))) {
      return line.substr(second + 1);
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Walks from the group at `path` below `root` up to the root, taking the room each level's
// `max_file` less `current_file` leaves.
template <typename Take>
void ForEachGroupRoom(const std::string& root, std::string_view path, const char* max_file,
                      const char* current_file, Take&& take) {
  std::string group(path);
  for (;;) {
    const std::string folder = root + group;
    take(CgroupRoom(ReadSystemFile(folder + "/" + max_file),
                    ReadSystemFile(folder + "/" + current_file)));
    const std::size_t slash = group.rfind('/');
    if (slash == std::string::npos || group.size() <= 1) break;
    group.resize(slash);
  }
}

}  // namespace

std::optional<std::string_view> CgroupPath(std::string_view self_cgroup) {
  return GroupLine(self_cgroup, [](std::string_view id, std::string_view controllers) {
    return id == "0" && controllers.empty();
  });
}

std::optional<std::string_view> CgroupV1MemoryPath(std::string_view self_cgroup) {
  return GroupLine(self_cgroup, [](std::string_view, std::string_view controllers) {
    for (std::size_t start = 0; start <= controllers.size();) {
      std::size_t end = controllers.find(',', start);
      if (end == std::string_view::npos) end = controllers.size();
      if (controllers.substr(start, end - start) == "memory") return true;
      start = end + 1;
    }
    return false;
  });
}

std::optional<std::size_t> CgroupRoom(std::string_view max_text, std::string_view current_text) {
  const std::optional<std::size_t> max = Number(max_text);
  if (!max) return std::nullopt;  // "max", or no such file
  const std::size_t current = Number(current_text).value_or(0);
  return *max > current ? *max - current : 0;
}

std::size_t AvailableMemory(std::size_t fallback) {
  std::optional<std::size_t> room;
  auto take = [&room](std::optional<std::size_t> candidate) {
    if (candidate && (!room || *candidate < *room)) room = candidate;
  };
  take(MeminfoAvailable(ReadSystemFile("/proc/meminfo")));

  // statm: size, resident, shared, text, library, data (+ stack), in pages.
  const std::string statm = ReadSystemFile("/proc/self/statm");
  std::size_t fields[6] = {};
  std::string_view rest = statm;
  for (std::size_t& field : fields) {
    field = Number(rest).value_or(0);
    const std::size_t space = rest.find(' ', rest.find_first_not_of(' '));
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space);
  }
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  take(LimitRoom(RLIMIT_AS, fields[0] * page));
  take(LimitRoom(RLIMIT_DATA, fields[5] * page));

  // The process's own group and every group above it may each set a limit, in either
  // hierarchy.
  const std::string self_cgroup = ReadSystemFile("/proc/self/cgroup");
  if (const std::optional<std::string_view> path = CgroupPath(self_cgroup)) {
    ForEachGroupRoom(kCgroupRoot, *path, "memory.max", "memory.current", take);
  }
  if (const std::optional<std::string_view> path = CgroupV1MemoryPath(self_cgroup)) {
    ForEachGroupRoom(kCgroupV1MemoryRoot, *path, "memory.limit_in_bytes", "memory.usage_in_bytes",
                     take);
  }
  return room.value_or(fallback);
}

// The run-time's own text stands for every resource failure here.
std::string_view LastErrorText(char*, std::size_t) { return {}; }
void ClearLastError() {}

}  // namespace bildgroesse::platform
