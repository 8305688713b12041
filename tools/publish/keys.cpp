/*
 * Makes, imports and uses Ed25519 private keys kept in PEM files. New and imported keys both go
 * through writeKey, which creates the file and returns the public key; reading a public key and
 * signing both go through loadKey, which reads the file afresh on each call. Failures come back as
 * error results, with OpenSSL's own reason where its calls failed.
 */
#include "tools/publish/keys.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>

#include "base/hex.h"
#include "netwire/ossl.h"
#include "platform/file.h"
#include "platform/path.h"

namespace publish {

using base::Error;
using base::Fail;

namespace {

// Takes the oldest entry off OpenSSL's error queue; with an empty queue the text ends in "unknown
// error".
std::string opensslError(std::string_view what) {
  unsigned long e = ERR_get_error();
  char buf[256] = "unknown error";
  if (e) ERR_error_string_n(e, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

base::Result<netwire::PKeyPtr> loadKey(const std::string& path) {
  auto pem = platform::readFile(path, 1 << 20);
  if (!pem) return std::unexpected(pem.error());
  // A signing key others can read is as good as theirs; said once a run.
  static bool warned = false;
  // Any permission bit for group or others triggers this: 0640 & 077 is 040, while 0600 gives 0.
  // It only warns, and the key is still loaded.
  if (auto o = platform::ownerOf(path, true); o && (o->mode & 077) && !warned) {
    warned = true;
    std::fprintf(stderr,
                 "ambrevast-publish: warning: %s can be read by other users; chmod 600 %s\n",
                 path.c_str(), path.c_str());
  }
  // The BIO reads pem's bytes in place, so pem must outlive it. The 1 MiB read limit keeps the
  // size within an int.
  netwire::BioPtr bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
  if (!bio) return Fail(opensslError("reading the key failed"));
  netwire::PKeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return Fail(path + " holds no readable private key");
  // PEM can hold other key types, and the callers count on Ed25519's 32-byte public keys and
  // 64-byte signatures.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
    return Fail(path + " is not an Ed25519 private key");
  return key;
}

base::Result<std::string> rawPublic(EVP_PKEY* key) {
  unsigned char pub[32];
  size_t len = sizeof pub;
  if (EVP_PKEY_get_raw_public_key(key, pub, &len) != 1 || len != sizeof pub) {
    return Fail(opensslError("reading the public key failed"));
  }
  return base::ToHex(std::string_view(reinterpret_cast<char*>(pub), len));
}

// Writes a new private key file with mode 0600 and makes it durable. O_EXCL: an
// existing key is never overwritten, not even by a race.
base::Status writeNewKeyFile(const std::string& path, std::string_view pem) {
  auto fd = platform::openFile(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!fd && fd.error().is(base::Error::Code::exists))
    return Fail(path + " already exists; not overwriting a key");
  if (!fd) return std::unexpected(fd.error());
  auto st = platform::writeAll(*fd, pem, path);
  if (st) st = platform::syncFile(*fd, path);
  // The file is closed even after a failed step, but the first error is the one kept.
  if (auto closed = fd->close(path); st && !closed) st = closed;
  // Syncing the directory makes the new name durable too, not just the contents.
  if (st) st = platform::syncDir(platform::dirName(path));
  // Reached only when this call created the file, since the open failures returned above; removing
  // it lets a retry pass O_EXCL.
  if (!st) (void)platform::removeFile(path);
  return st;
}

}  // namespace

namespace {

// Writes `key` to a new key file at `path`; returns its public key.
base::Result<std::string> writeKey(const std::string& path, const netwire::PKeyPtr& key) {
  netwire::BioPtr bio(BIO_new(BIO_s_mem()));
  char* data = nullptr;
  long len = 0;
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      (len = BIO_get_mem_data(bio.get(), &data)) <= 0) {
    return Fail(opensslError("key encoding failed"));
  }
  // data points into the BIO's own memory, so the text is copied out while the BIO lives.
  const std::string pem(data, static_cast<size_t>(len));
  // Derived before the file is written, so a failure here leaves no key file behind.
  auto pub = rawPublic(key.get());
  if (!pub) return std::unexpected(pub.error());
  if (auto st = writeNewKeyFile(path, pem); !st) return std::unexpected(st.error());
  return *pub;
}

}  // namespace

base::Result<std::string> keygen(const std::string& path) {
  netwire::PKeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* made = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &made) != 1) {
    return Fail(opensslError("key generation failed"));
  }
  // The PKeyPtr takes ownership of the raw pointer that keygen filled in.
  return writeKey(path, netwire::PKeyPtr(made));
}

base::Result<std::string> keyFromSeed(const std::string& path, std::string_view seedHex) {
  auto seed = base::FromHex(seedHex);
  if (!seed || seed->size() != 32)
    return Fail("the seed must be 64 hexadecimal digits (a raw Ed25519 private key)");
  netwire::PKeyPtr key(EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed->data()),
      seed->size()));
  // OpenSSL holds its own copy by now; wiping before the check clears the decoded seed on failure
  // as well.
  OPENSSL_cleanse(seed->data(), seed->size());
  if (!key) return Fail(opensslError("reading the seed failed"));
  return writeKey(path, key);
}

base::Result<std::string> publicKeyOf(const std::string& path) {
  auto key = loadKey(path);
  if (!key) return std::unexpected(key.error());
  return rawPublic(key->get());
}

base::Result<std::string> signWith(const std::string& path, std::string_view msg) {
  auto key = loadKey(path);
  if (!key) return std::unexpected(key.error());
  std::string sig(64, '\0');
  size_t len = sig.size();
  netwire::MdCtxPtr ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing, and the message must be signed in one
  // call. len goes in as the buffer's size and comes back as the signature's.
  const bool ok =
      ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key->get()) == 1 &&
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
  if (!ok || len != 64) return Fail(opensslError("signing failed"));
  return sig;
}

}  // namespace publish
