#pragma once
// What the screen shows of the session's work: one immutable value, made whole
// by the session whenever something changes and read by the screen once per tick
// and frame without a lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "launcher/install/install.h"
#include "netwire/update/manifest.h"

namespace launcher {

// One line of the version list.
struct row {
  // The build the row stands for, shared with the manifest that offers it (no
  // copy); for an orphan, one of its own with only Version and Short set.
  std::shared_ptr<const netwire::Build> b;
  bool installed = false;  // the version's executable is on disk
  bool latest = false;     // b->Version is the manifest's Latest
  bool orphan = false;     // installed, but not offered by the current manifest
  // What INSTALL would download and how (a patch, the rest of a kept part, the
  // damaged blocks of a repair, the whole build); bytes -1: the build's size.
  Fetch fetch;
  // Installed, but its last check found it damaged: INSTALL repairs it.
  bool damaged = false;
  // The stamp of the build's unlock while the list shown keeps it locked: its
  // INSTALL preloads it, and once on disk it is preloaded, not playable.
  std::string unlocks;
};

// The last run of an installed version that failed, until the player dismisses
// it or the version runs again.
struct RunFailure {
  std::string text;     // how it ended: "1.2.0 ended after 3 s with signal SIGSEGV"
  std::string version;  // the version's folder name, whose game.log holds its output
  // The newest other installed version (a folder name), which PLAY offers
  // instead; "" when there is none.
  std::string other;
  bool operator==(const RunFailure&) const = default;
};

struct Snapshot {
  // Grows with every snapshot the session makes.
  uint64_t serial = 0;
  // The last manifest accepted (or the kept copy shown at start); null until one is.
  std::shared_ptr<const netwire::Manifest> man;
  // The version list: the manifest's builds for this system in order, then the
  // installed versions it does not offer, as the disk was last read.
  std::vector<row> rows;
  // A manifest check runs; why the last one failed (empty after a success).
  bool loading = false;
  std::string loadErr;
  // The one-line message for the player (results of actions, failures).
  std::string notice;
  // The progress of the install (or of PLAY's check of a changed build) that
  // runs, or that was paused and can be continued; null when none. Its atomics
  // are read as they change.
  std::shared_ptr<progress> prog;
  std::string busyVer;  // the version `prog` is about
  // Work on the disk runs (an install, PLAY's check or start, a removal): the
  // buttons that would start more wait for it.
  bool working = false;
  // A launcher build is offered (the banner shows): which, and whether the
  // self-update runs.
  bool selfHas = false, selfBusy = false;
  netwire::Build selfUpd;
  // A game was started: the launcher gets out of the way.
  bool gameStarted = false;
  // The failed last run of a version, found when the window opened; none once
  // dismissed.
  std::optional<RunFailure> failure;
  // The data folder was refused (another user's, or writable by others): the
  // notice says why, and nothing is read, written or started.
  bool dataRefused = false;
  // The data folder cannot be written ("the data folder FOLDER is read-only"
  // or "cannot be written"): the status line says so from the start, INSTALL is
  // refused with the same words; installed builds still start.
  std::string dataUnwritable;
  // The last check could not reach the update server and shows a mirror's
  // list: "the update server could not be reached; list from mirror HOST,
  // generated STAMP"; empty otherwise.
  std::string viaMirror;
  // The clock the work runs by: a wait shown on the bar counts down by it.
  const base::Clock* clock = &base::SystemClock();
};

}  // namespace launcher
