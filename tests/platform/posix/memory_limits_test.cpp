#include "platform/posix/memory_limits.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace bildgroesse::platform {
namespace {

TEST(PosixMemoryLimits, ReadsTheSystemTexts) {
  EXPECT_EQ(MeminfoAvailable("MemTotal: 100 kB\nMemFree: 20 kB\nMemAvailable:    3000 kB\n"),
            3000u * 1024);
  EXPECT_EQ(MeminfoAvailable("MemTotal: 100 kB\n"), std::nullopt);
  EXPECT_EQ(CgroupPath("0::/user.slice/session-1.scope\n"), "/user.slice/session-1.scope");
  EXPECT_EQ(CgroupPath("12:memory:/old\n0::/\n"), "/");
  EXPECT_EQ(CgroupPath("12:memory:/only-v1\n"), std::nullopt);
  EXPECT_EQ(CgroupV1MemoryPath("12:memory:/docker/abc\n0::/\n"), "/docker/abc");
  EXPECT_EQ(CgroupV1MemoryPath("3:cpu,cpuacct:/a\n7:blkio,memory:/b\n"), "/b");
  EXPECT_EQ(CgroupV1MemoryPath("4:memory_pressure:/a\n0::/c\n"), std::nullopt);
  EXPECT_EQ(CgroupRoom("9223372036854771712\n", "1000\n"), 9223372036854770712u);  // v1: none
  EXPECT_EQ(CgroupRoom("1000\n", "400\n"), 600u);
  EXPECT_EQ(CgroupRoom("1000\n", "1200\n"), 0u);  // over its limit: nothing left
  EXPECT_EQ(CgroupRoom("max\n", "400\n"), std::nullopt);
  EXPECT_EQ(CgroupRoom("", ""), std::nullopt);  // no such files
}

// Sets the limit kRoom above what the process uses of it now and ends with 0 when the room
// found then is at most kRoom, and less than before.
constexpr std::size_t kRoom = std::size_t{256} << 20;

[[noreturn]] void CheckUnderLimit(int resource) {
  const std::size_t before = AvailableMemory(std::size_t{1} << 50);
  long pages[6] = {};
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) std::_Exit(2);
  for (long& field : pages) {
    if (std::fscanf(statm, "%ld", &field) != 1) std::_Exit(2);
  }
  std::fclose(statm);
  const long used_pages = resource == RLIMIT_AS ? pages[0] : pages[5];
  const std::size_t used = static_cast<std::size_t>(used_pages * ::sysconf(_SC_PAGESIZE));
  rlimit limit{};
  ::getrlimit(resource, &limit);
  limit.rlim_cur = used + kRoom;
  if (::setrlimit(resource, &limit) != 0) std::_Exit(3);
  const std::size_t after = AvailableMemory(std::size_t{1} << 50);
  std::_Exit(after <= kRoom && after > kRoom / 2 && after < before ? 0 : 1);
}

// Whether a lowered limit of `resource` reads back as set: qemu-user, which runs the arm64
// tests here, keeps the address space and data limits from its own process and ignores them.
bool LimitTakesEffect(int resource) {
  const pid_t child = ::fork();
  if (child == 0) {
    rlimit limit{};
    ::getrlimit(resource, &limit);
    limit.rlim_cur = kRoom;
    rlimit read_back{};
    const bool set = ::setrlimit(resource, &limit) == 0 && ::getrlimit(resource, &read_back) == 0 &&
                     read_back.rlim_cur == kRoom;
    std::_Exit(set ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Each limit counts less what the process already uses of it; set in a child, which leaves
// the test's own limits alone.
TEST(PosixMemoryLimits, FollowsTheAddressSpaceAndDataLimits) {
  if (!LimitTakesEffect(RLIMIT_AS) || !LimitTakesEffect(RLIMIT_DATA)) {
    GTEST_SKIP() << "this system does not apply a lowered address space or data limit";
  }
  EXPECT_EXIT(CheckUnderLimit(RLIMIT_AS), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(CheckUnderLimit(RLIMIT_DATA), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace bildgroesse::platform
