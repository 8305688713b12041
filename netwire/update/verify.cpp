/*
 * Checks the signature over the raw manifest bytes before the decoder sees them. VerifyManifest
 * turns the hex key into bytes, passes them to VerifyEd25519 and goes on to DecodeSignedManifest,
 * which checks no signature itself and relies on its caller having done so.
 */
#include "netwire/update/verify.h"

#include <openssl/evp.h>

#include "base/hex.h"
#include "netwire/ossl.h"

namespace netwire {

bool VerifyEd25519(std::string_view msg, std::string_view sig, std::string_view pub) {
  if (sig.size() != 64 || pub.size() != 32) return false;
  PKeyPtr key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(pub.data()), pub.size()));
  if (!key) return false;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // Ed25519 does its own hashing, so the digest argument stays null and the message goes in with
  // one call. Only a result of 1 means valid; 0 and negative results both become false.
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
}

base::Result<Manifest> VerifyManifest(std::string_view raw, std::string_view sig,
                                      std::string_view pubHex) {
  auto pub = base::FromHex(pubHex);
  if (!pub || pub->size() != 32) return base::Fail("bad public key");
  if (!VerifyEd25519(raw, sig, *pub))
    return base::Fail("the update manifest is not signed by this launcher's key");
  return DecodeSignedManifest(raw);
}

base::Result<std::vector<std::string>> ParseKeyList(std::string_view hexList) {
  std::vector<std::string> keys;
  while (true) {
    const size_t comma = hexList.find(',');
    // Without a comma, substr takes the whole rest. An empty list or a trailing comma leaves an
    // empty piece, which fails the whole list.
    auto key = base::FromHex(hexList.substr(0, comma));
    if (!key || key->size() != 32) return base::Fail("bad public key");
    keys.push_back(std::move(*key));
    if (comma == std::string_view::npos) return keys;
    hexList.remove_prefix(comma + 1);
  }
}

base::Result<Manifest> DecodeSignedManifest(std::string_view raw) {
  auto m = DecodeManifest(raw);
  if (!m)
    return std::unexpected(base::Error::wrap("manifest is signed but unreadable: %w", m.error()));
  // Only an equal schema passes: older ones are refused like newer ones.
  if (m->Schema != ManifestSchema) {
    return base::Fail("manifest schema " + std::to_string(m->Schema) + ", launcher understands " +
                      std::to_string(ManifestSchema));
  }
  return m;
}

}  // namespace netwire
