#include "runtime/failures.h"

#include "platform/platform.h"
#include "runtime/messages.h"

namespace bildgroesse {
namespace {

// The position is derived from the raise site's file name (without its folders) and line
// rather than from a machine address: it stays the same for the same site whatever the
// optimisation level and wherever the sources were built, and two sites never share one
// unless their hashes collide.
[[gnu::noinline]] std::uint32_t CaptureRaiseSite(const RaiseSite& site) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  auto mix = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 16777619u;
  };
  const char* name = site.file_name;
  for (const char* p = site.file_name; *p != '\0'; ++p) {
    if (*p == '/') name = p + 1;
  }
  for (const char* p = name; *p != '\0'; ++p) mix(static_cast<unsigned char>(*p));
  for (std::uint32_t line = site.line; line != 0; line >>= 8) mix(line & 0xFF);
  return hash;
}

}  // namespace

Exception::Exception(std::string_view message, RaiseSite site) : position_(CaptureRaiseSite(site)) {
  message_.AppendText(message, platform::TextCodePage());
}

Exception::Exception(std::string_view pattern, std::initializer_list<FormatArg> args,
                     RaiseSite site)
    : position_(CaptureRaiseSite(site)) {
  message_.AppendFormat(pattern, args, platform::TextCodePage());
}

namespace {
TextBuffer<Exception::kMaxMessage> IOResultMessage(int io_result) {
  TextBuffer<Exception::kMaxMessage> text;
  AppendIOResultMessage(text, io_result);
  return text;
}
}  // namespace

EInOutError::EInOutError(int io_result, RaiseSite site)
    : Exception(IOResultMessage(io_result).View(), site), error_code_(io_result) {}

void AppendIOResultMessage(TextBuffer<Exception::kMaxMessage>& text, int io_result) {
  namespace codes = platform::io_codes;
  switch (io_result) {
    case codes::kFileNotFound:
      text.Append(messages::kFileNotFound);
      return;
    case codes::kPathNotFound:
      text.Append(messages::kInvalidFileName);
      return;
    case codes::kTooManyOpenFiles:
      text.Append(messages::kTooManyOpenFiles);
      return;
    case codes::kAccessDenied:
      text.Append(messages::kAccessDenied);
      return;
    case codes::kReadBeyondEnd:
      text.Append(messages::kReadBeyondEnd);
      return;
    case codes::kDiskFull:
      text.Append(messages::kDiskFull);
      return;
    case codes::kInvalidNumericInput:
      text.Append(messages::kInvalidNumericInput);
      return;
    default:
      text.AppendFormat(messages::kIOError, {io_result});
      return;
  }
}

void RaiseOutOfMemory(RaiseSite site) { throw EOutOfMemory(messages::kOutOfMemory, site); }

}  // namespace bildgroesse
