#pragma once
// Streamed SHA-256 over OpenSSL's EVP interface (which uses the CPU's SHA
// instructions where there are any).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

struct evp_md_ctx_st;
struct SHA256state_st;

namespace netwire {

class Sha256 {
 public:
  // Never throws: a digest that could not start reports that from hex().
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t n);
  // Returns the digest of everything fed so far as 64 lowercase hex digits, or
  // the error when the library failed at any step. Call it once.
  base::Result<std::string> hex();
  // Returns the digest as its raw 32 bytes; otherwise as hex().
  base::Result<std::string> raw();

 private:
  // Frees the context with the library's own function (netwire/ossl.h), so that
  // this header stays free of OpenSSL.
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
  bool failed_ = false;
};

// How far the SHA-256 of a stream's first bytes has come: the hash's state after
// its first `at` bytes, `at` a multiple of 64 (the hash's block), as the eight
// state words, big-endian (32 bytes).
struct Sha256Midstate {
  int64_t at = 0;
  std::string state;
  bool operator==(const Sha256Midstate&) const = default;
};

// A streamed SHA-256 that says how far it has come and can be taken up again
// from there, so that bytes hashed once need not be read again. OpenSSL's own
// SHA-256 (the CPU's SHA instructions, as through EVP), whose state the EVP
// interface does not show.
class ResumableSha256 {
 public:
  ResumableSha256();
  ~ResumableSha256();
  ResumableSha256(ResumableSha256&&) noexcept;
  ResumableSha256& operator=(ResumableSha256&&) noexcept;

  // Returns a hash that goes on from `m`, as if its first `m.at` bytes had been
  // fed; nullopt when `m` cannot be a state (`at` negative or not a multiple of
  // 64, a state not 32 bytes long).
  static std::optional<ResumableSha256> From(const Sha256Midstate& m);

  void update(const void* data, size_t n);
  // Bytes fed so far, those of a state it went on from included.
  int64_t fed() const;
  // The state after the last whole block fed.
  Sha256Midstate midstate() const;
  // Returns the digest of everything fed as 64 lowercase hex digits. Call it once.
  std::string hex();

 private:
  struct Free {
    void operator()(SHA256state_st* ctx) const;
  };
  std::unique_ptr<SHA256state_st, Free> ctx_;
};

}  // namespace netwire
