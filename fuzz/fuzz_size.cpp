// Fuzz target: the size text and ComputeTargetSize over arbitrary sides, checked against an
// independent reference where one exists.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "app/target_size.h"
#include "runtime/failures.h"

using namespace bildgroesse;

namespace {

// The syntax, read with the standard library's parser instead of ours.
bool ReferenceParse(std::string_view text, int& value) {
  std::size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  std::string_view rest = text.substr(at);
  int base = 10;
  if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
    rest.remove_prefix(1);
    base = 16;
  } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    rest.remove_prefix(2);
    base = 16;
  }
  if (rest.empty()) return false;
  if (base == 10 && rest[0] == '+') {
    rest.remove_prefix(1);
    if (rest.empty() || rest[0] == '-' || rest[0] == '+') return false;
  }
  if (base == 16 && (rest[0] == '-' || rest[0] == '+')) return false;
  if (base == 10) {
    std::int32_t parsed = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), parsed, 10);
    if (error != std::errc() || end != rest.data() + rest.size()) return false;
    if (rest[0] == '-' && rest.size() == 1) return false;
    value = parsed;
    return true;
  }
  std::uint32_t parsed = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), parsed, 16);
  if (error != std::errc() || end != rest.data() + rest.size()) return false;
  value = static_cast<std::int32_t>(parsed);
  return true;
}

// Rounding to nearest, ties to even, of given * dividend / divisor where divisor is a power of
// two: the ratio and the extended product are then exact, so integers decide.
long long ReferenceRound(long long given, long long dividend, int shift) {
  const __int128 product = static_cast<__int128>(given) * dividend;
  const __int128 unit = static_cast<__int128>(1) << shift;
  __int128 quotient = product >= 0 ? product / unit : -((-product) / unit);
  __int128 remainder = product - quotient * unit;
  if (product < 0 && remainder != 0) {  // floor for negatives
    quotient -= 1;
    remainder += unit;
  }
  const __int128 twice = remainder * 2;
  if (twice > unit || (twice == unit && (quotient & 1) != 0)) quotient += 1;
  return static_cast<long long>(quotient);
}

// On x87, the arithmetic the rule is defined by: the ratio divided in extended precision and
// rounded into a double, the product in extended precision, rounded to nearest, ties to even.
// Elsewhere long double is another format, and only the reference above applies.
bool ExtendedReference(long long given, long long dividend, long long divisor, long long& side) {
  if constexpr (std::numeric_limits<long double>::digits != 64) {
    return false;
  } else {
    const double ratio =
        static_cast<double>(static_cast<long double>(dividend) / static_cast<long double>(divisor));
    side = static_cast<long long>(std::rintl(static_cast<long double>(given) * ratio));
    return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  std::int32_t width, height;
  std::memcpy(&width, data, 4);
  std::memcpy(&height, data + 4, 4);
  const char SizeTag = (data[8] & 1) != 0 ? 'b' : 'h';
  const std::string_view SizeValue(reinterpret_cast<const char*>(data + 9), size - 9);
  // Sides as a JPEG header can give them, and the odd negative one.
  width = (data[8] & 2) != 0 ? width : (width & 0xFFFF) % 65501;
  height = (data[8] & 4) != 0 ? height : (height & 0xFFFF) % 65501;

  int expected_side = 0;
  const bool valid = ReferenceParse(SizeValue, expected_side);
  try {
    const TargetSize target = ComputeTargetSize(SizeTag, SizeValue, width, height);
    if (!valid) __builtin_trap();  // accepted a text the syntax rejects
    const int given = SizeTag == 'h' ? target.NewHeight : target.NewWidth;
    const int computed = SizeTag == 'h' ? target.NewWidth : target.NewHeight;
    if (given != expected_side) __builtin_trap();
    const long long dividend = SizeTag == 'h' ? width : height;
    const long long divisor = SizeTag == 'h' ? height : width;
    long long extended = 0;
    if (ExtendedReference(given, dividend, divisor, extended) && computed != extended) {
      __builtin_trap();
    }
    if (divisor > 0 && (divisor & (divisor - 1)) == 0) {
      const int shift = __builtin_ctzll(static_cast<unsigned long long>(divisor));
      if (computed != ReferenceRound(given, dividend, shift)) __builtin_trap();
    }
  } catch (const EConvertError&) {
    if (valid) __builtin_trap();  // rejected a text the syntax accepts
  } catch (const EMathError&) {
    if (!valid || (SizeTag == 'h' ? height : width) != 0) __builtin_trap();
  } catch (const ERangeError&) {
    if (!valid) __builtin_trap();
    const long long dividend = SizeTag == 'h' ? width : height;
    const long long divisor = SizeTag == 'h' ? height : width;
    long long extended = 0;
    if (ExtendedReference(expected_side, dividend, divisor, extended) &&
        extended >= -2147483648LL && extended <= 2147483647LL) {
      __builtin_trap();  // refused a side in range
    }
  }
  return 0;
}
