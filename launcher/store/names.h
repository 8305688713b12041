#pragma once
// The names of the files the launcher keeps, each spelled once: in its data
// folder, in a version's folder, and beside its own executable.

#include <string_view>

namespace launcher::names {

// The data folder, and the versions folder, state file, kept manifest, log,
// locks folder and the hosts that failed lately in it.
inline constexpr std::string_view kDataFolder = "AMBREVAST", kVersions = "versions",
                                  kState = "launcher-state.json", kKeptManifest = "manifest.kept",
                                  kLog = "launcher.log", kLocks = "locks",
                                  kFailedHosts = "places.failed";

// A version's folder: the game, and while it downloads its part, the part's
// record and a patch; the game's block list as last fetched, and the record of
// its last check (its stamp then and what was found).
inline constexpr std::string_view kGame = "ambrevast", kPart = "ambrevast.part",
                                  kPartRecord = "ambrevast.part.json", kPatch = "ambrevast.patch",
                                  kBlocks = "ambrevast.blocks", kChecked = "ambrevast.checked";

// A version's folder after PLAY: what the game wrote (the newer and the older
// file), how its last run went, and the lock held while it runs.
inline constexpr std::string_view kGameLog = "game.log", kGameLogOld = "game.log.1",
                                  kLastRun = "game.run.json", kRunning = "game.lock";

// A version's folder while its build is preloaded (downloaded ahead of its
// unlock; for a sealed build, still the encrypted copy): the record of when it
// unlocks; and while a sealed build is turned into the plaintext in place, the
// journal of the block being turned.
inline constexpr std::string_view kPreload = "ambrevast.preload", kUnseal = "ambrevast.unseal";

// Appended to a file's name: a lock beside it; beside the launcher also its
// download (".new") and its predecessor (".old"); a log's older file (".old"); a
// version's folder while a removal moves it aside (after a leading ".").
inline constexpr std::string_view kLockSuffix = ".lock", kNewSuffix = ".new", kOldSuffix = ".old",
                                  kRemovingSuffix = ".removing";

}  // namespace launcher::names
