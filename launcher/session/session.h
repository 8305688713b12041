#pragma once
// The session beside the screen: it owns the background work (the manifest
// check, an install, the launcher's self-update) as tasks that are joined and can
// be stopped, does the disk work of the screen's actions (reading which versions
// are installed, recording the version played, removing a version), and
// publishes what the screen shows into the shared state under its mutex. The
// screen draws and reads input, and asks the session for everything else.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "launcher/install/install.h"
#include "launcher/install/retrieve.h"
#include "launcher/session/task.h"
#include "netwire/update/manifest.h"
#include "platform/mutex.h"

namespace launcher {

// What the background work and the screen share: every field is guarded by `mu`.
struct SharedState {
  platform::Mutex mu;
  // The last manifest accepted; null until a check succeeds. Set by the check.
  std::shared_ptr<const netwire::Manifest> man GUARDED_BY(mu);
  // The key (hex) that signed `man`.
  std::string manKey GUARDED_BY(mu);
  // Why the last check failed; empty while one runs or after a success.
  std::string loadErr GUARDED_BY(mu);
  // A manifest check runs; keeps the check single.
  bool loading GUARDED_BY(mu) = false;
  // The running install's progress; dropped once the loop has seen its end, kept
  // (its bar marked as paused) after a pause until the next install.
  std::shared_ptr<progress> prog GUARDED_BY(mu);
  // The install task has ended and read the disk again (after a pause too).
  bool installEnded GUARDED_BY(mu) = false;
  // The version being installed (or paused); empty when none. A running install
  // keeps installs single.
  std::string busyVer GUARDED_BY(mu);
  // The one-line message for the player (results of actions, failures).
  std::string notice GUARDED_BY(mu);
  // The installed versions as the last check (or action) read them, newest first.
  std::vector<std::string> installedNow GUARDED_BY(mu);
  // For each build of `man`, in order: its executable was on disk at that reading.
  std::vector<bool> offeredInstalled GUARDED_BY(mu);
  // For each build of `man`, in order: what INSTALL would download at that reading.
  std::vector<int64_t> offeredFetch GUARDED_BY(mu);
  // For each build of `man`, in order: its last check found it damaged and it has
  // not changed since (INSTALL repairs it).
  std::vector<bool> offeredDamaged GUARDED_BY(mu);
  // PLAY's check of a changed build passed and the game runs: the launcher gets
  // out of the way.
  bool gameStarted GUARDED_BY(mu) = false;
  // The launcher build on offer when selfHas is set, and the key (hex) that
  // signed the list offering it: the new launcher must trust that key.
  netwire::Build selfUpd GUARDED_BY(mu);
  std::string selfKey GUARDED_BY(mu);
  // A different launcher build is offered: the banner shows.
  bool selfHas GUARDED_BY(mu) = false;
  // The self-update runs; the banner ignores clicks.
  bool selfBusy GUARDED_BY(mu) = false;
};

// What the session calls out to; the defaults are the real operations, tests put
// in their own.
struct SessionOptions {
  FetchOptions fetch;
  // How installs, repairs and the self-update download: stalls, retries, the
  // player's speed cap.
  InstallOptions download;
  // Stand-ins for the self-update (given the manifest URL, the build and the key
  // of the list offering it), the check before it (its error is shown as it is)
  // and the running launcher's build id; empty: the real ones.
  std::function<base::Status(const std::string&, const netwire::Build&, const std::string&)> updateSelf;
  std::function<base::Status()> selfReplaceable;
  std::function<std::string()> selfBuildID;
};

class Session {
 public:
  Session(SharedState& shared, std::string url, SessionOptions opts);
  // Stops every task and waits for it: a download ends within a second. (A
  // process that ends at once never gets here.)
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Checks the data folder, shows the kept copy of the last accepted manifest
  // with the disk as it is, and starts the first check. The error of a refused
  // data folder; nothing else is done then.
  base::Status open();
  // Starts a manifest check unless one runs.
  void refresh();
  // Starts installing `b` (or repairing it, when it is installed and damaged)
  // and clears the notice; refuses (and logs) an install from a list that has
  // expired: "the update list expired on STAMP; nothing is installed from it".
  base::Status startInstall(netwire::Build b);
  // Starts replacing the launcher by the banner's offer; refused (and logged) as
  // an install is when the list has expired.
  base::Status startSelfUpdate();
  // Starts `version` unless it is damaged: true when the game runs now. A build
  // unchanged since its last check starts at once (nothing is read); a changed
  // one is checked first on the install's task, which shows as a progress bar
  // (stage "verifying", a pause stops it) and then starts the game (setting
  // gameStarted) or ends with the error that it is damaged: false then. Records
  // `version` as last played just before the game starts.
  base::Result<bool> play(const std::string& version);
  // Removes an installed version and reads the disk again.
  base::Status remove(const std::string& version);
  // Reads the installed versions (and what each offered build would cost)
  // without holding mu, then publishes them under it.
  void rereadDisk();
  // The `expires` of `m` when the clock is past it, "" otherwise (and for none).
  std::string expiredOn(const netwire::Manifest* m) const;

 private:
  void check(const std::atomic<bool>& stop);
  void installTask(const Sources& from, netwire::Build b, const std::shared_ptr<progress>& p);
  void playTask(const std::string& version, std::shared_ptr<const netwire::Manifest> m,
                const std::shared_ptr<progress>& p);
  // Records `version` as last played and starts it.
  base::Status startGame(const std::string& version);
  // Makes `p` the shown progress of a task about `version`; clears the notice.
  void showTask(const std::shared_ptr<progress>& p, const std::string& version);
  void selfUpdateTask(const Sources& from, netwire::Build b, std::string key,
                      const std::atomic<bool>& stop);
  // The refusal of `what` from the list `m` shows when it has expired.
  base::Status refuseExpired(const netwire::Manifest* m, const std::string& what) const;
  void publishDisk(bool mayHash, const std::shared_ptr<const netwire::Manifest>* accepted);

  SharedState& s_;
  const std::string url_;
  SessionOptions opts_;
  // Last: destroyed (stopped and joined) first, while everything they use lives.
  Task check_, install_, selfUpdate_;
};

}  // namespace launcher
