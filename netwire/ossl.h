#pragma once
// OpenSSL objects owned as descriptors are: each freed when its owner goes, on
// every way out.

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <memory>

namespace netwire {

template <auto free>
struct OsslFree {
  template <class T>
  void operator()(T* p) const {
    free(p);
  }
};

using PKeyPtr = std::unique_ptr<EVP_PKEY, OsslFree<EVP_PKEY_free>>;
using PKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OsslFree<EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OsslFree<EVP_MD_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, OsslFree<BIO_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, OsslFree<EVP_CIPHER_CTX_free>>;

}  // namespace netwire
