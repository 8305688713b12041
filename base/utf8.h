#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// Decodes the UTF-8 sequence that starts at s[i]: returns its length in bytes and
// sets `cp`, or returns 0 when the bytes there are not valid UTF-8 (a stray or
// truncated byte, an overlong form, a surrogate, a value beyond U+10FFFF).
size_t DecodeUTF8(std::string_view s, size_t i, char32_t& cp);

// Returns `s` with every byte that is not part of a valid UTF-8 sequence, and
// every NUL, replaced by U+FFFD: text that a reader of UTF-8 (the font layer, the
// accessibility bus) takes whole, whatever bytes a server sent.
std::string ValidUTF8(std::string_view s);

}  // namespace base
