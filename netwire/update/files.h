#pragma once
// The files of a release that launcher and publisher both name: the manifest,
// its signature beside it, and how large each may be.

#include <cstddef>
#include <string_view>

namespace netwire {

inline constexpr std::string_view kManifestFile = "manifest.json";
// The signature's address is the manifest's with this appended to its very end.
inline constexpr std::string_view kSignatureSuffix = ".sig";
// A manifest is read up to this size, a signature up to this one: a longer
// one is cut there and fails its signature.
inline constexpr size_t kManifestLimit = 4 * 1024 * 1024;
inline constexpr size_t kSignatureLimit = 4096;

}  // namespace netwire
