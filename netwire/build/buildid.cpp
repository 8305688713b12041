/*
 * Derives a build's identifier from its contents: the file is streamed through SHA-256, and the
 * start of the hex digest, lower-cased, becomes the id.
 */
#include "netwire/build/buildid.h"

#include <openssl/crypto.h>

#include <mutex>

#include "base/text.h"
#include "netwire/build/sha256.h"
#include "platform/file.h"
#include "platform/path.h"

namespace netwire {

base::Result<std::string> SHA256Of(const std::string& path,
                                   const std::function<void(int64_t hashed)>& hashed) {
  Sha256 h;
  int64_t done = 0;
  auto st = platform::readChunks(path, 1 << 20, [&](const char* data, size_t n) {
    h.update(data, n);
    done += static_cast<int64_t>(n);
    // Reports the running total, not this chunk's size: two chunks of 1 MiB give 1048576, then
    // 2097152.
    if (hashed) hashed(done);
  });
  if (!st) return std::unexpected(st.error());
  return h.hex();
}

base::Result<std::string> SHA256OfOpen(const platform::Fd& fd, std::string_view path,
                                       const std::function<void(int64_t hashed)>& hashed) {
  Sha256 h;
  int64_t done = 0;
  auto st = platform::readChunks(fd, path, 1 << 20, [&](const char* data, size_t n) {
    h.update(data, n);
    done += static_cast<int64_t>(n);
    if (hashed) hashed(done);
  });
  if (!st) return std::unexpected(st.error());
  return h.hex();
}

std::string BuildIDOfDigest(std::string_view digest) {
  // A digest shorter than BuildIDLen is taken whole, since substr clamps the length.
  std::string id(digest.substr(0, BuildIDLen));
  for (char& c : id) c = base::LowerASCII(c);
  return id;
}

base::Result<std::string> BuildIDOf(const std::string& path) {
  auto sum = SHA256Of(path);
  if (!sum) return sum;
  return BuildIDOfDigest(*sum);
}

std::string SelfBuildID() {
  static std::once_flag once;
  static std::string id;
  // The first call hashes the whole executable while concurrent callers wait. A returned error
  // leaves the id empty for the process's lifetime, with no second try.
  std::call_once(once, [] {
    if (auto exe = platform::selfExePath()) {
      if (auto got = BuildIDOf(*exe)) id = *got;
    }
  });
  return id;
}

// OpenSSL cannot be initialised again after this, so call it once no thread needs it.
void ReleaseCrypto() { OPENSSL_cleanup(); }

}  // namespace netwire
