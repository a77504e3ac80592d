/*
 * Checks how 32-bit Windows status codes are sorted into fault kinds, one table entry per code.
 * Several codes share a kind: 0xC000008F, 0xC0000090 and 0xC0000092 all count as kFloatInvalid.
 * The last three entries have no kind of their own and must fall back to kOther.
 */
#include "platform/fault_status.h"

#include <gtest/gtest.h>

namespace bildgroesse::platform {
namespace {

TEST(FaultKindOfStatus, FollowsTheFaultTable) {
  const struct {
    std::uint32_t status;
    FaultKind kind;
  } cases[] = {
      {0xC0000005, FaultKind::kAccessViolation}, {0xC000008C, FaultKind::kArrayBounds},
      {0xC000008D, FaultKind::kFloatUnderflow},  {0xC000008E, FaultKind::kFloatDivide},
      {0xC000008F, FaultKind::kFloatInvalid},    {0xC0000090, FaultKind::kFloatInvalid},
      {0xC0000091, FaultKind::kFloatOverflow},   {0xC0000092, FaultKind::kFloatInvalid},
      {0xC0000093, FaultKind::kFloatUnderflow},  {0xC0000094, FaultKind::kIntDivide},
      {0xC0000095, FaultKind::kIntOverflow},     {0xC0000096, FaultKind::kPrivilege},
      {0xC00000FD, FaultKind::kStackOverflow},   {0xC000001D, FaultKind::kOther},
      {0x80000003, FaultKind::kOther},           {0xC000013A, FaultKind::kOther},
  };
  for (const auto& c : cases) {
    // Shows the failing status in hex, as the table writes it.
    SCOPED_TRACE(testing::Message() << std::hex << c.status);
    EXPECT_EQ(FaultKindOfStatus(c.status), c.kind);
  }
}

}  // namespace
}  // namespace bildgroesse::platform
