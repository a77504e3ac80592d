#include "runtime/fault_signals.h"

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
    case FaultKind::kAccessViolation: return {"EAccessViolation", nullptr};
    case FaultKind::kStackOverflow: return {"EStackOverflow", messages::kStackOverflow};
    case FaultKind::kArrayBounds: return {"ERangeError", messages::kRangeError};
    case FaultKind::kIntDivide: return {"EDivByZero", messages::kDivByZero};
    case FaultKind::kIntOverflow: return {"EIntOverflow", messages::kIntOverflow};
    case FaultKind::kFloatDivide: return {"EZeroDivide", messages::kZeroDivide};
    case FaultKind::kFloatOverflow: return {"EOverflow", messages::kOverflow};
    case FaultKind::kFloatUnderflow: return {"EUnderflow", messages::kUnderflow};
    case FaultKind::kFloatInvalid: return {"EInvalidOp", messages::kInvalidOp};
    case FaultKind::kPrivilege: return {"EPrivilege", messages::kPrivilege};
    case FaultKind::kOther: break;
  }
  return {"EExternalException", nullptr};
}

// Runs on the faulting thread, with async-signal-safe calls only.
void ReportFault(const platform::Fault& fault) {
  const FaultClass fault_class = ClassOf(fault.kind);
  const platform::CodePage code_page = platform::TextCodePage();
  TextBuffer<Exception::kMaxMessage> message;
  if (fault.kind == FaultKind::kAccessViolation) {
    const char* kind = fault.write ? messages::kWrite : messages::kRead;
    const void* code = reinterpret_cast<const void*>(fault.instruction);
    const void* address = reinterpret_cast<const void*>(fault.address);
    if (fault.in_module) {
      message.AppendFormat(messages::kAccessViolation, {code, fault.module, kind, address}, code_page);
    } else {
      message.AppendFormat(messages::kAccessViolationNoModule, {code, kind, address}, code_page);
    }
  } else if (fault_class.message != nullptr) {
    message.AppendText(fault_class.message, code_page);
  } else {
    message.AppendFormat(messages::kExternalException, {fault.code}, code_page);
  }
  ReportText report;
  PrepareReport(fault_class.name, fault.module, fault.position, message.View(), report);
  WriteReport(report);
  platform::EndProcessFromFault(1);
}

}  // namespace

void InstallFaultHandlers() { platform::InstallFaultHandlers(ReportFault); }

void PrepareThreadForFaults() { platform::PrepareThreadForFaults(); }

}  // namespace bildgroesse
