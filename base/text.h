#pragma once
// Small text rules used across the tree, each written once: ASCII case folding
// and comparison, decimal numbers with overflow checks, hexadecimal digits.

#include <cstdint>
#include <optional>
#include <string_view>

namespace base {

// One mebibyte: what "MB" means in every text the launcher and the publisher show.
inline constexpr int64_t kMB = int64_t{1} << 20;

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
