#include "support/page_state.h"

#include <windows.h>

namespace bildgroesse::testing_support {

// Reserved but decommitted pages hold no memory either.
bool IsMapped(const void* address) {
  MEMORY_BASIC_INFORMATION info;
  if (::VirtualQuery(address, &info, sizeof info) == 0) return false;
  return info.State == MEM_COMMIT;
}

bool HoldsAddressSpace(const void* address) {
  MEMORY_BASIC_INFORMATION info;
  if (::VirtualQuery(address, &info, sizeof info) == 0) return false;
  return info.State != MEM_FREE;
}

}  // namespace bildgroesse::testing_support
