#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "netwire/update/manifest.h"

namespace netwire {

// Checks the detached Ed25519 signature `sig` (64 bytes) over the exact bytes of
// `raw` with the public key `pubHex` (64 hex digits), and only then decodes `raw`
// and checks its schema. Errors, in the order checked: "bad public key", "the
// update manifest is not signed by this launcher's key", "manifest is signed but
// unreadable: %w", "manifest schema %d, launcher understands %d".
base::Result<Manifest> VerifyManifest(std::string_view raw, std::string_view sig,
                                      std::string_view pubHex);

// Decodes the bytes of a manifest whose signature has been checked, and checks
// its schema: "manifest is signed but unreadable: %w", "manifest schema %d,
// launcher understands %d".
base::Result<Manifest> DecodeSignedManifest(std::string_view raw);

// Returns the 32-byte public keys of `hexList`: one or more keys of 64 hex digits
// (either case), separated by commas, in order of succession. "bad public key"
// when any of them is not one.
base::Result<std::vector<std::string>> ParseKeyList(std::string_view hexList);

// Returns true iff `sig` is a valid plain Ed25519 signature of `msg` by the 32-byte
// public key `pub`.
bool VerifyEd25519(std::string_view msg, std::string_view sig, std::string_view pub);

}  // namespace netwire
