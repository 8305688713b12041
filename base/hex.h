#pragma once
// Hexadecimal text: digests, build ids and keys travel as hex digits.

#include <optional>
#include <string>
#include <string_view>

namespace base {

// Returns `bytes` as lowercase hexadecimal digits.
std::string ToHex(std::string_view bytes);

// Decodes hexadecimal digits of either case; nullopt for an odd count or any other
// character.
std::optional<std::string> FromHex(std::string_view hex);

}  // namespace base
