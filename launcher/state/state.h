#pragma once
// The launcher's small state file, launcher-state.json in the data directory: the
// stamp of the newest manifest accepted and the version last played. It is
// advisory: a missing or damaged file reads as empty, and failed saves are silent.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

struct launcherState {
  std::string LastManifest;  // "lastManifest"
  std::string LastPlayed;    // "lastPlayed"
  // The public key (hex) whose manifest set LastManifest; empty: the first key of
  // the launcher's list. Written only when not empty ("lastManifestKey").
  std::string ManifestKey{};
  // Public keys (hex) retired for good: a manifest signed by one is refused.
  // Written only when there are any ("retiredKeys").
  std::vector<std::string> Retired{};
};

// The largest state file that is read; any the launcher writes is far smaller.
inline constexpr size_t kStateLimit = 16 * 1024;

// Returns the remembered state; empty fields when the file is missing, unreadable,
// larger than kStateLimit or not a JSON object. A member of the wrong type is
// skipped.
launcherState loadState();

// Returns the state that the file content `b` holds: the members that are texts of
// a JSON object; empty fields for anything else.
launcherState decodeState(std::string_view b);

// Writes `s` through launcher-state.json.tmp and a rename. Never reports failure.
void saveState(launcherState s);

// Returns the file's exact content for `s`: two-space indentation, both texts
// always, the key of the floor and the retired keys only when there are any, no
// final line feed.
std::string encodeState(const launcherState& s);

// Runs load, `change`, and (when `change` returns true) save under one
// process-wide lock and a file lock (launcher-state.json.lock) that other
// launchers on the same data directory take too, so that two such sequences never
// interleave and neither loses the field the other wrote. A file that is there
// but cannot be read (an I/O error) is neither changed nor saved over.
void updateState(const std::function<bool(launcherState&)>& change);

}  // namespace launcher
