// IsMapped: whether the page that holds an address belongs to the process, for the tests of
// raster memory and of the pages the system gives.
#pragma once

namespace bildgroesse::testing_support {

bool IsMapped(const void* address);
// Whether the address space there is taken, with memory or (on Windows) only reserved.
bool HoldsAddressSpace(const void* address);

}  // namespace bildgroesse::testing_support
