// Pages, processors, memory and error texts of a Linux process.
#include <sched.h>
#include <sys/mman.h>

#include <cstdio>

#include "platform/platform.h"

namespace bildgroesse::platform {

std::uint8_t* MapPages(std::size_t bytes) {
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  ::madvise(memory, bytes, MADV_HUGEPAGE);  // fewer faults where the kernel allows
  return static_cast<std::uint8_t*>(memory);
}

void UnmapPages(std::uint8_t* memory, std::size_t bytes) { ::munmap(memory, bytes); }

std::uint8_t* GrowPages(std::uint8_t* memory, std::size_t old_bytes, std::size_t bytes) {
  void* grown = ::mremap(memory, old_bytes, bytes, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) return nullptr;
  ::madvise(grown, bytes, MADV_HUGEPAGE);
  return static_cast<std::uint8_t*>(grown);
}

void ShrinkPages(std::uint8_t* memory, std::size_t old_bytes, std::size_t bytes) {
  if (old_bytes > bytes) ::munmap(memory + bytes, old_bytes - bytes);
}

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

std::size_t AvailableMemory(std::size_t fallback) {
  std::FILE* info = std::fopen("/proc/meminfo", "r");
  if (info == nullptr) return fallback;
  char line[256];
  std::size_t kilobytes = 0;
  while (std::fgets(line, sizeof line, info) != nullptr) {
    if (std::sscanf(line, "MemAvailable: %zu kB", &kilobytes) == 1) break;
  }
  std::fclose(info);
  return kilobytes != 0 ? kilobytes * 1024 : fallback;
}

// The run-time's own text stands for every resource failure here.
std::string_view LastErrorText(char*, std::size_t) { return {}; }
void ClearLastError() {}

}  // namespace bildgroesse::platform
