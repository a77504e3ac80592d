/*
 * Checks that preparing a failure report first writes out buffered console text, and that a
 * failure of this flush takes the place of the one being reported. Standard output is redirected
 * to a pipe or to /dev/full to see both outcomes.
 */
#include "runtime/failure_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "runtime/console.h"
#include "support/posix/redirect.h"

namespace bildgroesse {
namespace {

TEST(PosixPrepareReport, WritesBufferedTextFirst) {
  testing_support::CloseConsole();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    testing_support::Redirected out(1, fds[1]);
    console::Write("line\r\n");
    ReportText report;
    PrepareReport(EJPEG("JPEG-Fehler #53"), report);
    EXPECT_NE(report.View().find("EJPEG"), std::string_view::npos);
  }
  // Zero-filled, so the six bytes read end in a NUL for the string comparison.
  char got[16] = {};
  EXPECT_EQ(::read(fds[0], got, sizeof got), 6);
  EXPECT_STREQ(got, "line\r\n");
  ::close(fds[0]);
  ::close(fds[1]);
  testing_support::CloseConsole();
}

TEST(PosixPrepareReport, FailedFlushIsReportedInPlaceOfTheFailure) {
  testing_support::CloseConsole();
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  {
    testing_support::Redirected out(1, full);
    // At 27 bytes this stays in the buffer, so the write first fails inside PrepareReport.
    console::Write("buffered, not yet written\r\n");
    ReportText report;
    PrepareReport(EConvertError("'x' ist kein gültiger Integerwert"), report);
    const std::string text(report.View());
    EXPECT_EQ(text.substr(0, 22), "Exception EInOutError ");
    EXPECT_NE(text.find("\r\nZu wenig Speicherplatz.\r\n"), std::string::npos);
  }
  ::close(full);
  testing_support::CloseConsole();
}

}  // namespace
}  // namespace bildgroesse
