// FormatFailureReport and ReportUnhandledFailure: the report of a failure that reached main(),
// or of a processor fault. Nothing on this path touches the heap.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/failures.h"
#include "runtime/text_buffer.h"

namespace bildgroesse {

inline constexpr std::size_t kMaxReport = 1023;
using ReportText = TextBuffer<kMaxReport + 8>;

// The report text: "Exception <class> in Modul <module> bei <8 hex digits>." CR LF, the
// message, a period when the message is not empty and does not end in one, CR LF; cut at
// 1,023 bytes without splitting a character of the system's code page.
void FormatFailureReport(ReportText& report, std::string_view class_name, std::string_view module,
                         std::uint32_t position, std::string_view message);

// Flushes the output stream and formats the report of `failure`, or, when that flush fails, of
// the EInOutError the flush raised in its place.
void PrepareReport(const Exception& failure, ReportText& report);
// The same for a failure given by its parts (a processor fault, which has no object). Only
// async-signal-safe calls.
void PrepareReport(std::string_view class_name, std::string_view module, std::uint32_t position,
                   std::string_view message, ReportText& report);

// PrepareReport, then the report and CR LF straight to the standard-output handle,
// bypassing the stream and ignoring the results, then EndRun(1).
[[noreturn]] void ReportUnhandledFailure(const Exception& failure);

// The status Windows gives an exception raised by C++ code, which the report names for a
// failure that is none of the tool's classes.
inline constexpr std::uint32_t kCppExceptionStatus = 0xE06D7363;

// ReportUnhandledFailure for the exception being handled; call only inside a catch. One of
// the tool's failures is reported as it is; a standard-library out-of-memory as EOutOfMemory
// "Zu wenig Arbeitsspeicher"; anything else (std::length_error, std::system_error, a foreign
// exception) as EExternalException "Externe Exception E06D7363".
[[noreturn]] void ReportCurrentFailure();

// Writes an already formatted report and CR LF to the standard-output handle, ignoring the
// results.
void WriteReport(const ReportText& report);

}  // namespace bildgroesse
