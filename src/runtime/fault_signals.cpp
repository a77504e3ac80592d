#include "runtime/fault_signals.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "runtime/failure_report.h"
#include "runtime/failures.h"
#include "runtime/messages.h"

namespace bildgroesse {
namespace {

// The alternate stack must hold the handler with its report buffers (a few KiB) even when the
// fault was a stack overflow. Each thread has its own.
constexpr std::size_t kAltStackSize = 64 * 1024;
alignas(16) thread_local char alt_stack[kAltStackSize];

thread_local std::uintptr_t stack_low = 0;  // lowest address of this thread's stack

struct FaultClass {
  const char* name;
  const char* message;
};

FaultClass ClassOfSignal(int signal, int code) {
  if (signal == SIGFPE) {
    switch (code) {
      case FPE_INTDIV: return {"EDivByZero", messages::kDivByZero};
      case FPE_INTOVF: return {"EIntOverflow", messages::kIntOverflow};
      case FPE_FLTDIV: return {"EZeroDivide", messages::kZeroDivide};
      case FPE_FLTOVF: return {"EOverflow", messages::kOverflow};
      case FPE_FLTUND: return {"EUnderflow", messages::kUnderflow};
      case FPE_FLTINV:
      case FPE_FLTRES: return {"EInvalidOp", messages::kInvalidOp};
      case FPE_FLTSUB: return {"ERangeError", messages::kRangeError};
      default: break;
    }
  }
  if (signal == SIGILL && (code == ILL_PRVOPC || code == ILL_PRVREG)) {
    return {"EPrivilege", messages::kPrivilege};
  }
  return {"EExternalException", nullptr};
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

std::atomic<bool> reporting{false};
thread_local bool reporting_here = false;

void OnFault(int signal, siginfo_t* info, void* context) {
  // One report: a fault inside the report itself ends the process at once, and another thread
  // that faults meanwhile waits for the process to end.
  if (reporting_here) ::_exit(1);
  reporting_here = true;
  if (reporting.exchange(true)) {
    for (;;) ::pause();
  }
  const std::uintptr_t pc = FaultingInstruction(context);
  Dl_info where{};
  const bool in_module = pc != 0 && ::dladdr(reinterpret_cast<void*>(pc), &where) != 0 &&
                         where.dli_fname != nullptr;
  std::string_view module = ExecutableName();
  std::uint32_t position = static_cast<std::uint32_t>(pc);
  if (in_module) {
    if (where.dli_fname[0] != '\0') module = BaseName(where.dli_fname);
    position = static_cast<std::uint32_t>(pc - reinterpret_cast<std::uintptr_t>(where.dli_fbase));
  }

  const char* class_name;
  TextBuffer<Exception::kMaxMessage> message;
  if (signal == SIGSEGV || signal == SIGBUS) {
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (IsStackOverflow(address)) {
      class_name = "EStackOverflow";
      message.Append(messages::kStackOverflow);
    } else {
      class_name = "EAccessViolation";
      const char* kind = WasWrite(context) ? messages::kWrite : messages::kRead;
      const void* code = reinterpret_cast<const void*>(pc);
      if (in_module) {
        message.AppendFormat(messages::kAccessViolation, {code, module, kind, info->si_addr});
      } else {
        message.AppendFormat(messages::kAccessViolationNoModule, {code, kind, info->si_addr});
      }
    }
  } else {
    const FaultClass fault = ClassOfSignal(signal, info->si_code);
    class_name = fault.name;
    if (fault.message != nullptr) {
      message.Append(fault.message);
    } else {
      message.AppendFormat(messages::kExternalException, {signal});
    }
  }

  ReportText report;
  PrepareReport(class_name, module, position, message.View(), report);
  WriteReport(report);
  ::_exit(1);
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

void InstallFaultHandlers() {
  InitFailureReport();
  PrepareThreadForFaults();

  struct sigaction action{};
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::sigaction(signal, &action, nullptr);

  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace bildgroesse
