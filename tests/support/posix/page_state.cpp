#include "support/page_state.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace bildgroesse::testing_support {

bool IsMapped(const void* address) {
  const auto page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  void* page =
      reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~(page_size - 1));
  unsigned char resident = 0;
  return ::mincore(page, 1, &resident) == 0 || errno != ENOMEM;
}

// Linux has no address space that is reserved without being mapped.
bool HoldsAddressSpace(const void* address) { return IsMapped(address); }

}  // namespace bildgroesse::testing_support
