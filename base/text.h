#pragma once
// Small text rules used across the tree, each written once: ASCII case folding
// and comparison, decimal numbers with overflow checks, hexadecimal digits,
// sizes in MB and KB.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// One mebibyte and one kibibyte: what "MB" and "KB" mean in every text the
// launcher and the publisher show.
inline constexpr int64_t kMB = int64_t{1} << 20;
inline constexpr int64_t kKB = int64_t{1} << 10;

// Returns `bytes` as a player reads a size: from 1 MB on in whole megabytes
// ("%.0f MB", so 1.5 MB reads "2 MB"), below that in whole kilobytes, rounded
// to the nearest and kept between 1 and 1023 ("98 KB"): a size above 0 never
// reads "0", and one under a megabyte never reads "1024 KB". 0 or less: "0 KB".
std::string SizeText(int64_t bytes);

// Returns `bytes` in whole mebibytes, rounded to the nearest, and at least 1 for
// any size above 0: a repair of a few kilobytes is not "0 MB".
int64_t WholeMB(int64_t bytes);

// Returns `c` in lower case when it is an ASCII capital letter, else `c`.
char LowerASCII(char c);

// Returns true iff `a` and `b` are equal when ASCII letter case is ignored.
bool EqualFoldASCII(std::string_view a, std::string_view b);

// Returns true iff `s` begins with `prefix` when ASCII letter case is ignored.
bool StartsWithFoldASCII(std::string_view s, std::string_view prefix);

// Returns true iff `s` is one or more ASCII digits and nothing else.
bool AllDigits(std::string_view s);

// Returns the value of `s` when it is one or more ASCII digits (no sign, no
// blanks) whose value is at most `max`; nullopt otherwise, overflow included.
std::optional<int64_t> ParseDecimal(std::string_view s, int64_t max = INT64_MAX);

// Returns the hexadecimal digit of `v` (0 to 15), lower case unless `upper`.
char HexDigit(unsigned v, bool upper = false);

// Returns the value of the hexadecimal digit `c` (either case), or -1.
int HexValue(char c);

}  // namespace base
