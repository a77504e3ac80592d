// The texts from which a Linux process learns the bounds of its memory. AvailableMemory takes
// the least of MemAvailable, RLIMIT_AS less the mapped size, RLIMIT_DATA less the data size
// and, for the process's control group and each group above it, memory.max less
// memory.current (v2) or memory.limit_in_bytes less memory.usage_in_bytes (v1); in a container
// /proc/meminfo shows the host, so the group's limit is what holds there.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace bildgroesse::platform {

// MemAvailable of a /proc/meminfo text, in bytes.
std::optional<std::size_t> MeminfoAvailable(std::string_view meminfo);
// The group's path in a /proc/self/cgroup text (the "0::/path" line of the unified hierarchy).
std::optional<std::string_view> CgroupPath(std::string_view self_cgroup);
// The group's path in the v1 memory hierarchy (the line whose controllers include "memory").
std::optional<std::string_view> CgroupV1MemoryPath(std::string_view self_cgroup);
// memory.max less memory.current (or the v1 pair), 0 when over; none for "max" (no limit) or
// no such file.
std::optional<std::size_t> CgroupRoom(std::string_view max_text, std::string_view current_text);

}  // namespace bildgroesse::platform
