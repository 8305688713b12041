#include "netwire/build/sha256.h"

#include <openssl/evp.h>

#include "base/hex.h"
#include "netwire/ossl.h"

namespace netwire {

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const {
  MdCtxPtr{ctx};  // freed by the one owner type as it goes
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  failed_ = !ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1;
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, size_t n) {
  if (n && !failed_ && EVP_DigestUpdate(ctx_.get(), data, n) != 1) failed_ = true;
}

base::Result<std::string> Sha256::raw() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (failed_ || EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1) return base::Fail("SHA-256 is not available");
  return std::string(reinterpret_cast<const char*>(md), len);
}

base::Result<std::string> Sha256::hex() {
  auto md = raw();
  if (!md) return md;
  return base::ToHex(*md);
}

}  // namespace netwire
