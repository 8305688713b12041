/*
 * Implements ASCII text rules that ignore the locale, and the rounding of byte counts to MB and
 * KB.
 */
#include "base/text.h"

#include <algorithm>
#include <cstdio>

namespace base {

char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  // With equal sizes, a matching prefix is the whole text.
  return a.size() == b.size() && StartsWithFoldASCII(a, b);
}

bool StartsWithFoldASCII(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (LowerASCII(s[i]) != LowerASCII(prefix[i])) return false;
  }
  return true;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<int64_t> ParseDecimal(std::string_view s, int64_t max) {
  if (!AllDigits(s)) return std::nullopt;
  int64_t x = 0;
  for (char c : s) {
    const int d = c - '0';
    // d > max first: (max - d) / 10 rounds toward zero and would let it through.
    if (d > max || x > (max - d) / 10) return std::nullopt;
    // The check above keeps this at most `max`: with max 100, x 10 and d 1, 10 > 99 / 10 = 9
    // refuses 101.
    x = x * 10 + d;
  }
  return x;
}

char HexDigit(unsigned v, bool upper) {
  return (upper ? "0123456789ABCDEF" : "0123456789abcdef")[v & 0xF];
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int64_t WholeMB(int64_t bytes) {
  if (bytes <= 0) return 0;
  // The remainder decides the rounding, since adding half a megabyte to `bytes` first could
  // overflow.
  return std::max<int64_t>(1, bytes / kMB + (bytes % kMB >= kMB / 2 ? 1 : 0));
}

std::string SizeText(int64_t bytes) {
  char buf[32];
  if (bytes >= kMB) {
    std::snprintf(buf, sizeof buf, "%.0f MB", static_cast<double>(bytes) / kMB);
  } else {
    // One byte rounds to 0 and is raised to 1; 1048575 bytes round to 1024 and are lowered to
    // 1023.
    const int64_t kb = bytes <= 0 ? 0 : std::clamp<int64_t>((bytes + kKB / 2) / kKB, 1, 1023);
    std::snprintf(buf, sizeof buf, "%lld KB", static_cast<long long>(kb));
  }
  return buf;
}

}  // namespace base
