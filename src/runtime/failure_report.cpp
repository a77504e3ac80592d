#include "runtime/failure_report.h"

#include <unistd.h>

#include "runtime/console.h"
#include "runtime/exit.h"
#include "runtime/messages.h"

namespace bildgroesse {
namespace {

char executable_name[256];
std::size_t executable_name_length = 0;

void WriteIgnoringResult(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(1, bytes.data(), bytes.size());
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void InitFailureReport() {
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0) return;
  std::string_view full(path, static_cast<std::size_t>(length));
  const std::size_t slash = full.rfind('/');
  if (slash != std::string_view::npos) full.remove_prefix(slash + 1);
  if (full.size() > sizeof executable_name) full = full.substr(0, sizeof executable_name);
  for (std::size_t i = 0; i < full.size(); ++i) executable_name[i] = full[i];
  executable_name_length = full.size();
}

std::string_view ExecutableName() {
  if (executable_name_length == 0) InitFailureReport();
  return std::string_view(executable_name, executable_name_length);
}

void FormatFailureReport(ReportText& report, std::string_view class_name, std::string_view module,
                         std::uint32_t position, std::string_view message) {
  TextBuffer<8> hex;
  hex.AppendHex(position, 8);
  const bool add_period = !message.empty() && message.back() != '.';
  report.Clear();
  report.AppendFormat(messages::kReportTemplate,
                      {class_name, module, hex.View(), message, add_period ? "." : ""});
  report.CutUtf8(kMaxReport);
}

void WriteReport(const ReportText& report) {
  WriteIgnoringResult(report.View());
  WriteIgnoringResult("\r\n");
}

void PrepareReport(std::string_view class_name, std::string_view module, std::uint32_t position,
                   std::string_view message, ReportText& report) {
  console::Flush();
  if (IOResult() != 0) {
    // The flush failed: that failure is raised anew and its report replaces the first one.
    const EInOutError flush_failure(TakeIOResult());
    FormatFailureReport(report, flush_failure.ClassName(), ExecutableName(),
                        flush_failure.CodePosition(), flush_failure.Message());
  } else {
    FormatFailureReport(report, class_name, module, position, message);
  }
}

void PrepareReport(const Exception& failure, ReportText& report) {
  PrepareReport(failure.ClassName(), ExecutableName(), failure.CodePosition(), failure.Message(),
                report);
}

void ReportUnhandledFailure(const Exception& failure) {
  ReportText report;
  PrepareReport(failure, report);
  WriteReport(report);
  EndRun(1);
}

}  // namespace bildgroesse
