// Exception and every failure class of the tool; where a failure was raised.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "runtime/text_buffer.h"

namespace bildgroesse {

// Where a failure was raised. As a defaulted argument it records the place of the call that
// raised the failure, not of this declaration.
struct RaiseSite {
  constexpr RaiseSite(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE())
      : file_name(file), line(line) {}
  const char* file_name;
  unsigned line;
};

// A failure: a named class with a German message, raised where the fault occurs and caught
// only by main(). The message is kept in the object itself, so raising needs no heap.
class Exception {
 public:
  static constexpr std::size_t kMaxMessage = 1023;

  // The message is one of the tool's texts (UTF-8) and is kept in the system's code page.
  explicit Exception(std::string_view message, RaiseSite site = RaiseSite());
  // Fills the message template with the arguments (see TextBuffer::AppendFormat): the
  // template's text in the system's code page, the arguments as they are.
  Exception(std::string_view pattern, std::initializer_list<FormatArg> args,
            RaiseSite site = RaiseSite());
  virtual ~Exception() = default;

  virtual const char* ClassName() const { return "Exception"; }
  std::string_view Message() const { return message_.View(); }
  // The code position of the raise site: the same for the same site of the same build,
  // different for different sites.
  std::uint32_t CodePosition() const { return position_; }

 private:
  TextBuffer<kMaxMessage> message_;
  std::uint32_t position_;
};

// One line per class: its name, then its parent. The name is what the report prints;
// tests use the type.
#define BG_FAILURE(Name, Parent)                             \
  class Name : public Parent {                               \
   public:                                                   \
    using Parent::Parent;                                    \
    const char* ClassName() const override { return #Name; } \
  }

BG_FAILURE(EConvertError, Exception);
BG_FAILURE(EInvalidGraphic, Exception);
BG_FAILURE(EJPEG, EInvalidGraphic);
BG_FAILURE(EInvalidGraphicOperation, Exception);
BG_FAILURE(EHeapException, Exception);
BG_FAILURE(EOutOfMemory, EHeapException);
BG_FAILURE(EOutOfResources, EOutOfMemory);
BG_FAILURE(EStreamError, Exception);
BG_FAILURE(EFCreateError, EStreamError);
BG_FAILURE(EFOpenError, EStreamError);
BG_FAILURE(EFilerError, EStreamError);
BG_FAILURE(EReadError, EFilerError);
BG_FAILURE(EWriteError, EFilerError);
BG_FAILURE(EExternal, Exception);
BG_FAILURE(EIntError, EExternal);
BG_FAILURE(EDivByZero, EIntError);
BG_FAILURE(ERangeError, EIntError);
BG_FAILURE(EIntOverflow, EIntError);
BG_FAILURE(EMathError, EExternal);
BG_FAILURE(EInvalidOp, EMathError);
BG_FAILURE(EZeroDivide, EMathError);
BG_FAILURE(EOverflow, EMathError);
BG_FAILURE(EUnderflow, EMathError);
BG_FAILURE(EAccessViolation, EExternal);
BG_FAILURE(EPrivilege, EExternal);
BG_FAILURE(EStackOverflow, EExternal);
BG_FAILURE(EExternalException, EExternal);

#undef BG_FAILURE

// A console read or write that failed; carries the I/O result it was made from.
class EInOutError : public Exception {
 public:
  EInOutError(int io_result, RaiseSite site = RaiseSite());
  const char* ClassName() const override { return "EInOutError"; }
  int ErrorCode() const { return error_code_; }

 private:
  int error_code_;
};

// Marks a failure that came from a resource the threads of the process share running out
// (file handles), which may pass when nothing else holds any. The report shows the class it is
// combined with.
class ResourceShortage {
 public:
  virtual ~ResourceShortage() = default;
};
template <typename Failure>
class ShortOf final : public Failure, public ResourceShortage {
 public:
  using Failure::Failure;
};

// Raises `Failure` with the message for a file that could not be opened; combined with
// ResourceShortage when the process or the system had no handle left.
template <typename Failure>
[[noreturn]] void RaiseFileFailure(bool out_of_handles, std::string_view pattern,
                                   std::initializer_list<FormatArg> args,
                                   RaiseSite site = RaiseSite()) {
  if (out_of_handles) throw ShortOf<Failure>(pattern, args, site);
  throw Failure(pattern, args, site);
}

// Raises the out-of-memory failure "Zu wenig Arbeitsspeicher". Needs no heap.
[[noreturn]] void RaiseOutOfMemory(RaiseSite site = RaiseSite());

// The message of an I/O result, by the run-time's code table, in UTF-8.
void AppendIOResultMessage(TextBuffer<Exception::kMaxMessage>& text, int io_result);

}  // namespace bildgroesse
