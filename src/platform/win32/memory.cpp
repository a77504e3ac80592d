// Pages, processors, memory and error texts of a 32-bit Windows process.
#include <windows.h>

#include <bit>

#include "platform/platform.h"

namespace bildgroesse::platform {

std::uint8_t* MapPages(std::size_t bytes) {
  ::SetLastError(NO_ERROR);
  return static_cast<std::uint8_t*>(
      ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void UnmapPages(std::uint8_t* memory, std::size_t) { ::VirtualFree(memory, 0, MEM_RELEASE); }

// A reservation cannot be widened in place, and the caller has no use for the old content:
// it maps anew.
std::uint8_t* GrowPages(std::uint8_t*, std::size_t, std::size_t) { return nullptr; }

// A reservation is given back only whole, and decommitting the tail would keep its address
// space, which a 32-bit process is shorter of than of memory: the mapping goes, and one of
// `bytes` takes its place, at the same address when that is still free.
std::uint8_t* ShrinkPages(std::uint8_t* memory, std::size_t old_bytes, std::size_t bytes) {
  if (old_bytes <= bytes) return memory;
  ::VirtualFree(memory, 0, MEM_RELEASE);
  void* again = ::VirtualAlloc(memory, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  return again != nullptr ? static_cast<std::uint8_t*>(again) : MapPages(bytes);
}

int UsableProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 1;
  const int count = std::popcount(static_cast<std::uintptr_t>(process));
  return count > 0 ? count : 1;
}

// Threads share the process's heap, and their stacks are the executable's reservation.
void BoundThreadMemory(std::size_t) {}

// A 32-bit process is bounded by its address space as well as by the machine's memory.
std::size_t AvailableMemory(std::size_t fallback) {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return fallback;
  DWORDLONG available =
      status.ullAvailPhys < status.ullAvailVirtual ? status.ullAvailPhys : status.ullAvailVirtual;
  if (available > SIZE_MAX) available = SIZE_MAX;
  return available != 0 ? static_cast<std::size_t>(available) : fallback;
}

std::string_view LastErrorText(char* buffer, std::size_t capacity) {
  const DWORD error = ::GetLastError();
  if (error == NO_ERROR || capacity == 0) return {};
  const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                        buffer, static_cast<DWORD>(capacity), nullptr);
  return std::string_view(buffer, length);
}

void ClearLastError() { ::SetLastError(NO_ERROR); }

}  // namespace bildgroesse::platform
