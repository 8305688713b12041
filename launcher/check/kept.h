#pragma once
// The last accepted manifest as it came, kept in the data directory, so that the
// launcher shows it at once (offline too) and a 304 answer can stand for it: one
// line of JSON (the address without user name and password, the signature in
// hex, the server's validators), then the manifest's exact bytes.

#include <optional>
#include <string>

namespace launcher {

struct KeptCopy {
  std::string url, raw, sig, etag, lastModified;
};

// Returns rootDir()/manifest.kept, where the last accepted manifest is kept.
std::string keptManifestPath();

// Returns the kept copy that the file content `file` holds; nullopt when it is
// damaged.
std::optional<KeptCopy> decodeKept(std::string file);

// Returns the kept copy of the manifest at `url`; nullopt when there is none, it
// is damaged, or it is another address's.
std::optional<KeptCopy> readKept(const std::string& url);

// Keeps `k` in place of the copy kept before, durably and for the player alone;
// a failure costs only the next start's list shown at once.
void keep(const KeptCopy& k);

}  // namespace launcher
