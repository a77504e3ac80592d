/*
 * Sorts a Windows status code into a FaultKind with one stateless switch on all 32 bits; several
 * floating-point codes share a kind, so the kind alone does not give the code back.
 */
#include "platform/fault_status.h"

namespace bildgroesse::platform {

FaultKind FaultKindOfStatus(std::uint32_t status) {
  switch (status) {
    case 0xC0000005u:
      return FaultKind::kAccessViolation;
    case 0xC000008Cu:
      return FaultKind::kArrayBounds;
    case 0xC000008Du:  // denormal operand
    case 0xC0000093u:
      return FaultKind::kFloatUnderflow;
    case 0xC000008Eu:
      return FaultKind::kFloatDivide;
    case 0xC000008Fu:  // inexact result
    case 0xC0000090u:  // invalid operation
    case 0xC0000092u:  // stack check
      return FaultKind::kFloatInvalid;
    case 0xC0000091u:
      return FaultKind::kFloatOverflow;
    case 0xC0000094u:
      return FaultKind::kIntDivide;
    case 0xC0000095u:
      return FaultKind::kIntOverflow;
    case 0xC0000096u:
      return FaultKind::kPrivilege;
    case 0xC00000FDu:
      return FaultKind::kStackOverflow;
    // The number is lost here, so whoever reports kOther must carry the status along in
    // Fault::code.
    default:
      return FaultKind::kOther;
  }
}

}  // namespace bildgroesse::platform
