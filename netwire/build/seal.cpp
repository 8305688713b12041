/*
 * Turns build bytes with AES-256-CTR and works out which digest, id and block list a sealed build
 * is judged by at each stage. Parse and Fresh fill a SealKey's two strings to full length, which
 * Apply relies on when it hands their raw pointers to the cipher. DownloadForm describes the
 * encrypted copy; OpenedForm starts from that and puts in the plaintext's values once Unsealable
 * has found a key that parses.
 */
#include "netwire/build/seal.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

#include "base/hex.h"
#include "base/stamp.h"
#include "netwire/build/buildid.h"
#include "netwire/ossl.h"

namespace netwire {

namespace {

// The counter block `blocks` 16-byte blocks after `nonce`: a 128-bit big-endian
// addition, as the cipher itself counts.
std::string counterAt(const std::string& nonce, uint64_t blocks) {
  std::string c = nonce;
  unsigned carry = 0;
  for (int i = 15; i >= 0; --i) {
    // The block count reaches only the low eight bytes; the upper eight take nothing but the
    // carry. With a nonce ending in ff and `blocks` 1, byte 15 sums to 256, stores 00 and carries
    // 1 into byte 14.
    const unsigned add = i >= 8 ? static_cast<unsigned>((blocks >> (8 * (15 - i))) & 0xff) : 0;
    const unsigned sum = static_cast<unsigned char>(c[static_cast<size_t>(i)]) + add + carry;
    c[static_cast<size_t>(i)] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
  return c;
}

}  // namespace

base::Result<SealKey> SealKey::Parse(std::string_view keyHex, std::string_view nonceHex) {
  SealKey k;
  auto key = base::FromHex(keyHex);
  if (!key || key->size() != kSealKeyLen) return base::Fail("the seal key is not 64 hex digits");
  auto nonce = base::FromHex(nonceHex);
  if (!nonce || nonce->size() != kSealNonceLen)
    return base::Fail("the seal nonce is not 32 hex digits");
  k.key_ = std::move(*key);
  k.nonce_ = std::move(*nonce);
  return k;
}

base::Result<SealKey> SealKey::Fresh() {
  SealKey k;
  k.key_.resize(kSealKeyLen);
  k.nonce_.resize(kSealNonceLen);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(k.key_.data()), kSealKeyLen) != 1 ||
      RAND_bytes(reinterpret_cast<unsigned char*>(k.nonce_.data()), kSealNonceLen) != 1)
    return base::Fail("the system's random generator failed");
  return k;
}

std::string SealKey::keyHex() const { return base::ToHex(key_); }
std::string SealKey::nonceHex() const { return base::ToHex(nonce_); }

base::Status SealKey::Apply(char* data, size_t n, int64_t offset) const {
  if (offset < 0 || offset % 16 != 0) return base::Fail("a sealed range must start at 16 bytes");
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  // Offset 48 is block 3, so the counter starts at the nonce plus 3. An offset inside a block has
  // no counter value of its own, hence the refusal above.
  const std::string iv = counterAt(nonce_, static_cast<uint64_t>(offset) / 16);
  auto* u = reinterpret_cast<unsigned char*>(data);
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key_.data()),
                                 reinterpret_cast<const unsigned char*>(iv.data())) != 1)
    return base::Fail("the cipher could not start");
  // In steps the library's int can count.
  for (size_t done = 0; done < n;) {
    const int step = static_cast<int>(std::min<size_t>(n - done, 1 << 30));
    int out = 0;
    // The context carries the counter from one step to the next, and CTR gives out as many bytes
    // as it takes in, so any other count is a failure.
    if (EVP_EncryptUpdate(ctx.get(), u + done, &out, u + done, step) != 1 || out != step)
      return base::Fail("the cipher failed");
    done += static_cast<size_t>(step);
  }
  return {};
}

bool Locked(const Build& b, std::string_view generated) {
  if (b.Unlock.empty()) return false;
  auto unlock = base::Stamp::Parse(b.Unlock);
  auto at = base::Stamp::Parse(generated);
  // The null checks come first, so the stamps are compared only when both parsed; equal stamps
  // unlock.
  return !unlock || !at || *at < *unlock;
}

Build DownloadForm(const Build& b) {
  if (!b.Sealed) return b;
  Build d = b;
  const SealedCopy& c = *b.Sealed;
  d.SHA256 = c.SHA256;
  d.Build = c.SHA256.empty() ? "" : BuildIDOfDigest(c.SHA256);
  d.Size = c.Size;
  d.URL = c.URL;
  d.Blocks = c.Blocks;
  d.Patches.clear();
  return d;
}

bool Unsealable(const Build& b) {
  // Parsing the key here makes malformed hex count as not unsealable, so OpenedForm keeps to the
  // encrypted copy's values.
  return b.Sealed && !b.Sealed->Key.empty() && !b.Sealed->PlainSHA256.empty() &&
         SealKey::Parse(b.Sealed->Key, b.Sealed->Nonce).has_value();
}

Build OpenedForm(const Build& b) {
  Build d = DownloadForm(b);
  if (!Unsealable(b)) return d;
  // Size stays the encrypted copy's: CTR adds no padding, so turning the copy leaves its length as
  // it was.
  d.SHA256 = b.Sealed->PlainSHA256;
  d.Build = b.Sealed->PlainBuild;
  d.Blocks = b.Sealed->PlainBlocks;
  return d;
}

}  // namespace netwire
