/*
 * Turns bytes into hex digits and back, two digits a byte, the high four bits first.
 */
#include "base/hex.h"

#include "base/text.h"

namespace base {

std::string ToHex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += HexDigit(c >> 4);
    // HexDigit uses only the low four bits, so 0xAF gives "af".
    out += HexDigit(c);
  }
  return out;
}

std::optional<std::string> FromHex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  // The even size keeps i + 1 in range.
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

}  // namespace base
