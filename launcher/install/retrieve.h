#pragma once
// Fetching the signed manifest with its rollback guard, the bounded GET under it,
// and resolving a build's URL against the manifest URL.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "netwire/error.h"
#include "netwire/update/manifest.h"

namespace launcher {

inline constexpr size_t kManifestLimit = 4 * 1024 * 1024;
inline constexpr size_t kSignatureLimit = 4096;
inline constexpr std::chrono::milliseconds kGetTimeout = std::chrono::seconds(30);

// Returns the body of a GET for `url` with status 200, cut without error at `max`
// bytes. Any other status is "server said CODE REASON"; the time-out covers the
// whole exchange, reading the body included.
netwire::Result<std::string> get(const std::string& url, size_t max,
                                 std::chrono::milliseconds timeout = kGetTimeout);

struct FetchOptions {
  // The manifest verification key (64 hex digits); the built-in one by default.
  std::string_view key;
  std::chrono::milliseconds timeout = kGetTimeout;
};

// Fetches the manifest at `url`, then its signature at `url` + ".sig", verifies
// them, refuses a manifest whose stamp sorts before the newest one accepted, and
// remembers a newer stamp in the state file. The accepted manifest is kept in the
// data directory with the server's validators, which the next fetch sends: a 304
// answer then stands for the kept copy (no body, no signature downloaded), checked
// in the same way.
netwire::Result<netwire::Manifest> fetchManifest(const std::string& url, FetchOptions opts = {});

// Returns rootDir()/manifest.kept, where the last accepted manifest is kept.
std::string keptManifestPath();

// Returns the kept manifest of `url` when it still verifies with `key` (empty: the
// built-in one) and its stamp is exactly the newest one accepted; otherwise
// removes the kept file and returns nullopt.
std::optional<netwire::Manifest> keptManifest(const std::string& url, std::string_view key = {});

// Returns `u` when it begins with "http://" or "https://"; otherwise `u` (one
// leading "/" dropped) after everything of `manifestURL` up to its last "/", or
// `u` unchanged when `manifestURL` has no "/".
std::string resolveURL(std::string_view manifestURL, std::string_view u);

}  // namespace launcher
