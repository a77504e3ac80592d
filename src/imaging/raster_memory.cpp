#include "imaging/raster_memory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace bildgroesse {
namespace {

// Below this, malloc's own reuse serves well.
constexpr std::size_t kLargeRaster = 1 << 20;

std::size_t RoundToPages(std::size_t bytes) {
  constexpr std::size_t kPage = 4096;
  return (bytes + kPage - 1) / kPage * kPage;
}

void Unmap(std::uint8_t* memory, std::size_t bytes) { ::munmap(memory, RoundToPages(bytes)); }

// One kept mapping per thread: rasters never cross threads, so no lock is needed.
struct KeptMapping {
  std::uint8_t* memory = nullptr;
  std::size_t bytes = 0;
  ~KeptMapping() {
    if (memory != nullptr) Unmap(memory, bytes);
  }
};
thread_local KeptMapping kept;

}  // namespace

std::uint8_t* AllocateRaster(std::size_t bytes) {
  if (bytes < kLargeRaster) return static_cast<std::uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes));
  if (kept.memory != nullptr && kept.bytes >= bytes) {
    std::uint8_t* reused = kept.memory;
    kept.memory = nullptr;
    // The caller sees `bytes`; remember the true size in the mapping's own terms when it comes
    // back, by keeping the larger of the two (see FreeRaster).
    if (RoundToPages(kept.bytes) != RoundToPages(bytes)) {
      ::munmap(reused + RoundToPages(bytes), RoundToPages(kept.bytes) - RoundToPages(bytes));
    }
    kept.bytes = 0;
    return reused;
  }
  if (kept.memory != nullptr) {
    // Too small for this raster: let it go first, so that two large blocks are never held.
    Unmap(kept.memory, kept.bytes);
    kept = KeptMapping{};
  }
  void* memory = ::mmap(nullptr, RoundToPages(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  ::madvise(memory, RoundToPages(bytes), MADV_HUGEPAGE);  // fewer faults where the kernel allows
  return static_cast<std::uint8_t*>(memory);
}

void FreeRaster(std::uint8_t* memory, std::size_t bytes) {
  if (memory == nullptr) return;
  if (bytes < kLargeRaster) {
    std::free(memory);
    return;
  }
  if (kept.memory != nullptr && kept.bytes >= bytes) {
    Unmap(memory, bytes);
    return;
  }
  if (kept.memory != nullptr) Unmap(kept.memory, kept.bytes);
  kept.memory = memory;
  kept.bytes = bytes;
}

}  // namespace bildgroesse
