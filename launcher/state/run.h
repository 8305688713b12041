#pragma once
// The record of a version's last run, game.run.json in its folder: written by
// the game's waiting process when the game starts and again, durably, when it
// ends; read by the next window, which names a run that failed until the player
// dismisses it or the version runs again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "launcher/store/paths.h"

namespace launcher {

struct RunRecord {
  std::string version;   // "version": as the launcher was asked to play it
  std::string launcher;  // "launcher": the launcher build that started it
  std::string start;     // "start": a stamp (YYYY-MM-DDTHH:MM:SSZ)
  // "end": a stamp; empty while the game runs, and for good when its waiting
  // process was killed (the game's end is then unknown).
  std::string end;
  int64_t durationMs = 0;  // "durationMs"
  int64_t exitStatus = 0;  // "exitStatus": 0 to 255, when it exited
  std::string signal;      // "signal": the name of the signal that ended it
  bool dismissed = false;  // "dismissed": the player has seen its failure

  bool ended() const { return !end.empty(); }
  // Ended with a status other than 0, or by a signal.
  bool failed() const { return ended() && (exitStatus != 0 || !signal.empty()); }
  bool operator==(const RunRecord&) const = default;
};

// The largest run record that is read; any the launcher writes is far smaller.
inline constexpr size_t kRunRecordLimit = 16 * 1024;

// Returns how the run ended, as the notice and launcher.log say it: "1.2.0 ended
// after 3 s with signal SIGSEGV", "1.2.0 ended after 0 s with exit status 127"
// (whole seconds, rounded down).
std::string endText(const RunRecord& r);

// Writes `r` as game.run.json of the version at `p`, durably (through a
// temporary name, flushed): only the player may read it.
base::Status saveRun(const VersionPaths& p, const RunRecord& r);

// Returns the record of the last run of the version at `p`; nullopt when there is
// none, or it cannot be read or is no JSON object.
std::optional<RunRecord> loadRun(const VersionPaths& p);

// Returns the installed version (of the folder names `installed`) whose last run
// failed most recently and is not dismissed, with its record; nullopt for none.
std::optional<std::pair<std::string, RunRecord>> lastFailedRun(
    const std::vector<std::string>& installed);

// Marks the failed run that started at `start` of the version whose folder is
// `name` as dismissed, unless the version has run again since.
void dismissRun(std::string_view name, std::string_view start);

}  // namespace launcher
