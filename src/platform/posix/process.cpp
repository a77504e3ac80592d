// Processor faults as signals, the executable's name, the screen and the end of a Linux
// process.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>
#if defined(__aarch64__)
#include <asm/sigcontext.h>  // the frame's records: _aarch64_ctx, esr_context
#endif

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace bildgroesse::platform {
namespace {

// The alternate stack must hold the handler with its report buffers (a few KiB) even when the
// fault was a stack overflow. Each thread has its own.
constexpr std::size_t kAltStackSize = 64 * 1024;
alignas(16) thread_local char alt_stack[kAltStackSize];

thread_local std::uintptr_t stack_low = 0;  // lowest address of this thread's stack

char executable_name[256];
std::size_t executable_name_length = 0;
FaultReporter reporter = nullptr;

FaultKind KindOfSignal(int signal, int code) {
  if (signal == SIGFPE) {
    switch (code) {
      case FPE_INTDIV:
        return FaultKind::kIntDivide;
      case FPE_INTOVF:
        return FaultKind::kIntOverflow;
      case FPE_FLTDIV:
        return FaultKind::kFloatDivide;
      case FPE_FLTOVF:
        return FaultKind::kFloatOverflow;
      case FPE_FLTUND:
        return FaultKind::kFloatUnderflow;
      case FPE_FLTINV:
      case FPE_FLTRES:
        return FaultKind::kFloatInvalid;
      case FPE_FLTSUB:
        return FaultKind::kArrayBounds;
      default:
        break;
    }
  }
  if (signal == SIGILL && (code == ILL_PRVOPC || code == ILL_PRVREG)) return FaultKind::kPrivilege;
  return FaultKind::kOther;
}

std::uintptr_t FaultingInstruction(void* context) {
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
  (void)context;
  return 0;
#endif
}

// Whether the kernel says the access was a write; where it does not tell, a read is assumed.
bool WasWrite(void* context) {
#if defined(__x86_64__)
  return (static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#elif defined(__aarch64__)
  // The kernel adds the fault's syndrome (ESR) to the frame's records; a data abort from user
  // code (exception class 0x24) marks a write in bit 6 (WnR). qemu-user adds no such record.
  const auto& records = static_cast<ucontext_t*>(context)->uc_mcontext.__reserved;
  for (std::size_t at = 0; at + sizeof(_aarch64_ctx) <= sizeof(records);) {
    _aarch64_ctx head;
    std::memcpy(&head, records + at, sizeof(head));
    if (head.magic == 0 || head.size < sizeof(head)) break;
    if (head.magic == ESR_MAGIC && head.size >= sizeof(esr_context)) {
      esr_context syndrome;
      std::memcpy(&syndrome, records + at, sizeof(syndrome));
      return ((syndrome.esr >> 26) & 0x3F) == 0x24 && ((syndrome.esr >> 6) & 1) != 0;
    }
    at += head.size;
  }
  return false;
#else
  (void)context;
  return false;
#endif
}

std::string_view BaseName(const char* path) {
  std::string_view name(path);
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool IsStackOverflow(std::uintptr_t address) {
  if (stack_low == 0) return false;
  // The guard page lies just below the stack; a fault in it, or in the lowest pages of the
  // stack's reserved range, is the stack running out.
  constexpr std::uintptr_t kMargin = 256 * 1024;
  return address + kMargin >= stack_low && address < stack_low + 64 * 1024;
}

thread_local bool reporting_here = false;
thread_local void* thread_tag = nullptr;

// The reporter takes one fault at a time. A spin lock, which is async-signal-safe; the thread
// that holds it is in the reporter and either ends the process or returns soon.
std::atomic_flag reporter_busy = ATOMIC_FLAG_INIT;

void OnFault(int signal, siginfo_t* info, void* context) {
  // A fault inside the report itself ends the process at once.
  if (reporting_here) ::_exit(1);
  reporting_here = true;
  Fault fault{};
  fault.thread_tag = thread_tag;
  fault.instruction = FaultingInstruction(context);
  Dl_info where{};
  fault.in_module = fault.instruction != 0 &&
                    ::dladdr(reinterpret_cast<void*>(fault.instruction), &where) != 0 &&
                    where.dli_fname != nullptr;
  fault.module = ExecutableName();
  fault.position = static_cast<std::uint32_t>(fault.instruction);
  if (fault.in_module) {
    if (where.dli_fname[0] != '\0') fault.module = BaseName(where.dli_fname);
    fault.position = static_cast<std::uint32_t>(fault.instruction -
                                                reinterpret_cast<std::uintptr_t>(where.dli_fbase));
  }
  if (signal == SIGSEGV || signal == SIGBUS) {
    fault.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    fault.kind =
        IsStackOverflow(fault.address) ? FaultKind::kStackOverflow : FaultKind::kAccessViolation;
    fault.write = WasWrite(context);
  } else {
    fault.kind = KindOfSignal(signal, info->si_code);
    fault.code = static_cast<std::uint32_t>(signal);
  }
  if (reporter == nullptr) ::_exit(1);
  while (reporter_busy.test_and_set(std::memory_order_acquire)) {
  }
  reporter(fault);
  reporter_busy.clear(std::memory_order_release);
  // The fault stops this thread for good; the process goes on without it.
  for (;;) ::pause();
}

void NoteExecutableName() {
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0) return;
  std::string_view full(path, static_cast<std::size_t>(length));
  const std::size_t slash = full.rfind('/');
  if (slash != std::string_view::npos) full.remove_prefix(slash + 1);
  if (full.size() > sizeof executable_name) full = full.substr(0, sizeof executable_name);
  for (std::size_t i = 0; i < full.size(); ++i) executable_name[i] = full[i];
  executable_name_length = full.size();
}

void RecordThreadStack() {
  pthread_attr_t attributes;
  if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return;
  void* low = nullptr;
  std::size_t size = 0;
  if (::pthread_attr_getstack(&attributes, &low, &size) == 0) {
    stack_low = reinterpret_cast<std::uintptr_t>(low);
  }
  ::pthread_attr_destroy(&attributes);
}

}  // namespace

void PrepareThreadForFaults() {
  RecordThreadStack();
  // A thread that already has an alternate stack (a sanitizer's, which it frees itself when
  // the thread ends) keeps it.
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  stack_t stack{};
  stack.ss_sp = alt_stack;
  stack.ss_size = sizeof alt_stack;
  ::sigaltstack(&stack, nullptr);
}

// SIGPIPE is ignored, so a write to a pipe without reader fails like any other write, and so is
// SIGXFSZ, so that a write beyond a file-size limit comes up short (EFBIG) and is reported like
// a full disk; SIGINT, SIGTERM and SIGQUIT keep their default action.
void InstallFaultHandlers(FaultReporter fault_reporter) {
  reporter = fault_reporter;
  NoteExecutableName();
  PrepareThreadForFaults();

  struct sigaction action {};
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::sigaction(signal, &action, nullptr);

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

void SetThreadFaultTag(void* tag) { thread_tag = tag; }

std::string_view ExecutableName() {
  if (executable_name_length == 0) NoteExecutableName();
  return std::string_view(executable_name, executable_name_length);
}

// There is no display; its depth is taken as 32 bits in one plane.
int ScreenBitsPerPixel() { return 32; }

void EndProcess(int exit_code) { std::exit(exit_code); }

void EndProcessFromFault(int exit_code) { ::_exit(exit_code); }

}  // namespace bildgroesse::platform
