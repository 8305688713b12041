/*
 * Streams SHA-256 in two ways. Sha256 goes through EVP and remembers a failure until the digest is
 * asked for; ResumableSha256 works on OpenSSL's SHA256_CTX itself, so that midstate can save the
 * state words and From can restore them. A midstate covers whole blocks only, so whoever resumes
 * must feed the stream again from its `at`.
 */
#include "netwire/build/sha256.h"

// The low-level SHA-256 functions are deprecated in OpenSSL 3 in favour of EVP,
// but present: only they show the state that a kept hash is taken up from.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "base/hex.h"
#include "netwire/ossl.h"

namespace netwire {

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const {
  MdCtxPtr{ctx};  // freed by the one owner type as it goes
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // The short circuit keeps a null context away from the library, and `failed_` then keeps update
  // and raw from using it.
  failed_ = !ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1;
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, size_t n) {
  if (n && !failed_ && EVP_DigestUpdate(ctx_.get(), data, n) != 1) failed_ = true;
}

base::Result<std::string> Sha256::raw() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (failed_ || EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1)
    return base::Fail("SHA-256 is not available");
  return std::string(reinterpret_cast<const char*>(md), len);
}

base::Result<std::string> Sha256::hex() {
  auto md = raw();
  if (!md) return md;
  return base::ToHex(*md);
}

void ResumableSha256::Free::operator()(SHA256state_st* ctx) const { delete ctx; }

ResumableSha256::ResumableSha256() : ctx_(new SHA256_CTX) { SHA256_Init(ctx_.get()); }
ResumableSha256::~ResumableSha256() = default;
ResumableSha256::ResumableSha256(ResumableSha256&&) noexcept = default;
ResumableSha256& ResumableSha256::operator=(ResumableSha256&&) noexcept = default;

std::optional<ResumableSha256> ResumableSha256::From(const Sha256Midstate& m) {
  if (m.at < 0 || m.at % SHA256_CBLOCK != 0 || m.state.size() != 8 * 4) return std::nullopt;
  ResumableSha256 h;
  for (size_t i = 0; i < 8; ++i) {
    const auto* b = reinterpret_cast<const unsigned char*>(m.state.data()) + 4 * i;
    // Each byte is widened to unsigned before its shift: 0x80 or more shifted left by 24 as an int
    // would reach the sign bit.
    h.ctx_->h[i] = static_cast<SHA_LONG>(b[0]) << 24 | static_cast<SHA_LONG>(b[1]) << 16 |
                   static_cast<SHA_LONG>(b[2]) << 8 | b[3];
  }
  // The length so far, in bits, split as the context keeps it.
  const uint64_t bits = static_cast<uint64_t>(m.at) * 8;
  // At 536870912 bytes the count is 2^32 bits, so Nl is 0 and Nh is 1. The context's `num` stays 0
  // from SHA256_Init, which is right only because `at` ends on a block.
  h.ctx_->Nl = static_cast<SHA_LONG>(bits);
  h.ctx_->Nh = static_cast<SHA_LONG>(bits >> 32);
  return h;
}

void ResumableSha256::update(const void* data, size_t n) {
  if (n) SHA256_Update(ctx_.get(), data, n);
}

int64_t ResumableSha256::fed() const {
  return static_cast<int64_t>((static_cast<uint64_t>(ctx_->Nh) << 32 | ctx_->Nl) / 8);
}

Sha256Midstate ResumableSha256::midstate() const {
  // `num` counts the bytes waiting in an unfinished block, which the state words do not yet
  // include: after 100 bytes it is 36, so `at` is 64.
  Sha256Midstate m{fed() - static_cast<int64_t>(ctx_->num), std::string(32, '\0')};
  for (size_t i = 0; i < 8; ++i) {
    for (size_t k = 0; k < 4; ++k)
      m.state[4 * i + k] = static_cast<char>(ctx_->h[i] >> (24 - 8 * k));
  }
  return m;
}

std::string ResumableSha256::hex() {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256_Final(md, ctx_.get());
  return base::ToHex(std::string_view(reinterpret_cast<const char*>(md), sizeof md));
}

}  // namespace netwire
