#include "tools/publish/keys.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "launcher/install/fs.h"
#include "netwire/build/sha256.h"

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
  auto pem = launcher::readFile(path, 1 << 20);
  if (!pem) return std::unexpected(pem.error());
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!key) return fail(path + " holds no readable private key");
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    return fail(path + " is not an Ed25519 private key");
  }
  return key;
}

std::string rawPublic(EVP_PKEY* key) {
  unsigned char pub[32];
  size_t len = sizeof pub;
  EVP_PKEY_get_raw_public_key(key, pub, &len);
  return netwire::toHex(std::string_view(reinterpret_cast<char*>(pub), len));
}

}  // namespace

netwire::Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(netwire::sysError("open", tmp, errno));
  int e = launcher::writeAll(fd, data.data(), data.size());
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e != 0) {
    ::unlink(tmp.c_str());
    return std::unexpected(netwire::sysError("write", tmp, e));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(netwire::sysError("rename", path, e));
  }
  return {};
}

netwire::Result<std::string> keygen(const std::string& path) {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) {
    EVP_PKEY_CTX_free(ctx);
    return fail(opensslError("key generation failed"));
  }
  EVP_PKEY_CTX_free(ctx);
  // O_EXCL: an existing key is never overwritten, not even by a race.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    int e = errno;
    EVP_PKEY_free(key);
    if (e == EEXIST) return fail(path + " already exists; not overwriting a key");
    return std::unexpected(netwire::sysError("open", path, e));
  }
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  int e = launcher::writeAll(fd, data, static_cast<size_t>(len));
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && e == 0) e = errno;
  BIO_free(bio);
  std::string pub = rawPublic(key);
  EVP_PKEY_free(key);
  if (e != 0) {
    ::unlink(path.c_str());
    return std::unexpected(netwire::sysError("write", path, e));
  }
  return pub;
}

netwire::Result<std::string> publicKeyOf(const std::string& path) {
  auto key = loadKey(path);
  if (!key) return std::unexpected(key.error());
  std::string pub = rawPublic(*key);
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
