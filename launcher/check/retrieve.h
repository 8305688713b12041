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
#include "launcher/check/kept.h"
#include "launcher/net/http.h"
#include "launcher/net/mirrors.h"
#include "launcher/net/settings.h"
#include "netwire/update/files.h"
#include "netwire/update/manifest.h"
#include "netwire/update/trust.h"

namespace launcher {

using netwire::Accepted;
using netwire::Refused;

// Fetches the manifest at `url`, then its signature at `url` + ".sig", accepts
// them as netwire::Trust does with the keys of `s` and the time of its clock (keys, retired keys,
// schema, stamp, the rollback floor of the key that set it; the future is judged by the player's
// clock) and records the acceptance in the state file. The accepted manifest is kept in the data
// directory with the server's validators, which the next fetch sends: a 304 answer then stands for
// the kept copy (no body, no signature downloaded), accepted in the same way. A refusal that a
// cache's stale copy may explain (see Refused::mayBeStale), and a list that has expired, make it
// ask for both files once more at addresses no cache has seen (a query that changes with each such
// request, and "Cache-Control: no-cache") before the outcome stands. When
// `url` cannot be reached at all, or answers 5xx, the manifest and its
// signature are asked of every mirror of the kept list at once (each pair from
// one mirror, judged in the same way); the valid list with the newest stamp is
// accepted and kept as the list of `url`, and `via`, when given, is set to
// "the update server could not be reached; list from mirror HOST, generated
// STAMP" (cleared otherwise); the outcome at `url` stands when none has a list
// to use. Failures to get an answer read
// "could not reach the update server: %w"; an answer other than the file reads
// "could not fetch the update manifest: %w". When `cancel` is set and becomes
// true, the exchange stops within a second and fails.
std::expected<Accepted, Refused> fetchManifest(const std::string& url, const Settings& s,
                                               const std::atomic<bool>* cancel = nullptr,
                                               std::string* via = nullptr);

// Returns the kept manifest of `url` when it is still accepted with the keys of
// `s` and is exactly the manifest whose acceptance the state file records last;
// otherwise removes the kept file and returns nullopt.
std::optional<Accepted> keptManifest(const std::string& url, const Settings& s);

// Returns `url` with a query parameter whose value is `token` added (before any
// fragment): an address that no cache has seen, which static servers answer as
// `url` itself.
std::string freshURL(std::string_view url, std::string_view token);

}  // namespace launcher
