#pragma once
// The files of a release as the update server holds them: their names and the
// most a launcher reads of them, written once for the publisher that writes them
// and the launcher that fetches them.

#include <cstddef>
#include <string>
#include <string_view>

namespace netwire {

// The manifest's file name in the folder of a release.
inline constexpr std::string_view kManifestName = "manifest.json";

// The signature of a manifest lies at the manifest's file name or URL with this
// added.
inline constexpr std::string_view kSignatureSuffix = ".sig";

// Returns the file name, path or URL of the signature of the manifest that
// `manifest` names.
inline std::string SignatureOf(std::string_view manifest) {
  return std::string(manifest) + std::string(kSignatureSuffix);
}

// The block list of a build lies at the build's file name or URL path with this
// added.
inline constexpr std::string_view kBlockListSuffix = ".blocks";

// The most a launcher reads of a manifest (4 MiB): a longer one is cut there, and
// its signature then fails.
inline constexpr size_t kManifestLimit = 4 << 20;

// The most a launcher reads of a signature file: room for a bare 64-byte
// signature and for a wrong file to be told from it.
inline constexpr size_t kSignatureLimit = 4096;

}  // namespace netwire
