#pragma once

#include <string_view>

namespace launcher {

// The manifest verification keys built into this program: one or more Ed25519
// public keys of 64 hexadecimal digits, separated by commas, in order of
// succession. Each program links exactly one definition, made from a build-time
// setting.
std::string_view builtInManifestKey();

}  // namespace launcher
