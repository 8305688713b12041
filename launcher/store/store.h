#pragma once
// The version store: one directory per game version under the per-user data
// directory. Every answer is computed afresh from the environment and the disk.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "launcher/store/paths.h"
#include "platform/file.h"

namespace launcher {

// Returns the data directory: $LOCALAPPDATA, else $APPDATA, else the home
// directory ($HOME, else the user database's) joined with ".local/share", each
// joined with "AMBREVAST"; "" when there is no home directory at all (never a
// path relative to wherever the launcher was started).
std::string rootDir();

// The mode of every directory the launcher makes in its data directory: other
// users have no business there.
inline constexpr unsigned kPrivateDir = 0700;

// Checks the data directory before anything is read from or written to it: an
// error when there is no home directory, or when it or its versions directory
// belongs to another user or may be written by others (their programs would be
// run or their links followed). Makes a missing data directory (mode 0700) and
// takes group and other access away from one of this user's.
base::Status secureDataDir();

// Whether the data folder (and its versions folder, when there is one) can be
// written: nothing when it can, else "the data folder FOLDER is read-only"
// (a file system mounted read-only, Code::readOnly) or "the data folder FOLDER
// cannot be written". Installed builds still start from one that cannot.
base::Status dataWritable();
// Returns rootDir()/versions.
std::string versionsDir();
// Returns versionsDir()/safeVersion(v).
std::string versionDir(std::string_view v);
// Returns versionDir(v)/ambrevast, the game executable.
std::string exePath(std::string_view v);
// Returns rootDir()/launcher-state.json.
std::string statePath();

// Returns the reduced form of `v` that names its directory: of its first 24 bytes
// only ASCII letters, digits, "." and "-" are kept, leading and trailing "." and
// "-" are stripped, and "unknown" stands for nothing left.
std::string safeVersion(std::string_view v);

// Returns the names of the installed versions' directories, newest first; empty
// when there are none or the versions directory cannot be read.
std::vector<std::string> installed();

// Returns true iff exePath(v) exists.
bool isInstalled(std::string_view v);

// Returns 1 when `a` is newer, -1 when `b` is, 0 when they compare equal; compares
// the first four dot-separated fields as signed 64-bit integers.
int cmpVersion(std::string_view a, std::string_view b);

// Takes the lock that an install or a removal of the version at `p` holds against
// every other launcher on this data directory (p.lock), without waiting: nullopt
// when another holds it. Released when the descriptor closes.
base::Result<std::optional<platform::Fd>> lockVersion(const VersionPaths& p);
// The same for version `v`.
base::Result<std::optional<platform::Fd>> lockVersion(std::string_view v);

// The error for a version whose lock another launcher holds.
base::Error versionBusy(std::string_view v);

// Removes an installed version's directory with everything in it, moving it
// aside in one rename first, so that it is never seen half-removed. A version
// that is not installed is left alone and is no error; one that another launcher
// is installing or removing is left alone with versionBusy's error, one whose
// game runs with "version V is running".
base::Status uninstall(std::string_view v);

// Removes what removals that never ended (the launcher closed half-way) left
// aside in the versions directory.
void sweepRemovals();

// Starts the installed game of version `v` in its own directory, with no arguments,
// the launcher's environment and standard input on /dev/null; does not wait.
// `waiter` is the launcher's own executable: started with kWaitMode, it starts the
// game, keeps its output in game.log and how it ended in game.run.json, and holds
// the version's running lock meanwhile (launcher/main/wait.h); this returns once
// the game has started, or with the reason it could not be. Without a waiter the
// game is started directly, its output going to /dev/null.
base::Status launch(std::string_view v, const std::string& waiter = "");

// The argument (the first, followed only by the version) that makes the
// launcher's executable a game's waiting process. Never a flag: the flag parser
// never sees it.
inline constexpr std::string_view kWaitMode = "--ambrevast-wait-for-game-1";

// What the waiting process tells the launcher that started it, on
// platform::kPassedFd: that the game started, or why not. Never fails visibly.
void reportStart(const base::Status& started);

// The running lock of a version (game.lock in its folder), which says whether its
// game runs. The game's waiting process holds it shared for as long as the game
// runs (the same version may run twice); whatever must not happen under a running
// game (a removal, a repair, a scheduled download) holds it exclusively, which
// also keeps a game from starting meanwhile.
//
// Takes the running lock of the version at `p` shared, for a game about to start:
// waits while a removal or a repair holds it exclusively.
base::Result<platform::Fd> holdRunning(const VersionPaths& p);

// Holds the running lock of the version at `p` exclusively, without waiting:
// nullopt while its game runs (then refuse with versionRunning's error). No game
// of the version starts until the returned descriptor is closed.
base::Result<std::optional<platform::Fd>> holdNotRunning(const VersionPaths& p);

// Returns true iff a game of version `v` is running (its waiting process holds
// the running lock), or something holds it exclusively at this moment.
bool isVersionRunning(std::string_view v);

// The error of an action refused because the game of version `v` runs: "version
// V is running".
base::Error versionRunning(std::string_view v);

}  // namespace launcher
