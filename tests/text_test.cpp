// The shared text rules: decimal numbers, ASCII case folding, hex digits.

#include "netwire/text.h"

#include <gtest/gtest.h>

namespace netwire {
namespace {

TEST(Text, DecimalNumbersWithOverflowChecks) {
  const std::vector<std::tuple<std::string, int64_t, std::optional<int64_t>>> cases = {
      {"0", INT64_MAX, 0},
      {"0042", INT64_MAX, 42},
      {"9223372036854775807", INT64_MAX, INT64_MAX},
      {"9223372036854775808", INT64_MAX, std::nullopt},  // one past the range
      {"99999999999999999999999", INT64_MAX, std::nullopt},
      {"65535", 65535, 65535},
      {"65536", 65535, std::nullopt},
      {"", INT64_MAX, std::nullopt},
      {"+1", INT64_MAX, std::nullopt},
      {"-1", INT64_MAX, std::nullopt},
      {" 1", INT64_MAX, std::nullopt},
      {"1x", INT64_MAX, std::nullopt},
  };
  for (const auto& [in, max, want] : cases) EXPECT_EQ(ParseDecimal(in, max), want) << in;
}

TEST(Text, CaseFoldingAndHexDigits) {
  EXPECT_TRUE(EqualFoldASCII("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(EqualFoldASCII("abc", "abcd"));
  EXPECT_FALSE(EqualFoldASCII("\xc3\xa9", "\xc3\x89"));  // only ASCII letters fold
  EXPECT_TRUE(StartsWithFoldASCII("ETag: x", "etag:"));
  EXPECT_FALSE(StartsWithFoldASCII("ETa", "etag:"));
  EXPECT_EQ(LowerASCII('Q'), 'q');
  EXPECT_EQ(LowerASCII('['), '[');
  EXPECT_EQ(std::string({HexDigit(10), HexDigit(15, true), HexDigit(0x3f)}), "aFf");
  EXPECT_EQ(HexValue('b'), 11);
  EXPECT_EQ(HexValue('B'), 11);
  EXPECT_EQ(HexValue('g'), -1);
}

}  // namespace
}  // namespace netwire
