// Structured exceptions, the module name, the screen and the end of a Windows process.
#include <windows.h>

#include <atomic>

#include "platform/fault_status.h"
#include "platform/platform.h"

namespace bildgroesse::platform {
namespace {

// Room the system keeps on a thread's stack for the handler after a stack overflow, enough to
// start the thread that reports.
constexpr ULONG kStackGuarantee = 16 * 1024;
// The reporting thread's stack: the report's buffers take a few KiB.
constexpr SIZE_T kReportStack = 256 * 1024;

char executable_name[MAX_PATH];
std::size_t executable_name_length = 0;
FaultReporter reporter = nullptr;
std::atomic<bool> handing_over{false};  // a fault is being handed to the reporting thread
HANDLE fault_raised = nullptr;          // set when a fault waits for its report
HANDLE fault_taken = nullptr;           // set when the reporter has returned from it
HANDLE reporter_thread = nullptr;       // the thread that reports it
const EXCEPTION_RECORD* volatile pending_fault = nullptr;
void* volatile pending_tag = nullptr;

// The slot of each thread's fault tag. A system slot, not thread_local: the filter reads it
// without any allocation, also on a thread that never set it.
DWORD TagSlot() {
  static const DWORD slot = ::TlsAlloc();
  return slot;
}
void* ThreadTag() { return TagSlot() == TLS_OUT_OF_INDEXES ? nullptr : ::TlsGetValue(TagSlot()); }

std::string_view BaseName(const char* path, std::size_t length) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') start = i + 1;
  }
  return std::string_view(path + start, length - start);
}

void NoteExecutableName() {
  char path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) return;
  const std::string_view name = BaseName(path, length);
  for (std::size_t i = 0; i < name.size(); ++i) executable_name[i] = name[i];
  executable_name_length = name.size();
}

// The module that holds `address`, its file name without folders written into `name`.
bool ModuleOf(std::uintptr_t address, char (&name)[MAX_PATH], std::string_view& base_name,
              std::uintptr_t& load_address) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(address), &module)) {
    return false;
  }
  const DWORD length = ::GetModuleFileNameA(module, name, sizeof name);
  if (length == 0 || length >= sizeof name) return false;
  base_name = BaseName(name, length);
  load_address = reinterpret_cast<std::uintptr_t>(module);
  return true;
}

// Builds the fault from the exception record and hands it to the reporter, which ends the
// process or returns.
void ReportFault(const EXCEPTION_RECORD& record, void* tag) {
  Fault fault{};
  fault.thread_tag = tag;
  fault.code = record.ExceptionCode;
  fault.kind = FaultKindOfStatus(record.ExceptionCode);
  fault.instruction = reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
  fault.module = ExecutableName();
  fault.position = static_cast<std::uint32_t>(fault.instruction);
  char module_path[MAX_PATH];
  std::uintptr_t load_address = 0;
  if (ModuleOf(fault.instruction, module_path, fault.module, load_address)) {
    fault.in_module = true;
    fault.position = static_cast<std::uint32_t>(fault.instruction - load_address);
  }
  if (fault.kind == FaultKind::kAccessViolation && record.NumberParameters >= 2) {
    fault.write = record.ExceptionInformation[0] == 1;  // 0 read, 1 write, 8 execute
    fault.address = record.ExceptionInformation[1];
  }
  if (reporter == nullptr) EndProcessFromFault(1);
  reporter(fault);
}

// Waits for faults and reports each. It is started with the fault handling, because after a
// stack overflow the faulting thread has too little stack left even to start a thread.
DWORD WINAPI ReporterThread(void*) {
  for (;;) {
    ::WaitForSingleObject(fault_raised, INFINITE);
    ReportFault(*pending_fault, pending_tag);
    ::SetEvent(fault_taken);
  }
}

// The outermost handler: the system calls it for an exception that nothing else handled, on
// the thread that raised it, unless a debugger takes it first. It hands the fault to the
// reporting thread, one fault at a time, and the faulting thread then waits for the end of the
// process: the reporter ends it, or lets the others go on without this thread.
LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
  while (handing_over.exchange(true)) ::Sleep(1);
  if (reporter_thread != nullptr) {
    pending_fault = pointers->ExceptionRecord;
    pending_tag = ThreadTag();
    if (::SetEvent(fault_raised)) {
      ::WaitForSingleObject(fault_taken, INFINITE);
      handing_over.store(false);
      for (;;) ::Sleep(INFINITE);
    }
  }
  ReportFault(*pointers->ExceptionRecord, ThreadTag());
  handing_over.store(false);
  for (;;) ::Sleep(INFINITE);
}

}  // namespace

void InstallFaultHandlers(FaultReporter fault_reporter) {
  reporter = fault_reporter;
  NoteExecutableName();
  TagSlot();
  // Faults are reported on standard output only: no message box.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  fault_raised = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  fault_taken = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (fault_raised != nullptr && fault_taken != nullptr) {
    reporter_thread = ::CreateThread(nullptr, kReportStack, ReporterThread, nullptr,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  }
  ::SetUnhandledExceptionFilter(OnUnhandledException);
  PrepareThreadForFaults();
}

void SetThreadFaultTag(void* tag) {
  if (TagSlot() != TLS_OUT_OF_INDEXES) ::TlsSetValue(TagSlot(), tag);
}

void PrepareThreadForFaults() {
  ULONG guarantee = kStackGuarantee;
  ::SetThreadStackGuarantee(&guarantee);
}

std::string_view ExecutableName() {
  if (executable_name_length == 0) NoteExecutableName();
  return std::string_view(executable_name, executable_name_length);
}

int ScreenBitsPerPixel() {
  static const int bits = [] {
    const HDC screen = ::GetDC(nullptr);
    if (screen == nullptr) return 32;  // no screen to ask: the depth of every desktop today
    const int depth = ::GetDeviceCaps(screen, BITSPIXEL) * ::GetDeviceCaps(screen, PLANES);
    ::ReleaseDC(nullptr, screen);
    return depth;
  }();
  return bits;
}

void EndProcess(int exit_code) { ::ExitProcess(static_cast<UINT>(exit_code)); }

void EndProcessFromFault(int exit_code) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(exit_code));
  ::ExitProcess(static_cast<UINT>(exit_code));
}

}  // namespace bildgroesse::platform
