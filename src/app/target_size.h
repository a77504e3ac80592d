// ComputeTargetSize and the parser of the size text.
#pragma once

#include <string_view>

namespace bildgroesse {

struct TargetSize {
  int NewWidth;
  int NewHeight;
};

// Parses the size text as a signed 32-bit integer: leading spaces, then an optional sign and
// decimal digits, or one of the prefixes "$", "x", "X", "0x", "0X" and up to 32 bits of
// hexadecimal digits (the top bit making the value negative); nothing after the number.
// Raises EConvertError "'<text>' ist kein gültiger Integerwert".
int ParseSizeValue(std::string_view SizeValue);

// The target size for SizeTag 'h' (SizeValue is the new height) or 'b' (the new width). The
// ratio of the sides is divided in extended precision (64-bit significand) and rounded into
// the double AspectRatio; the given side times AspectRatio is formed in extended precision and
// rounded to the nearest integer, ties to even. That arithmetic (x86's 80-bit long double) is
// done exactly in integers, so every processor gives the same answers. Raises EConvertError for a
// bad SizeValue (before any arithmetic), EInvalidOp for 0 divided by 0, EZeroDivide for another
// zero divisor, ERangeError for a rounded side outside the signed 32-bit range.
TargetSize ComputeTargetSize(char SizeTag, std::string_view SizeValue, int OrigWidth,
                             int OrigHeight);

// The AspectRatio of `dividend` over `divisor` (divisor not 0), as ComputeTargetSize forms it.
double ComputeAspectRatio(int dividend, int divisor);

}  // namespace bildgroesse
