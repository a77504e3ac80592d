/*
 * Turns a failure into its report and ends the process with code 1. A caught exception is rethrown
 * to find its class, buffered console text is flushed so that it precedes the report, and the text
 * is formatted into a buffer on the stack. The finished report goes straight to the
 * standard-output handle, so it does not depend on the state of the console stream.
 */
#include "runtime/failure_report.h"

#include <new>

#include "platform/platform.h"
#include "runtime/console.h"
#include "runtime/exit.h"
#include "runtime/messages.h"

namespace bildgroesse {
namespace {

void WriteIgnoringResult(std::string_view bytes) {
  platform::WriteStandardOutput(bytes.data(), bytes.size());
}

}  // namespace

void FormatFailureReport(ReportText& report, std::string_view class_name, std::string_view module,
                         std::uint32_t position, std::string_view message) {
  TextBuffer<8> hex;
  hex.AppendHex(position, 8);
  const bool add_period = !message.empty() && message.back() != '.';
  report.Clear();
  report.AppendFormat(messages::kReportTemplate,
                      {class_name, module, hex.View(), message, add_period ? "." : ""});
  report.Cut(kMaxReport, platform::TextCodePage());
}

void WriteReport(const ReportText& report) {
  WriteIgnoringResult(report.View());
  WriteIgnoringResult("\r\n");
}

void PrepareReport(std::string_view class_name, std::string_view module, std::uint32_t position,
                   std::string_view message, ReportText& report) {
  // Flush returns without writing when an I/O result is already pending, so the check below also
  // catches an error left from before this call.
  console::Flush();
  if (IOResult() != 0) {
    // The flush failed: that failure is raised anew and its report replaces the first one.
    const EInOutError flush_failure(TakeIOResult());
    FormatFailureReport(report, flush_failure.ClassName(), platform::ExecutableName(),
                        flush_failure.CodePosition(), flush_failure.Message());
  } else {
    FormatFailureReport(report, class_name, module, position, message);
  }
}

void PrepareReport(const Exception& failure, ReportText& report) {
  PrepareReport(failure.ClassName(), platform::ExecutableName(), failure.CodePosition(),
                failure.Message(), report);
}

void ReportUnhandledFailure(const Exception& failure) {
  ReportText report;
  PrepareReport(failure, report);
  WriteReport(report);
  EndRun(1);
}

void ReportCurrentFailure() {
  try {
    // Rethrowing lets the handlers below sort the exception by type.
    throw;  // the exception being handled, without a copy: an exhausted heap is no obstacle
  } catch (const Exception& failure) {
    ReportUnhandledFailure(failure);
  } catch (const std::bad_alloc&) {
    // The substitute object takes its code position from this call, since the place where the
    // original was thrown is not known here.
    ReportUnhandledFailure(EOutOfMemory(messages::kOutOfMemory));
  } catch (...) {
    ReportUnhandledFailure(EExternalException(messages::kExternalException, {kCppExceptionStatus}));
  }
}

}  // namespace bildgroesse
