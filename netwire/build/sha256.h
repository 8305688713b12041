#pragma once
// Streamed SHA-256 over OpenSSL's EVP interface (which uses the CPU's SHA
// instructions where there are any).

#include <cstddef>
#include <memory>
#include <string>

#include "base/error.h"

struct evp_md_ctx_st;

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

}  // namespace netwire
