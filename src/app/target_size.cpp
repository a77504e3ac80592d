#include "app/target_size.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "runtime/failures.h"
#include "runtime/messages.h"

namespace bildgroesse {

// The rule needs a 64-bit significand with rounding to nearest, ties to even. On x86 that is
// the 80-bit long double under the default control word; nowhere else is it to be had from a
// built-in type, and a silent fall back to double would change results.
static_assert(std::numeric_limits<long double>::digits == 64,
              "the target size rule needs long double with a 64-bit significand");

namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

[[noreturn]] void RejectSizeValue(std::string_view SizeValue) {
  throw EConvertError(messages::kNotAnInteger, {SizeValue});
}

}  // namespace

int ParseSizeValue(std::string_view SizeValue) {
  std::string_view rest = SizeValue;
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);

  std::size_t prefix = 0;
  if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
    prefix = 1;
  } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    prefix = 2;
  }
  if (prefix != 0) {
    rest.remove_prefix(prefix);
    if (rest.empty()) RejectSizeValue(SizeValue);
    std::uint64_t value = 0;
    for (char c : rest) {
      if (!IsHexDigit(c)) RejectSizeValue(SizeValue);
      value = (value << 4) | static_cast<std::uint64_t>(HexValue(c));
      if (value > 0xFFFFFFFFu) RejectSizeValue(SizeValue);
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  }

  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty()) RejectSizeValue(SizeValue);
  const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
  std::int64_t magnitude = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') RejectSizeValue(SizeValue);
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > limit) RejectSizeValue(SizeValue);
  }
  return static_cast<int>(negative ? -magnitude : magnitude);
}

double ComputeAspectRatio(int dividend, int divisor) {
  // Divided in extended precision, then rounded a second time into the double.
  const long double quotient =
      static_cast<long double>(dividend) / static_cast<long double>(divisor);
  return static_cast<double>(quotient);
}

namespace {

int RoundedSide(int given_side, double AspectRatio) {
  // The product stays in extended precision; rintl rounds it to nearest, ties to even, under
  // the default rounding mode, which nothing in the tool changes.
  const long double product =
      static_cast<long double>(given_side) * static_cast<long double>(AspectRatio);
  const long double rounded = std::rintl(product);
  if (rounded < static_cast<long double>(std::numeric_limits<std::int32_t>::min()) ||
      rounded > static_cast<long double>(std::numeric_limits<std::int32_t>::max())) {
    throw ERangeError(messages::kRangeError);
  }
  return static_cast<int>(rounded);
}

double CheckedAspectRatio(int dividend, int divisor) {
  if (divisor == 0) {
    if (dividend == 0) throw EInvalidOp(messages::kInvalidOp);
    throw EZeroDivide(messages::kZeroDivide);
  }
  return ComputeAspectRatio(dividend, divisor);
}

}  // namespace

TargetSize ComputeTargetSize(char SizeTag, std::string_view SizeValue, int OrigWidth,
                             int OrigHeight) {
  const int given_side = ParseSizeValue(SizeValue);
  if (SizeTag == 'h') {
    const double AspectRatio = CheckedAspectRatio(OrigWidth, OrigHeight);
    return TargetSize{RoundedSide(given_side, AspectRatio), given_side};
  }
  const double AspectRatio = CheckedAspectRatio(OrigHeight, OrigWidth);
  return TargetSize{given_side, RoundedSide(given_side, AspectRatio)};
}

}  // namespace bildgroesse
