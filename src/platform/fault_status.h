// The fault table by Windows status code, for the system that reports processor faults by
// status code. The codes are plain numbers here, so both builds share the table and its tests.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace bildgroesse::platform {

// The kind of a Windows status code (C0000005 and the others of the fault table); kOther for
// every other code.
FaultKind FaultKindOfStatus(std::uint32_t status);

}  // namespace bildgroesse::platform
