#pragma once
// Fetching the signed manifest with its rollback guard, the bounded GET under it,
// and resolving a build's URL against the manifest URL.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "launcher/install/accept.h"
#include "netwire/update/files.h"
#include "netwire/update/manifest.h"

namespace launcher {

inline constexpr size_t kManifestLimit = netwire::kManifestLimit;
inline constexpr size_t kSignatureLimit = netwire::kSignatureLimit;
inline constexpr std::chrono::milliseconds kGetTimeout = std::chrono::seconds(30);

// Returns the body of a GET for `url` with status 200, cut without error at `max`
// bytes. Any other status is "server said CODE REASON"; the time-out covers the
// whole exchange, reading the body included.
base::Result<std::string> get(const std::string& url, size_t max,
                                 std::chrono::milliseconds timeout = kGetTimeout);

struct FetchOptions {
  // The manifest verification keys (64 hex digits each, separated by commas, in
  // order of succession); the built-in ones by default.
  std::string_view key;
  std::chrono::milliseconds timeout = kGetTimeout;
  // The clock that expiry is judged by, in seconds since the epoch; the system's
  // by default.
  std::function<int64_t()> clock{};
  // When set and true, the exchange stops within a second and fails.
  const std::atomic<bool>* cancel = nullptr;
};

// The keys `opts` names, or the built-in ones.
std::string_view keysOf(const FetchOptions& opts);
// The time `opts` gives, or the system's.
int64_t nowOf(const FetchOptions& opts);

// Fetches the manifest at `url`, then its signature at `url` + ".sig", accepts
// them as acceptManifest does (keys, retired keys, schema, stamp, the rollback
// floor of the key that set it; the future is judged by the answer's Date) and
// records the acceptance in the state file. The accepted manifest is kept in the
// data directory with the server's validators, which the next fetch sends: a 304
// answer then stands for the kept copy (no body, no signature downloaded),
// accepted in the same way. A refusal that a cache's stale copy may explain (see
// Refused::mayBeStale), and a list that has expired, make it ask for both files
// once more at addresses no cache has seen (a query that changes with each such
// request, and "Cache-Control: no-cache") before the outcome stands. Failures to
// get an answer read "could not reach the update server: %w"; an answer other
// than the file reads "could not fetch the update manifest: %w".
std::expected<Accepted, Refused> fetchManifest(const std::string& url, FetchOptions opts = {});

// The last accepted manifest as it came, kept in the data directory: one line of
// JSON (the address without user name and password, the signature in hex, the
// server's validators), then the manifest's exact bytes.
struct KeptCopy {
  std::string url, raw, sig, etag, lastModified;
};

// Returns the kept copy that the file content `file` holds; nullopt when it is
// damaged.
std::optional<KeptCopy> decodeKept(std::string file);

// Returns rootDir()/manifest.kept, where the last accepted manifest is kept.
std::string keptManifestPath();

// Returns the kept manifest of `url` when it is still accepted with `opts`'s keys
// and is exactly the manifest whose acceptance the state file records last;
// otherwise removes the kept file and returns nullopt.
std::optional<Accepted> keptManifest(const std::string& url, const FetchOptions& opts = {});

// Returns `url` with a query parameter whose value is `token` added (before any
// fragment): an address that no cache has seen, which static servers answer as
// `url` itself.
std::string freshURL(std::string_view url, std::string_view token);

// Returns `u` when it begins with "http://" or "https://"; otherwise `u` (one
// leading "/" dropped) after everything of `manifestURL` up to its last "/", or
// `u` unchanged when `manifestURL` has no "/".
std::string resolveURL(std::string_view manifestURL, std::string_view u);

}  // namespace launcher
