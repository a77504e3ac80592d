#include "runtime/failure_report.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>

#include "runtime/console.h"
#include "support/redirect.h"

namespace bildgroesse {
namespace {

std::string Report(std::string_view message, std::uint32_t position = 0x1A2B) {
  ReportText report;
  FormatFailureReport(report, "EJPEG", "bildgroesse", position, message);
  return std::string(report.View());
}

TEST(FormatFailureReport, AddsThePeriodOnlyWhereMissing) {
  EXPECT_EQ(Report("JPEG-Fehler #53"),
            "Exception EJPEG in Modul bildgroesse bei 00001A2B.\r\nJPEG-Fehler #53.\r\n");
  EXPECT_EQ(Report("Systemressourcen erschöpft."),
            "Exception EJPEG in Modul bildgroesse bei 00001A2B.\r\nSystemressourcen erschöpft.\r\n");
  EXPECT_EQ(Report(""), "Exception EJPEG in Modul bildgroesse bei 00001A2B.\r\n\r\n");
  // Only the last character counts: a text ending in a line break gets its period after it.
  EXPECT_EQ(Report("a\r\n"), "Exception EJPEG in Modul bildgroesse bei 00001A2B.\r\na\r\n.\r\n");
}

TEST(FormatFailureReport, PositionIsEightUppercaseHexDigits) {
  EXPECT_NE(Report("x", 0xDEADBEEF).find(" bei DEADBEEF.\r\n"), std::string::npos);
  EXPECT_NE(Report("x", 0).find(" bei 00000000.\r\n"), std::string::npos);
}

TEST(FormatFailureReport, CutsAt1023BytesWithoutSplittingUtf8) {
  const std::string header = "Exception EJPEG in Modul bildgroesse bei 00001A2B.\r\n";
  const std::string plain = Report(std::string(2000, 'a'));
  EXPECT_EQ(plain.size(), 1023u);
  EXPECT_EQ(plain, header + std::string(1023 - header.size(), 'a'));

  // Put a two-byte "ü" across the cut: it goes whole.
  const std::size_t before_cut = 1023 - header.size() - 1;
  const std::string split = Report(std::string(before_cut, 'a') + "ü" + std::string(50, 'b'));
  EXPECT_EQ(split, header + std::string(before_cut, 'a'));

  // A "ü" that ends exactly at the cut stays.
  const std::string fits = Report(std::string(before_cut - 1, 'a') + "ü" + std::string(50, 'b'));
  EXPECT_EQ(fits, header + std::string(before_cut - 1, 'a') + "ü");
}

TEST(PrepareReport, WritesBufferedTextFirst) {
  console::ResetForTesting();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    testing_support::Redirected out(1, fds[1]);
    console::Write("line\r\n");
    ReportText report;
    PrepareReport(EJPEG("JPEG-Fehler #53"), report);
    EXPECT_NE(report.View().find("EJPEG"), std::string_view::npos);
  }
  char got[16] = {};
  EXPECT_EQ(::read(fds[0], got, sizeof got), 6);
  EXPECT_STREQ(got, "line\r\n");
  ::close(fds[0]);
  ::close(fds[1]);
  console::ResetForTesting();
}

TEST(PrepareReport, FailedFlushIsReportedInPlaceOfTheFailure) {
  console::ResetForTesting();
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  {
    testing_support::Redirected out(1, full);
    console::Write("buffered, not yet written\r\n");
    ReportText report;
    PrepareReport(EConvertError("'x' ist kein gültiger Integerwert"), report);
    const std::string text(report.View());
    EXPECT_EQ(text.substr(0, 22), "Exception EInOutError ");
    EXPECT_NE(text.find("\r\nZu wenig Speicherplatz.\r\n"), std::string::npos);
  }
  ::close(full);
  console::ResetForTesting();
}

}  // namespace
}  // namespace bildgroesse
