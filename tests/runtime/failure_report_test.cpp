#include "runtime/failure_report.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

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
  EXPECT_EQ(
      Report("Systemressourcen erschöpft."),
      "Exception EJPEG in Modul bildgroesse bei 00001A2B.\r\nSystemressourcen erschöpft.\r\n");
  EXPECT_EQ(Report(""), "Exception EJPEG in Modul bildgroesse bei 00001A2B.\r\n\r\n");
  // Only the last character counts: a text ending in a line break gets its period after it.
  EXPECT_EQ(Report("a\r\n"), "Exception EJPEG in Modul bildgroesse bei 00001A2B.\r\na\r\n.\r\n");
}

TEST(FormatFailureReport, PositionIsEightUppercaseHexDigits) {
  EXPECT_NE(Report("x", 0xDEADBEEF).find(" bei DEADBEEF.\r\n"), std::string::npos);
  EXPECT_NE(Report("x", 0).find(" bei 00000000.\r\n"), std::string::npos);
}

TEST(FormatFailureReport, CutsAt1023BytesWithoutSplittingACharacter) {
  const std::string header = "Exception EJPEG in Modul bildgroesse bei 00001A2B.\r\n";
  const std::string plain = Report(std::string(2000, 'a'));
  EXPECT_EQ(plain.size(), 1023u);
  EXPECT_EQ(plain, header + std::string(1023 - header.size(), 'a'));

  if (platform::TextCodePage() != platform::CodePage::kUtf8) {
    GTEST_SKIP() << "the system's code page has no characters of more than one byte";
  }
  // Put a two-byte "ü" across the cut: it goes whole.
  const std::size_t before_cut = 1023 - header.size() - 1;
  const std::string split = Report(std::string(before_cut, 'a') + "ü" + std::string(50, 'b'));
  EXPECT_EQ(split, header + std::string(before_cut, 'a'));

  // A "ü" that ends exactly at the cut stays.
  const std::string fits = Report(std::string(before_cut - 1, 'a') + "ü" + std::string(50, 'b'));
  EXPECT_EQ(fits, header + std::string(before_cut - 1, 'a') + "ü");
}

}  // namespace
}  // namespace bildgroesse
