#pragma once
// Sealed builds: AES-256-CTR over a build, under a key of its own, so that its
// encrypted copy can be published before its release and the key after. The
// stream starts at the nonce (one 128-bit counter block) and the counter grows
// by one every 16 bytes, so that any byte range of a multiple of 16 can be
// turned on its own: a launcher turns the downloaded copy into the build in
// place, a block at a time.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "netwire/update/manifest.h"

namespace netwire {

// The length of a seal key and of its nonce, in bytes.
inline constexpr size_t kSealKeyLen = 32, kSealNonceLen = 16;

// A key and nonce decoded once, from hex; a stream cipher applies the same
// operation to encrypt and to decrypt.
class SealKey {
 public:
  // Parses a key of 64 hex digits and a nonce of 32; an error names the one that
  // is not.
  static base::Result<SealKey> Parse(std::string_view keyHex, std::string_view nonceHex);
  // A fresh random key and nonce from the system's generator.
  static base::Result<SealKey> Fresh();

  std::string keyHex() const;
  std::string nonceHex() const;

  // Turns the `n` bytes at `data`, which lie at byte `offset` of the build (a
  // multiple of 16), in place: plaintext becomes the encrypted copy and back.
  base::Status Apply(char* data, size_t n, int64_t offset) const;

 private:
  std::string key_, nonce_;
};

// Returns true iff `b` is locked under a list stamped `generated`: it has an
// unlock, and `generated` is not a stamp at or past it (an unlock that is no
// stamp locks it for good). The player's clock has no say.
bool Locked(const Build& b, std::string_view generated);

// Returns the build as a launcher downloads it: for a sealed build its encrypted
// copy (digest, size, address, block list; the build id that of its digest; no
// patches); any other build as it is.
Build DownloadForm(const Build& b);

// Returns true iff `b` is sealed and its list gives the key and the plaintext's
// digest: the downloaded copy can be turned into the build.
bool Unsealable(const Build& b);

// Returns the build an installed copy is judged by once it was turned: for an
// unsealable build its plaintext's digest, build id and block list (with the
// encrypted copy's address and size); otherwise DownloadForm(b).
Build OpenedForm(const Build& b);

}  // namespace netwire
