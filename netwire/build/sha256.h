#pragma once
// Streamed SHA-256 over OpenSSL's EVP interface (which uses the CPU's SHA
// instructions where there are any), and hexadecimal helpers.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;

namespace netwire {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t n);
  // Returns the digest of everything fed so far as 64 lowercase hex digits.
  std::string hex();

 private:
  evp_md_ctx_st* ctx_;
};

// Returns `bytes` as lowercase hexadecimal digits.
std::string toHex(std::string_view bytes);

// Decodes hexadecimal digits of either case; nullopt for an odd count or any other
// character.
std::optional<std::string> fromHex(std::string_view hex);

// Returns true iff `a` and `b` are equal when ASCII letter case is ignored.
bool equalFoldASCII(std::string_view a, std::string_view b);

}  // namespace netwire
