#include "runtime/worker_threads.h"

#include <sched.h>

#include <cstdio>
#include <new>
#include <system_error>

#include "runtime/failures.h"
#include "runtime/fault_signals.h"

namespace bildgroesse {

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

std::vector<std::thread> StartWorkers(int count, const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    // A thread that cannot be started leaves the work to those that could.
    try {
      threads.emplace_back([body, i] {
        PrepareThreadForFaults();
        body(i);
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  return threads;
}

std::exception_ptr CaptureFailure(const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

bool IsResourceFailure(const std::exception_ptr& failure) {
  if (failure == nullptr) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const EOutOfMemory&) {
    return true;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace bildgroesse
