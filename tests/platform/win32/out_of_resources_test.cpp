#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "imaging/bitmap.h"
#include "runtime/failures.h"

namespace bildgroesse {
namespace {

std::string SystemTextOf(DWORD error) {
  char text[512];
  const DWORD length =
      ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  return std::string(text, length);
}

// A raster below the cap of 2^31 - 1 bytes that a 32-bit address space still cannot hold in
// one piece: the failure carries the system's own text for the allocation's error code.
TEST(Win32OutOfResources, CarriesTheSystemsTextForTheFailedAllocation) {
  TBitmap bitmap;
  bitmap.SetWidth(30000);
  try {
    bitmap.SetHeight(17000);  // 2.04 GB in 4 bytes a pixel
    FAIL() << "a 2 GB raster was made in a 32-bit process";
  } catch (const EOutOfResources& failure) {
    // VirtualAlloc's code for an address space without room.
    EXPECT_EQ(failure.Message(), SystemTextOf(ERROR_NOT_ENOUGH_MEMORY));
  }
}

}  // namespace
}  // namespace bildgroesse
