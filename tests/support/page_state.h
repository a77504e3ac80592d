// IsMapped: whether the page that holds an address belongs to the process, for the tests of
// raster memory.
#pragma once

namespace bildgroesse::testing_support {

bool IsMapped(const void* address);

}  // namespace bildgroesse::testing_support
