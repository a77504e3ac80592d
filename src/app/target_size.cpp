#include "app/target_size.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "runtime/failures.h"
#include "runtime/messages.h"

namespace bildgroesse {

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

namespace {

// The rule is defined by the arithmetic of x86's 80-bit extended precision: a 64-bit
// significand, each operation rounded to nearest, ties to even. It is done here exactly in
// integers of 64 bits and less (no long double, no __int128), so that every processor and
// compiler gives the same answers.

// An unsigned integer of 128 bits, for the exact quotients and products of the rule.
struct Wide {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
};

int BitLength(std::uint64_t value) { return static_cast<int>(std::bit_width(value)); }

int BitLength(Wide value) {
  return value.high != 0 ? 64 + BitLength(value.high) : BitLength(value.low);
}

// value / 2^shift, the bits shifted out dropped; shift from 0 to 127.
Wide ShiftRight(Wide value, int shift) {
  if (shift == 0) return value;
  if (shift >= 64) return Wide{0, value.high >> (shift - 64)};
  return Wide{value.high >> shift, (value.low >> shift) | (value.high << (64 - shift))};
}

// Whether any of the lowest `count` bits of value is set; count from 0 to 128.
bool AnyLowBit(Wide value, int count) {
  if (count >= 128) return value.high != 0 || value.low != 0;
  if (count >= 64)
    return value.low != 0 || (value.high & ((std::uint64_t{1} << (count - 64)) - 1)) != 0;
  return (value.low & ((std::uint64_t{1} << count) - 1)) != 0;
}

// A value significand * 2^exponent, the sign kept apart.
struct Scaled {
  std::uint64_t significand = 0;
  int exponent = 0;
};

// value / 2^shift rounded to the nearest integer, ties to even, where `inexact` says that the
// true value lies a little above value (below its last bit); shift from 1 to 127. A result
// of 2^64 comes back as 0, for the caller to mend.
std::uint64_t RoundShifted(Wide value, bool inexact, int shift) {
  std::uint64_t kept = ShiftRight(value, shift).low;
  const bool half = (ShiftRight(value, shift - 1).low & 1) != 0;
  const bool above_half = inexact || AnyLowBit(value, shift - 1);
  if (half && (above_half || (kept & 1) != 0)) ++kept;
  return kept;
}

// value * 2^exponent rounded to a significand of `bits` bits (53 or 64), to nearest, ties to
// even; `inexact` says that the true value lies a little above it (below its last bit).
Scaled RoundToBits(Wide value, bool inexact, int exponent, int bits) {
  const int shift = BitLength(value) - bits;
  if (shift <= 0) return Scaled{value.low, exponent};  // exact: `inexact` is never set here
  std::uint64_t kept = RoundShifted(value, inexact, shift);
  int rounded_exponent = exponent + shift;
  // Rounded up into the next power of two: one bit more than the significand holds.
  if (bits == 64 ? kept == 0 : (kept >> bits) != 0) {
    kept = std::uint64_t{1} << (bits - 1);
    ++rounded_exponent;
  }
  return Scaled{kept, rounded_exponent};
}

// The magnitude of a side or a size text, which may be -2^31.
std::uint32_t Magnitude(int value) {
  return value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
}

// |dividend| / |divisor| in extended precision: the quotient to 96 binary places by long
// division in 32-bit pieces (at least 66 significant bits, since both are below 2^32), the
// remainder telling whether more would follow, then rounded to 64 bits.
Scaled ExtendedQuotient(std::uint32_t dividend, std::uint32_t divisor) {
  const std::uint32_t pieces[4] = {dividend, 0, 0, 0};  // dividend * 2^96
  std::uint64_t quotient[4] = {};
  std::uint64_t remainder = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t part = (remainder << 32) | pieces[i];  // below divisor * 2^32
    quotient[i] = part / divisor;
    remainder = part % divisor;
  }
  const Wide exact{(quotient[0] << 32) | quotient[1], (quotient[2] << 32) | quotient[3]};
  return RoundToBits(exact, remainder != 0, -96, 64);
}

// |side| times the double's significand, exactly: below 2^85.
Wide WideProduct(std::uint32_t side, std::uint64_t significand) {
  const std::uint64_t low = side * (significand & 0xFFFFFFFFu);
  const std::uint64_t high = side * (significand >> 32);
  Wide product{high >> 32, low + (high << 32)};
  if (product.low < low) ++product.high;
  return product;
}

}  // namespace

double ComputeAspectRatio(int dividend, int divisor) {
  // Divided in extended precision, then rounded a second time into the double.
  const bool negative = (dividend < 0) != (divisor < 0);
  if (dividend == 0) return negative ? -0.0 : 0.0;
  const Scaled extended = ExtendedQuotient(Magnitude(dividend), Magnitude(divisor));
  const Scaled rounded = RoundToBits(Wide{0, extended.significand}, false, extended.exponent, 53);
  const double magnitude = std::ldexp(static_cast<double>(rounded.significand), rounded.exponent);
  return negative ? -magnitude : magnitude;
}

namespace {

int RoundedSide(int given_side, double AspectRatio) {
  // The product is formed in extended precision, then rounded to the nearest integer, ties to
  // even (what rintl does under the default rounding mode).
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(AspectRatio), &exponent);  // exact
  const auto significand = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  const Wide exact = WideProduct(Magnitude(given_side), significand);
  const Scaled extended = RoundToBits(exact, false, exponent - 53, 64);
  std::uint64_t rounded = 0;
  if (extended.exponent >= 0) {  // already an integer; at least 2^32 is out of range anyway
    const bool small = extended.exponent < 32 && extended.significand < (std::uint64_t{1} << 32);
    rounded = small ? extended.significand << extended.exponent : ~std::uint64_t{0};
  } else if (extended.exponent > -128) {  // below that, less than 2^-64: rounds to 0
    rounded = RoundShifted(Wide{0, extended.significand}, false, -extended.exponent);
  }
  const bool negative = (given_side < 0) != (AspectRatio < 0);
  const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
  if (rounded > limit) throw ERangeError(messages::kRangeError);
  const auto value = static_cast<std::int64_t>(rounded);
  return static_cast<int>(negative ? -value : value);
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
