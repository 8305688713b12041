#pragma once
// Ed25519 keys for publishers: PKCS#8 PEM private keys and raw signatures.

#include <string>
#include <string_view>

#include "base/error.h"

namespace publish {

// Makes a new key pair and writes the private key to `path` as PEM with mode 0600;
// refuses to overwrite an existing file. Returns the public key as 64 hex digits.
base::Result<std::string> keygen(const std::string& path);

// Writes the key file for an existing raw Ed25519 private key (its 32-byte seed
// as 64 hex digits), as keygen writes one. Returns the public key.
base::Result<std::string> keyFromSeed(const std::string& path, std::string_view seedHex);

// Returns the public key (64 lowercase hex digits) of the private key file `path`.
base::Result<std::string> publicKeyOf(const std::string& path);

// Returns the bare 64-byte Ed25519 signature of `msg` by the private key file `path`.
base::Result<std::string> signWith(const std::string& path, std::string_view msg);

}  // namespace publish
