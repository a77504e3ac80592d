#include "app/target_size.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "imaging/bitmap.h"
#include "runtime/failures.h"
#include "support/system_text.h"

namespace bildgroesse {
namespace {

struct SizeCase {
  int OrigWidth, OrigHeight;
  char SizeTag;
  const char* SizeValue;
  int NewWidth, NewHeight;
};

constexpr SizeCase kSizeCases[] = {
    {4000, 3000, 'h', "600", 800, 600},  // stored ratio just below 4/3
    {4000, 3000, 'b', "800", 800, 600},
    {3000, 4000, 'h', "600", 450, 600},
    {4000, 3000, 'h', "601", 801, 601},
    {3000, 2000, 'h', "603", 904, 603},  // 904.5 is a tie
    {3000, 2000, 'h', "601", 902, 601},  // 901.5 is a tie
    {4000, 3000, 'b', "806", 806, 604},  // 604.5 is a tie
    {640, 480, 'b', "2", 2, 2},          // 1.5 is a tie
    {3031, 956, 'h', "478", 1515, 478},  // stored ratio lies just below the tie
    {4000, 3000, 'h', "0", 0, 0},
    {3000, 2000, 'h', "-603", -904, -603},  // minus 904.5 is a tie
    {500, 500, 'h', "123", 123, 123},       // square
    {4000, 3000, 'b', "1", 1, 1},           // 0.75 rounds to 1
    {4000, 3000, 'h', "0x258", 800, 600},   // hexadecimal size text
    // Found by search where a product in double precision rounds the other way.
    {100, 184, 'h', "161", 87, 161},   // ideal 87.5; extended product just below
    {101, 100, 'h', "250", 253, 250},  // ideal 252.5; extended product just above
    {100, 240, 'h', "102", 43, 102},   // ideal 42.5
    {184, 100, 'b', "161", 161, 87},
    // The side times the sides' ratio is exactly a tie, which the ratio's rounding into the
    // double moves off: an exact rational rule would round these the other way.
    {570, 2400, 'h', "2120", 503, 2120},    // 503.5
    {5839, 3768, 'h', "1884", 2919, 1884},  // 2919.5
    {189, 1890, 'h', "9165", 917, 9165},    // 916.5
    {1, 4752, 'h', "6403320", 1347, 6403320},
    // The ratio rounded twice (extended, then double) decides: a quotient rounded once into the
    // double would give one more or one less.
    {22767, 24996, 'h', "4166", 3794, 4166},
    {17627, 33804, 'h', "16902", 8814, 16902},
    {33963, 29290, 'h', "14645", 16982, 14645},
    // The side times the double ratio lies just below a tie, so near that its rounding to 64
    // bits makes it one, and the tie goes to even: the double's exact product would round down.
    {15757, 32162, 'h', "305539", 149692, 305539},
    {15757, 32162, 'h', "37613459", 18427812, 37613459},
    // The 32-bit limits of the sides and of the size.
    {2147483647, 2147483647, 'h', "2147483647", 2147483647, 2147483647},
    {2147483646, 2147483647, 'h', "2147483647", 2147483646, 2147483647},
    {2147483647, 2147483646, 'b', "2147483647", 2147483647, 2147483646},
    {1, 2147483647, 'h', "2147483647", 1, 2147483647},
    {65500, 1, 'b', "2147483647", 2147483647, 32786},
    {-2147483647 - 1, 1, 'h', "1", -2147483647 - 1, 1},
    {-2147483647 - 1, 1, 'b', "2", 2, 0},  // minus 2^-30 rounds to 0
    {3, -2147483647 - 1, 'h', "2147483647", -3, 2147483647},
    {-3, 2, 'b', "-2147483647", -2147483647, 1431655765},
    {-1, -1, 'h', "5", 5, 5},
};

// The size the rule gives for a case, checked against the case's own.
TargetSize CheckedSize(const SizeCase& c) {
  SCOPED_TRACE(testing::Message() << c.OrigWidth << "x" << c.OrigHeight << " " << c.SizeTag << ":"
                                  << c.SizeValue);
  const TargetSize size = ComputeTargetSize(c.SizeTag, c.SizeValue, c.OrigWidth, c.OrigHeight);
  EXPECT_EQ(size.NewWidth, c.NewWidth);
  EXPECT_EQ(size.NewHeight, c.NewHeight);
  return size;
}

TEST(ComputeTargetSize, FollowsTheRoundingRules) {
  for (const SizeCase& c : kSizeCases) CheckedSize(c);
}

TEST(ComputeTargetSize, RoundsTheQuotientTwice) {
  // Extended division, then rounded into the double: one unit in the last place above the
  // direct double quotient 2.1982067012741857.
  EXPECT_EQ(ComputeAspectRatio(4658, 2119), 2.198206701274186);
  EXPECT_NE(ComputeAspectRatio(4658, 2119), 4658.0 / 2119.0);
}

// On a processor whose long double is x87's extended format, the rule against the
// arithmetic it is defined by, over sides and sizes at random: camera-like ones, ones near a
// tie, and any 32-bit ones.
TEST(ComputeTargetSize, AgreesWithExtendedPrecisionOnlyOnX87) {
  if constexpr (std::numeric_limits<long double>::digits != 64) {
    GTEST_SKIP() << "long double has no 64-bit significand here";
  } else {
    std::mt19937_64 random(27);
    const auto below = [&random](std::uint64_t bound) {
      return static_cast<std::int64_t>(random() % bound);
    };
    for (int i = 0; i < 300000; ++i) {
      const char SizeTag = (i & 1) != 0 ? 'h' : 'b';
      std::int64_t dividend = 1 + below(65500), divisor = 1 + below(65500), side = below(20000);
      if (i % 3 == 1) side = ((2 * below(30000) + 1) * divisor) / (2 * dividend) + below(3) - 1;
      if (i % 3 == 2) {
        dividend = static_cast<std::int32_t>(random());
        divisor = static_cast<std::int32_t>(random());
        side = static_cast<std::int32_t>(random());
      }
      if (divisor == 0 || side != static_cast<std::int32_t>(side)) continue;
      const long double ratio = static_cast<double>(static_cast<long double>(dividend) /
                                                    static_cast<long double>(divisor));
      const long double expected = std::rintl(static_cast<long double>(side) * ratio);
      SCOPED_TRACE(testing::Message() << dividend << "/" << divisor << " " << side);
      const auto OrigWidth = static_cast<int>(SizeTag == 'h' ? dividend : divisor);
      const auto OrigHeight = static_cast<int>(SizeTag == 'h' ? divisor : dividend);
      if (expected < -2147483648.0L || expected > 2147483647.0L) {
        EXPECT_THROW(ComputeTargetSize(SizeTag, std::to_string(side), OrigWidth, OrigHeight),
                     ERangeError);
        continue;
      }
      const TargetSize size =
          ComputeTargetSize(SizeTag, std::to_string(side), OrigWidth, OrigHeight);
      ASSERT_EQ(SizeTag == 'h' ? size.NewWidth : size.NewHeight, static_cast<int>(expected));
      ASSERT_EQ(ComputeAspectRatio(static_cast<int>(dividend), static_cast<int>(divisor)),
                static_cast<double>(ratio));
    }
  }
}

TEST(ComputeTargetSize, ZeroDivisorIsAFloatingPointFailure) {
  EXPECT_THROW(ComputeTargetSize('h', "600", 0, 0), EInvalidOp);
  EXPECT_THROW(ComputeTargetSize('h', "600", 640, 0), EZeroDivide);
  EXPECT_THROW(ComputeTargetSize('b', "600", 0, 480), EZeroDivide);
  // The text is parsed first, so its failure wins.
  EXPECT_THROW(ComputeTargetSize('h', "abc", 0, 0), EConvertError);
}

TEST(ComputeTargetSize, RejectsASideOutsideTheIntegerRange) {
  EXPECT_THROW(ComputeTargetSize('h', "2147483647", 65500, 1), ERangeError);
  EXPECT_THROW(ComputeTargetSize('h', "-2147483648", 3, 2), ERangeError);
  EXPECT_EQ(ComputeTargetSize('h', "2147483647", 1, 1).NewWidth, 2147483647);
}

// Target sizes whose raster passes 2^31 - 1 bytes, some only after a side times 4 bytes has
// wrapped a 32-bit size: the target bitmap refuses each as out of resources, as ResizeJPEG
// makes it, on every build; the widest JPEG's one row it makes.
TEST(ComputeTargetSize, SidesBeyondTheRasterRuleAreRefusedByTheTargetBitmap) {
  const SizeCase refused[] = {
      {1, 2, 'h', "2147483647", 1073741824, 2147483647},
      {1, 1, 'h', "1073741824", 1073741824, 1073741824},
      {1, 1, 'b', "1073741824", 1073741824, 1073741824},
      {2, 1, 'b', "1073741824", 1073741824, 536870912},
      {4, 1, 'h', "268435456", 1073741824, 268435456},
      {65500, 1, 'b', "1073741825", 1073741825, 16393},
      {65500, 2, 'b', "1073741825", 1073741825, 32786},
      {65500, 1, 'b', "1073741826", 1073741826, 16393},
      {1, 1, 'h', "1073741825", 1073741825, 1073741825},
      {1, 2, 'h', "2147483646", 1073741823, 2147483646},
      {2, 1, 'b', "1073741828", 1073741828, 536870914},
  };
  for (const SizeCase& c : refused) {
    const TargetSize size = CheckedSize(c);
    SCOPED_TRACE(testing::Message() << size.NewWidth << " x " << size.NewHeight);
    TBitmap TargetBitmap;
    TargetBitmap.SetWidth(size.NewWidth);
    try {
      TargetBitmap.SetHeight(size.NewHeight);
      ADD_FAILURE() << "a raster was made";
    } catch (const EOutOfResources& failure) {
      EXPECT_EQ(failure.Message(), testing_support::SystemText("Systemressourcen erschöpft."));
    }
  }
  // The largest JPEG width, one row: 262,000 bytes.
  const TargetSize size = CheckedSize({65500, 1, 'h', "1", 65500, 1});
  TBitmap TargetBitmap;
  TargetBitmap.SetWidth(size.NewWidth);
  TargetBitmap.SetHeight(size.NewHeight);
  EXPECT_TRUE(TargetBitmap.HasRaster());
}

struct ParseCase {
  const char* text;
  bool accepted;
  int value;
};

// clang-format off
constexpr ParseCase kParseCases[] = {
    {"600", true, 600},         {"+600", true, 600},        {"0600", true, 600},
    {" 600", true, 600},        {"   600", true, 600},      {"$258", true, 600},
    {"x258", true, 600},        {"X258", true, 600},        {"0x258", true, 600},
    {"0X258", true, 600},       {"$00000000258", true, 600}, {"-2147483648", true, -2147483647 - 1},
    {"2147483647", true, 2147483647}, {"$FFFFFFFF", true, -1}, {"$80000000", true, -2147483647 - 1},
    {"-0", true, 0},            {"$abcdef", true, 0xabcdef},
    {"", false, 0},             {"   ", false, 0},          {"600 ", false, 0},
    {"600px", false, 0},        {"6.5", false, 0},          {"2147483648", false, 0},
    {"-2147483649", false, 0},  {"-$258", false, 0},        {"+$258", false, 0},
    {"-", false, 0},            {"+", false, 0},            {"$", false, 0},
    {"0x", false, 0},           {"$100000000", false, 0},   {"\t600", false, 0},
    {"$G", false, 0},           {"--5", false, 0},          {"99999999999999999999", false, 0},
};
// clang-format on

TEST(ParseSizeValue, AcceptsAndRejectsByTheSyntax) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(testing::Message() << "'" << c.text << "'");
    if (c.accepted) {
      EXPECT_EQ(ParseSizeValue(c.text), c.value);
    } else {
      EXPECT_THROW(ParseSizeValue(c.text), EConvertError);
    }
  }
}

TEST(ParseSizeValue, MessageQuotesTheText) {
  try {
    ParseSizeValue("600px");
    FAIL() << "accepted";
  } catch (const EConvertError& failure) {
    EXPECT_EQ(failure.Message(),
              testing_support::SystemText("'600px' ist kein gültiger Integerwert"));
  }
}

}  // namespace
}  // namespace bildgroesse
