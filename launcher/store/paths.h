#pragma once
// Where one version's files lie in the data folder, made once: every path an
// install, a repair, a check, a start or a removal of that version touches.

#include <string>
#include <string_view>

namespace launcher {

struct VersionPaths {
  std::string name;  // the reduced name of the version, which names its folder
  std::string dir;   // versions/NAME
  std::string game;  // the executable; its existence is what "installed" means
  // While a download grows: the part, its record, and a patch.
  std::string part, partRecord, patch;
  // The block list as last fetched, and the record of the game's last check.
  std::string blocks, checked;
  // What the game wrote (game.log, and game.log.1 before it), the record of its
  // last run, and the lock its waiting process holds while it runs.
  std::string gameLog, gameLogOld, lastRun, running;

  // The record of a preloaded build, and the journal of its unseal.
  std::string preload, unseal;
  // The lock an install or a removal holds (outside the folder, which a removal
  // deletes), and where a removal moves the folder aside first.
  std::string lock, removing;
};

// Returns the paths of version `v` in the data folder `root`.
VersionPaths versionPaths(std::string_view root, std::string_view v);

// Returns the paths of version `v` in the data folder of this environment
// (rootDir() read once).
VersionPaths versionPaths(std::string_view v);

}  // namespace launcher
