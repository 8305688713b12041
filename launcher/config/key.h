#pragma once

#include <string_view>

namespace launcher {

// The manifest verification key built into this program: 64 hexadecimal digits of
// an Ed25519 public key. Each program links exactly one definition, made from a
// build-time setting.
std::string_view builtInManifestKey();

}  // namespace launcher
