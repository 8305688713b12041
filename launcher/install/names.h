#pragma once
// The names of the files the launcher keeps, each spelled once: in its data
// folder, in a version's folder, and beside its own executable.

#include <string_view>

namespace launcher::names {

// The data folder and what lies in it.
inline constexpr std::string_view kDataFolder = "AMBREVAST";
inline constexpr std::string_view kVersions = "versions";
inline constexpr std::string_view kState = "launcher-state.json";
inline constexpr std::string_view kKeptManifest = "manifest.kept";
inline constexpr std::string_view kLog = "launcher.log";
inline constexpr std::string_view kLocks = "locks";

// A version's folder: the game, and while it downloads its part, the part's
// record and a patch.
inline constexpr std::string_view kGame = "ambrevast";
inline constexpr std::string_view kPart = "ambrevast.part";
inline constexpr std::string_view kPartRecord = "ambrevast.part.json";
inline constexpr std::string_view kPatch = "ambrevast.patch";

// Appended to a file's name: a lock beside it; beside the launcher also its
// download (".new") and its predecessor (".old"); a log's older file (".old").
inline constexpr std::string_view kLockSuffix = ".lock";
inline constexpr std::string_view kNewSuffix = ".new";
inline constexpr std::string_view kOldSuffix = ".old";

}  // namespace launcher::names
