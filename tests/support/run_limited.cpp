// run_limited: starts a program on fewer processors or under resource limits, for the tool
// runner. The limits are set in this process and the program replaces it, so they hold from
// the program's first instruction on.
//
//   run_limited PROCESSORS RESOURCE VALUE ... -- PROGRAM ARGUMENTS...
//
// PROCESSORS 0 keeps the affinity mask as it is; otherwise the first PROCESSORS processors of
// the mask are kept. Each RESOURCE VALUE pair is a setrlimit resource number and the value set
// as both the soft and the hard limit. Every descriptor above the three standard ones is
// closed.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) return 125;
  int next = 1;
  const int processors = std::atoi(argv[next++]);
  if (processors > 0) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (::sched_getaffinity(0, sizeof mask, &mask) != 0) return 125;
    cpu_set_t kept;
    CPU_ZERO(&kept);
    int count = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && count < processors; ++cpu) {
      if (CPU_ISSET(cpu, &mask)) {
        CPU_SET(cpu, &kept);
        ++count;
      }
    }
    if (count < processors || ::sched_setaffinity(0, sizeof kept, &kept) != 0) return 125;
  }
  while (next + 1 < argc && std::strcmp(argv[next], "--") != 0) {
    const int resource = std::atoi(argv[next]);
    const rlimit limit{std::strtoull(argv[next + 1], nullptr, 10),
                       std::strtoull(argv[next + 1], nullptr, 10)};
    if (::setrlimit(resource, &limit) != 0) return 125;
    next += 2;
  }
  if (next >= argc || std::strcmp(argv[next], "--") != 0 || next + 1 >= argc) return 125;
  // Descriptors the test process left open would count against a descriptor limit: the
  // program gets its three standard ones only.
  ::close_range(3, ~0u, 0);
  ::execv(argv[next + 1], argv + next + 1);
  return 126;
}
