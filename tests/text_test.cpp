// The shared text rules: decimal numbers, ASCII case folding, hex digits, the
// repair of text that is not UTF-8.

#include "base/text.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/error.h"
#include "base/scope.h"
#include "base/stamp.h"
#include "base/utf8.h"

namespace base {
namespace {

// Below a megabyte the size rounds to the nearest kilobyte, halves going up, but stays within 1 to
// 1023 for anything above zero. From a megabyte on it rounds to whole megabytes: 1572864 is 1.5 MB
// and reads "2 MB".
TEST(Text, SizesReadInKilobytesUnderAMegabyte) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {-1, "0 KB"},
      {0, "0 KB"},
      {1, "1 KB"},  // a size above 0 never reads "0"
      {5 * 1024, "5 KB"},
      {98 * 1024 + 511, "98 KB"},
      {98 * 1024 + 512, "99 KB"},
      {kMB - 1, "1023 KB"},  // never "1024 KB"
      {kMB, "1 MB"},
      {1572864, "2 MB"},
      {40 << 20, "40 MB"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(SizeText(bytes), want) << bytes;
}

// The middle value is the largest number accepted, itself included. Anything beyond it gives
// nullopt, not a clamped number, and so does any character that is not a digit; leading zeros are
// fine.
TEST(Text, DecimalNumbersWithOverflowChecks) {
  const std::vector<std::tuple<std::string, int64_t, std::optional<int64_t>>> cases = {
      {"0", INT64_MAX, 0},
      {"0042", INT64_MAX, 42},
      {"9223372036854775807", INT64_MAX, INT64_MAX},
      {"9223372036854775808", INT64_MAX, std::nullopt},  // one past the range
      {"99999999999999999999999", INT64_MAX, std::nullopt},
      {"65535", 65535, 65535},
      {"65536", 65535, std::nullopt},
      {"7", 5, std::nullopt},  // limits below 9 hold for one digit too
      {"5", 5, 5},
      {"1", 0, std::nullopt},
      {"0", 0, 0},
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
  // A text shorter than the prefix cannot match, even when all of it agrees.
  EXPECT_FALSE(StartsWithFoldASCII("ETa", "etag:"));
  EXPECT_EQ(LowerASCII('Q'), 'q');
  // '[' directly follows 'Z' in ASCII, so this catches a letter range that reaches one too far.
  EXPECT_EQ(LowerASCII('['), '[');
  // Only the low four bits count, so 0x3f gives 'f'; the second argument asks for upper case.
  EXPECT_EQ(std::string({HexDigit(10), HexDigit(15, true), HexDigit(0x3f)}), "aFf");
  EXPECT_EQ(HexValue('b'), 11);
  EXPECT_EQ(HexValue('B'), 11);
  EXPECT_EQ(HexValue('g'), -1);
}

}  // namespace
}  // namespace base

namespace base {
namespace {

// Each byte outside a well-formed sequence becomes its own U+FFFD, so the number of marks equals
// the number of bad bytes: E2 82 before an x gives two, then the x is kept. Valid text passes
// through unchanged, apart from NUL.
TEST(Text, TextThatIsNotUTF8IsRepairedByteByByte) {
  const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"latest version is 1.0", "latest version is 1.0"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x80",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x80"},                         // kept whole
      {"503 Service indisponible \xE9", "503 Service indisponible " + bad},  // Latin-1
      {"a\xC3", "a" + bad},                                                  // cut short at the end
      {"\xE2\x82x", bad + bad + "x"},               // cut short before another character
      {"\xC0\xAF", bad + bad},                      // an overlong form
      {"\xED\xA0\x80", bad + bad + bad},            // a surrogate
      {"\xF4\x90\x80\x80", bad + bad + bad + bad},  // beyond U+10FFFF
      {"\x80\xBF", bad + bad},                      // stray continuation bytes
      {std::string("a\0b", 3), "a" + bad + "b"},    // a NUL would end the text early
  };
  for (const auto& c : cases) EXPECT_EQ(ValidUTF8(c.in), c.out) << c.in;
}

// Exactly one spelling is accepted: twenty characters, zero-padded, ending in Z. Even +00:00,
// which means the same instant, is refused, as are days the calendar lacks.
TEST(Stamp, ReadsOnlyTheFixedUTCForm) {
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-12-15T03:04:05Z", 1797303845},
      {"2024-02-29T23:59:59Z", 1709251199},  // a leap day
      {"2026-02-29T00:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-12-15T24:00:00Z", std::nullopt},
      {"2026-12-15 03:04:05Z", std::nullopt},
      {"2026-12-15T03:04:05", std::nullopt},
      {"2026-12-15T03:04:05+00:00", std::nullopt},
      {"2026-1-15T03:04:05Z", std::nullopt},
      {"+026-12-15T03:04:05Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    auto got = Stamp::Parse(text);
    EXPECT_EQ(got ? std::optional<int64_t>(got->seconds) : std::nullopt, want) << text;
    // Text() must give back the very string that was parsed.
    if (got) {
      EXPECT_EQ(got->Text(), text);
    }
  }
  EXPECT_EQ(Stamp{1797303845}.HttpDate(), "Tue, 15 Dec 2026 03:04:05 GMT");
}

TEST(Stamp, SpansAndExpiry) {
  EXPECT_EQ(ParseSpan("30d"), 30 * 86400);
  EXPECT_EQ(ParseSpan("12h"), 12 * 3600);
  // Zero, signs, fractions, spaces and other units are refused; 3654d is well formed but lies over
  // the upper limit.
  for (const char* bad : {"", "d", "0d", "-1d", "1.5d", "30", "30m", "3654d", "1 d"}) {
    EXPECT_EQ(ParseSpan(bad), std::nullopt) << bad;
  }
  const int64_t at = Stamp::Parse("2026-12-15T03:04:05Z")->seconds;
  // No expiry never expires. A stamp still holds during its own second and has expired one second
  // later.
  EXPECT_FALSE(ExpiredAt("", at));
  EXPECT_FALSE(ExpiredAt("2026-12-15T03:04:05Z", at));
  EXPECT_TRUE(ExpiredAt("2026-12-15T03:04:05Z", at + 1));
  // Text that cannot be read counts as expired even at time 0, so a malformed expiry never extends
  // a list's life.
  EXPECT_TRUE(ExpiredAt("next week", 0));  // not a stamp: already past
}

// Callers decide by code, not by message, so wrapping must keep the code while %w takes in the
// inner text. Several errno values share one code, such as ENOSPC and EDQUOT, and those without a
// kind of their own become `other`.
TEST(Error, CodesTellTheKindsOfFailureApartThroughWrapping) {
  using Code = Error::Code;
  const std::vector<std::pair<int, Code>> cases = {
      {ENOENT, Code::notFound}, {ENOSPC, Code::noSpace}, {EDQUOT, Code::noSpace},
      {EROFS, Code::readOnly},  {EACCES, Code::denied},  {EPERM, Code::denied},
      {EEXIST, Code::exists},   {EIO, Code::other},      {EISDIR, Code::other},
  };
  for (const auto& [errnum, code] : cases) {
    const Error e = SysError("write", "/x", errnum);
    EXPECT_EQ(e.code(), code) << errnum;
    const Error wrapped = Error::wrap("download failed: %w", e);
    EXPECT_TRUE(wrapped.is(code)) << errnum;
    EXPECT_EQ(wrapped.text(), "download failed: " + e.text());
  }
  EXPECT_EQ(Error("no").code(), Code::other);
  EXPECT_TRUE(Stopped().error().is(Code::stopped));
  EXPECT_EQ(Stopped().error().text(), "stopped");
}

TEST(ScopeExit, RunsOnEveryWayOutUnlessReleased) {
  int runs = 0;
  auto leave = [&](bool early, bool keep) {
    // Declared ahead of the early return, so its destructor covers both ways out of the lambda.
    ScopeExit undo([&] { ++runs; });
    if (early) return;
    if (keep) undo.release();
  };
  leave(true, false);
  leave(false, false);
  leave(false, true);
  // The early return and the normal end count one each; the released guard adds nothing.
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace base
