#include "runtime/fault_signals.h"

#include <atomic>
#include <cstdint>

#include "platform/platform.h"
#include "runtime/failure_report.h"
#include "runtime/failures.h"
#include "runtime/messages.h"

namespace bildgroesse {
namespace {

using platform::FaultKind;

struct FaultClass {
  const char* name;
  const char* message;  // nullptr: "Externe Exception" with the fault's code
};

FaultClass ClassOf(FaultKind kind) {
  switch (kind) {
    case FaultKind::kAccessViolation:
      return {"EAccessViolation", nullptr};
    case FaultKind::kStackOverflow:
      return {"EStackOverflow", messages::kStackOverflow};
    case FaultKind::kArrayBounds:
      return {"ERangeError", messages::kRangeError};
    case FaultKind::kIntDivide:
      return {"EDivByZero", messages::kDivByZero};
    case FaultKind::kIntOverflow:
      return {"EIntOverflow", messages::kIntOverflow};
    case FaultKind::kFloatDivide:
      return {"EZeroDivide", messages::kZeroDivide};
    case FaultKind::kFloatOverflow:
      return {"EOverflow", messages::kOverflow};
    case FaultKind::kFloatUnderflow:
      return {"EUnderflow", messages::kUnderflow};
    case FaultKind::kFloatInvalid:
      return {"EInvalidOp", messages::kInvalidOp};
    case FaultKind::kPrivilege:
      return {"EPrivilege", messages::kPrivilege};
    case FaultKind::kOther:
      break;
  }
  return {"EExternalException", nullptr};
}

constexpr int kNoItem = -1;

// What a worker's faults carry to the reporter: the item it works on.
struct WorkerFaultTag {
  int item = kNoItem;
  std::atomic<bool>* stopped = nullptr;  // set when a fault stops the worker for good
};
thread_local WorkerFaultTag worker_tag;

// The fault of the lowest item a worker faulted on. Reporters fill it, so it is guarded by a
// spin lock, which is async-signal-safe; no thread faults while holding it.
struct KeptFaultRecord {
  std::atomic_flag lock = ATOMIC_FLAG_INIT;
  int item = kNoItem;
  const char* class_name = nullptr;
  TextBuffer<256> module;  // a copy: the fault's own text may not outlive the reporter
  std::uint32_t position = 0;
  TextBuffer<Exception::kMaxMessage> message;
};
KeptFaultRecord kept_fault;

void LockKeptFault() {
  while (kept_fault.lock.test_and_set(std::memory_order_acquire)) {
  }
}
void UnlockKeptFault() { kept_fault.lock.clear(std::memory_order_release); }

std::atomic<bool> reporting{false};

// With async-signal-safe calls only. A worker within an item keeps its fault and returns, which
// stops it for good; so may several. Any other fault is reported at once, and only the first:
// a thread that faults while another reports returns too and waits for the end.
void ReportFault(const platform::Fault& fault) {
  const auto* worker = static_cast<const WorkerFaultTag*>(fault.thread_tag);
  const bool keep = worker != nullptr && worker->item != kNoItem;
  if (!keep && reporting.exchange(true)) return;
  const FaultClass fault_class = ClassOf(fault.kind);
  const platform::CodePage code_page = platform::TextCodePage();
  TextBuffer<Exception::kMaxMessage> message;
  if (fault.kind == FaultKind::kAccessViolation) {
    const char* kind = fault.write ? messages::kWrite : messages::kRead;
    const void* code = reinterpret_cast<const void*>(fault.instruction);
    const void* address = reinterpret_cast<const void*>(fault.address);
    if (fault.in_module) {
      message.AppendFormat(messages::kAccessViolation, {code, fault.module, kind, address},
                           code_page);
    } else {
      message.AppendFormat(messages::kAccessViolationNoModule, {code, kind, address}, code_page);
    }
  } else if (fault_class.message != nullptr) {
    message.AppendText(fault_class.message, code_page);
  } else {
    message.AppendFormat(messages::kExternalException, {fault.code}, code_page);
  }
  if (keep) {
    LockKeptFault();
    if (kept_fault.item == kNoItem || worker->item < kept_fault.item) {
      kept_fault.item = worker->item;
      kept_fault.class_name = fault_class.name;
      kept_fault.module = TextBuffer<256>();
      kept_fault.module.Append(fault.module);
      kept_fault.position = fault.position;
      kept_fault.message = message;
    }
    UnlockKeptFault();
    if (worker->stopped != nullptr) worker->stopped->store(true, std::memory_order_release);
    return;
  }
  ReportText report;
  if (worker != nullptr) {
    // A worker between items: the console's buffer belongs to another thread.
    FormatFailureReport(report, fault_class.name, fault.module, fault.position, message.View());
  } else {
    PrepareReport(fault_class.name, fault.module, fault.position, message.View(), report);
  }
  WriteReport(report);
  platform::EndProcessFromFault(1);
}

}  // namespace

void InstallFaultHandlers() { platform::InstallFaultHandlers(ReportFault); }

void PrepareThreadForFaults() { platform::PrepareThreadForFaults(); }

void PrepareWorkerForFaults(std::atomic<bool>* stopped) {
  platform::PrepareThreadForFaults();
  worker_tag = WorkerFaultTag{kNoItem, stopped};
  platform::SetThreadFaultTag(&worker_tag);
}

void SetWorkerItem(int item) { worker_tag.item = item; }

KeptFault KeptWorkerFault() {
  LockKeptFault();
  const KeptFault fault{kept_fault.item};
  UnlockKeptFault();
  return fault;
}

void ReportKeptWorkerFault() {
  LockKeptFault();
  const char* class_name = kept_fault.class_name;
  const TextBuffer<256> module = kept_fault.module;
  const std::uint32_t position = kept_fault.position;
  const TextBuffer<Exception::kMaxMessage> message = kept_fault.message;
  UnlockKeptFault();
  reporting.store(true);
  ReportText report;
  PrepareReport(class_name, module.View(), position, message.View(), report);
  WriteReport(report);
  platform::EndProcessFromFault(1);
}

}  // namespace bildgroesse
