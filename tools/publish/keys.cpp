#include "tools/publish/keys.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>

#include "netwire/hex.h"
#include "platform/file.h"
#include "platform/path.h"

namespace publish {

using netwire::Error;
using netwire::fail;

namespace {

std::string opensslError(std::string_view what) {
  unsigned long e = ERR_get_error();
  char buf[256] = "unknown error";
  if (e) ERR_error_string_n(e, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

netwire::Result<EVP_PKEY*> loadKey(const std::string& path) {
  auto pem = platform::readFile(path, 1 << 20);
  if (!pem) return std::unexpected(pem.error());
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  if (!bio) return fail(opensslError("reading the key failed"));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!key) return fail(path + " holds no readable private key");
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    return fail(path + " is not an Ed25519 private key");
  }
  return key;
}

netwire::Result<std::string> rawPublic(EVP_PKEY* key) {
  unsigned char pub[32];
  size_t len = sizeof pub;
  if (EVP_PKEY_get_raw_public_key(key, pub, &len) != 1 || len != sizeof pub) {
    return fail(opensslError("reading the public key failed"));
  }
  return netwire::toHex(std::string_view(reinterpret_cast<char*>(pub), len));
}

// Writes a new private key file with mode 0600 and makes it durable. O_EXCL: an
// existing key is never overwritten, not even by a race.
netwire::Status writeNewKeyFile(const std::string& path, std::string_view pem) {
  auto fd = platform::openFile(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!fd) {
    if (platform::pathExists(path)) return fail(path + " already exists; not overwriting a key");
    return std::unexpected(fd.error());
  }
  auto st = platform::writeAll(*fd, pem, path);
  if (st) st = platform::syncFile(*fd, path);
  if (auto closed = fd->close(path); st && !closed) st = closed;
  if (st) st = platform::syncDir(platform::dirName(path));
  if (!st) (void)platform::removeFile(path);
  return st;
}

}  // namespace

netwire::Result<std::string> keygen(const std::string& path) {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) {
    EVP_PKEY_CTX_free(ctx);
    return fail(opensslError("key generation failed"));
  }
  EVP_PKEY_CTX_free(ctx);
  BIO* bio = BIO_new(BIO_s_mem());
  char* data = nullptr;
  long len = 0;
  if (!bio || PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      (len = BIO_get_mem_data(bio, &data)) <= 0) {
    BIO_free(bio);
    EVP_PKEY_free(key);
    return fail(opensslError("key encoding failed"));
  }
  std::string pem(data, static_cast<size_t>(len));
  BIO_free(bio);
  auto pub = rawPublic(key);
  EVP_PKEY_free(key);
  if (!pub) return std::unexpected(pub.error());
  if (auto st = writeNewKeyFile(path, pem); !st) return std::unexpected(st.error());
  return *pub;
}

netwire::Result<std::string> publicKeyOf(const std::string& path) {
  auto key = loadKey(path);
  if (!key) return std::unexpected(key.error());
  auto pub = rawPublic(*key);
  EVP_PKEY_free(*key);
  return pub;
}

netwire::Result<std::string> signWith(const std::string& path, std::string_view msg) {
  auto key = loadKey(path);
  if (!key) return std::unexpected(key.error());
  std::string sig(64, '\0');
  size_t len = sig.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, *key) == 1 &&
            EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                           reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(*key);
  if (!ok || len != 64) return fail(opensslError("signing failed"));
  return sig;
}

}  // namespace publish
