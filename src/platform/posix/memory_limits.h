// The texts from which a Linux process learns the bounds of its memory. AvailableMemory takes
// the least of MemAvailable, RLIMIT_AS less the mapped size, RLIMIT_DATA less the data size
// and, for the process's control group (v2) and each group above it, memory.max less
// memory.current; in a container /proc/meminfo shows the host, so the group's limit is what
// holds there.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace bildgroesse::platform {

// MemAvailable of a /proc/meminfo text, in bytes.
std::optional<std::size_t> MeminfoAvailable(std::string_view meminfo);
// The group's path in a /proc/self/cgroup text (the "0::/path" line of the unified hierarchy).
std::optional<std::string_view> CgroupPath(std::string_view self_cgroup);
// memory.max less memory.current, 0 when over; none for "max" (no limit) or no such file.
std::optional<std::size_t> CgroupRoom(std::string_view max_text, std::string_view current_text);

}  // namespace bildgroesse::platform
