#pragma once
// Preloaded builds: a build downloaded ahead of its unlock, kept locked until the
// launcher accepts a list whose signed stamp is at or past the unlock (the
// player's clock has no say), and then opened: an unsealed build by removing its
// record (nothing is read), a sealed one by turning the encrypted copy into the
// build in place, a block at a time, so that no second copy is ever on the disk.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "launcher/install/install.h"
#include "launcher/store/paths.h"
#include "netwire/update/manifest.h"

namespace launcher {

// What a preloaded build's record (versions/V/ambrevast.preload) holds: when it
// unlocks, and while the file is still the encrypted copy, that copy's digest.
struct PreloadRecord {
  std::string unlock;
  std::string sealed;
};

// Returns the record of the version at `paths`; nullopt when it is not preloaded.
std::optional<PreloadRecord> readPreload(const VersionPaths& paths);
// Writes the record durably; written before the build is published, so that a
// locked build is never seen installed without it.
base::Status writePreload(const VersionPaths& paths, const PreloadRecord& r);

// Returns the record that an install of `b`, offered by a list stamped
// `generated`, leaves beside it: for a build that is locked or sealed; nullopt
// for any other.
std::optional<PreloadRecord> preloadOf(const netwire::Build& b, std::string_view generated);

// Returns the stamp at which the preloaded version `v` unlocks, as the list `m`
// says (the record's when `m` is null or does not list it, or when `m` is past
// the unlock but gives no key to a sealed build); nullopt when `v` is not
// preloaded or `m` opens it.
std::optional<std::string> lockedUntil(const netwire::Manifest* m, std::string_view v);

// The earliest unlock among the preloaded versions `m` still keeps locked;
// nullopt when there is none.
std::optional<std::string> nextUnlock(const netwire::Manifest* m);

// Opens the preloaded version `v` once `m` unlocks it: an unsealed build loses
// its record, a sealed one is unsealed in place (unsealInPlace). Returns true
// when `v` was opened now, false when it is not preloaded or still locked.
// Reports on `p` (when given) while it unseals.
base::Result<bool> openPreloaded(const netwire::Manifest& m, std::string_view v,
                                 progress* p = nullptr);

// Turns the encrypted copy of the sealed build `b` at `paths` into the build in
// place, a block at a time: before a block is written, its encrypted bytes go to
// a journal beside it (through a temporary name), so that a run killed at any
// moment continues where it stopped and nothing is downloaded again. Then checks
// the whole file as an install does (digest, build id), records it intact, and
// drops the record's `sealed`. Refused while the version runs.
base::Status unsealInPlace(const VersionPaths& paths, const netwire::Build& b,
                           progress* p = nullptr);

// The text a locked version is refused with by -play.
std::string unlocksAt(std::string_view v, std::string_view stamp);

}  // namespace launcher
