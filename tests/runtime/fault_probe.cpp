// A test program that raises one processor fault on request, to check the fault report. The
// shipped tool's command line is fixed, so faults are provoked only here.
#include <cfenv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "runtime/console.h"
#include "runtime/fault_signals.h"
#include "runtime/worker_threads.h"

namespace {

volatile int zero = 0;
volatile long double zero_long_double = 0.0L;
volatile std::uintptr_t low_address = 16;
volatile bool keep_going = true;

int Recurse(int depth) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(depth);
  return (keep_going ? Recurse(depth + 1) : 0) + pad[0];
}

// A floating-point division by zero with the zero-divide exception unmasked, so that both
// systems report it by their own means (SIGFPE, or the status C000008E): on x86 in the x87
// unit's control word, elsewhere through the C library where the processor can trap at all
// (most ARM cores cannot, and then the probe ends with 3).
[[gnu::noinline]] int DivideByZero(long double a, long double b) {
#if defined(__i386__) || defined(__x86_64__)
  unsigned short control = 0;
  asm volatile("fnstcw %0" : "=m"(control));
  control &= static_cast<unsigned short>(~0x4);
  asm volatile("fldcw %0" : : "m"(control));
#else
  if (feenableexcept(FE_DIVBYZERO) == -1) return 3;
#endif
  volatile long double quotient = a / b;
  return static_cast<int>(quotient);
}

// The sanitizer build would catch the division itself; the processor is to see it here.
[[gnu::no_sanitize_undefined, gnu::noinline]] int Divide(int a, int b) { return a / b; }

}  // namespace

int main(int argc, char** argv) {
  using namespace bildgroesse;
  InstallFaultHandlers();
  if (argc < 2) return 2;
  const char* fault = argv[1];
  console::Write("buffered text\r\n");  // must come out before the report
  if (std::strcmp(fault, "read") == 0) return *reinterpret_cast<volatile int*>(low_address);
  if (std::strcmp(fault, "write") == 0) {
    *reinterpret_cast<volatile int*>(low_address) = 1;
    return 0;
  }
  if (std::strcmp(fault, "intdiv") == 0) return Divide(7, zero);
  if (std::strcmp(fault, "floatdiv") == 0) return DivideByZero(1.0L, zero_long_double);
  if (std::strcmp(fault, "stack") == 0) return Recurse(0);
  if (std::strcmp(fault, "trap") == 0) __builtin_trap();
  if (std::strcmp(fault, "worker") == 0) {
    // A worker faults within item 3 while this thread owns the console; the report comes from
    // here, after what this thread writes meanwhile.
    WorkerThreads workers;
    workers.Start(1, [](int) {
      SetWorkerItem(3);
      (void)*reinterpret_cast<volatile int*>(low_address);
    });
    while (KeptWorkerFault().item != 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    console::Write("more text\r\n");
    workers.Join();
    ReportKeptWorkerFault();
  }
  return 2;
}
