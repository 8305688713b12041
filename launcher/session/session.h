#pragma once
// The session beside the screen: it owns the state the screen shows and all the
// work behind it, on tasks that are joined and can be stopped: the manifest
// check, an install (or a repair), PLAY's check and the start of a game, a
// removal, and the launcher's self-update. Whatever changes, it makes a new
// Snapshot, which the screen reads without a lock; the screen draws and reads
// input, and asks the session for everything else.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "launcher/check/retrieve.h"
#include "launcher/install/install.h"
#include "launcher/net/mirrors.h"
#include "launcher/session/snapshot.h"
#include "launcher/session/task.h"
#include "netwire/update/manifest.h"
#include "platform/mutex.h"

namespace launcher {

// What the session goes by and calls out to; the defaults are the real
// operations, tests put in their own.
struct SessionOptions {
  // How checks, installs, repairs and the self-update go: the keys, the clock,
  // stalls, retries, the player's speed cap.
  Settings settings;
  // Stand-ins for the self-update (given the manifest URL, the build and the key
  // of the list offering it), the check before it (its error is shown as it is)
  // and the running launcher's build id; empty: the real ones.
  std::function<base::Status(const std::string&, const netwire::Build&, const std::string&)>
      updateSelf;
  std::function<base::Status()> selfReplaceable;
  std::function<std::string()> selfBuildID;
  // The program games start through: the launcher's own executable, whose
  // waiting mode keeps the game's output and how it ended; "": games start
  // directly, their output going to /dev/null.
  std::string waiter;
};

class Session {
 public:
  Session(std::string url, SessionOptions opts);
  // Stops every task and waits for it: a download ends within a second. (A
  // process that ends at once never gets here.)
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Checks the data folder, shows the kept copy of the last accepted manifest
  // with the disk as it is, and starts the first check; with `wantUpdate` the
  // notice reads "a newer version is available". A refused data folder is the
  // notice, and nothing else is done then.
  void open(bool wantUpdate);

  // The state as it is now.
  std::shared_ptr<const Snapshot> snapshot() const;

  // The actions of the screen; each does nothing while it cannot act (work on the
  // disk runs, the data folder was refused), and says what it came to in the
  // notice of a later snapshot.
  //
  // Starts a manifest check unless one runs.
  void refresh();
  // Starts installing `b` (or repairing it, when it is installed and damaged);
  // clears the notice. Refused (and logged) from a list that has expired: "the
  // update list expired on STAMP; nothing is installed from it".
  void install(const netwire::Build& b);
  // Starts `version`, recording it as last played first, on a task: a build
  // unchanged since its last check starts without being read; a changed one is
  // checked first (a progress bar, stage "verifying", which a pause stops); a
  // damaged one never starts ("version V is damaged; INSTALL repairs it"). Once
  // the game runs, snapshots say gameStarted.
  void play(const std::string& version);
  // Removes an installed version on a task (moved aside in one rename first) and
  // reads the disk again: "removed V (your saves are untouched)".
  void remove(const std::string& version);
  // Pauses the running install: what arrived stays for the next install.
  void pause();
  // Starts replacing the launcher by the banner's offer; refused (and logged) as
  // an install is when the list has expired.
  void updateSelf();
  // Takes the failed run off the screen for good: it is not shown again.
  void dismissFailure();
  // Returns the last 64 KiB of what the game of `version` (a folder name) wrote,
  // across its two logs; "" when it wrote nothing.
  std::string gameOutput(const std::string& version) const;

  // Seconds since the epoch by the session's clock, which expiry is judged by.
  int64_t now() const;

  // Called every tick: once the clock reaches the unlock of a preloaded build
  // (plus a random delay within a minute, so that players do not all ask in the
  // same second), checks the list, which is what opens it.
  void poll();

 private:
  // Everything the snapshots are made of.
  struct State {
    std::shared_ptr<const netwire::Manifest> man;
    std::string manKey;  // the key (hex) that signed `man`
    std::string loadErr;
    bool loading = false;
    std::shared_ptr<progress> prog;
    std::string busyVer;
    bool working = false;
    std::string notice;
    // The installed versions as the disk was last read, newest first, and for
    // each build `man` offers: on disk, what INSTALL would download, damaged.
    std::vector<std::string> installedNow;
    std::vector<bool> offeredInstalled, offeredDamaged;
    std::vector<Fetch> offeredFetch;
    netwire::Build selfUpd;
    std::string selfKey;  // the key of the list that offered `selfUpd`
    bool selfHas = false, selfBusy = false;
    bool gameStarted = false;
    bool dataRefused = false;
    // The failed run shown, and when it started (which run a dismissal is for).
    std::optional<RunFailure> failure;
    std::string failureStart;
    std::string dataUnwritable;
    std::string viaMirror;
  };
  // What the disk says, read without the lock.
  struct DiskView {
    std::vector<std::string> installed;
    std::vector<bool> offered, damaged;
    std::vector<Fetch> fetch;
  };

  // Makes the snapshot of `s_` the one the screen reads.
  void publish() REQUIRES(mu_);
  DiskView readDisk(const netwire::Manifest* m, bool mayHash) const;
  void keepDisk(DiskView disk) REQUIRES(mu_);
  // Reads the disk for the manifest shown (or for `accepted`, which it then
  // shows) and publishes what it read.
  void publishDisk(bool mayHash, const std::shared_ptr<const netwire::Manifest>* accepted);
  void rereadDisk();
  // Opens the preloaded builds that `m` unlocks (unsealing sealed ones), and
  // plans the check at the next unlock it keeps locked.
  void openPreloads(const netwire::Manifest* m);
  // The refusal (logged) of `what` from the list `m` when it has expired.
  base::Status refuseExpired(const netwire::Manifest* m, const std::string& what) const;
  // Starts `work` on the disk task unless work on the disk runs or the data
  // folder was refused; `p` is its progress (none: work without a bar) and
  // `version` what it is about. Returns false when it did not start.
  bool startWork(const std::string& version, std::shared_ptr<progress> p,
                 std::function<void()> work);
  // Ends the work on the disk: `notice` is what it came to ("" keeps the one
  // there), its progress goes unless it was paused.
  void endWork(const std::shared_ptr<progress>& p, std::optional<std::string> notice,
               bool gameStarted = false);

  void check(const std::atomic<bool>& stop);
  void installTask(const Sources& from, const netwire::Build& b, const std::shared_ptr<progress>& p,
                   const std::shared_ptr<const netwire::Manifest>& m);
  void playTask(const std::string& version, const std::shared_ptr<const netwire::Manifest>& m,
                const std::shared_ptr<progress>& p);
  void selfUpdateTask(const Sources& from, const netwire::Build& b, const std::string& key,
                      const std::atomic<bool>& stop);
  // Records `version` as last played and starts it.
  base::Status startGame(const std::string& version);

  const std::string url_;
  const SessionOptions opts_;
  mutable platform::Mutex mu_;
  State s_ GUARDED_BY(mu_);
  // The serial and notice of the last snapshot published, read while the next is made.
  uint64_t serial_ GUARDED_BY(mu_) = 0;
  std::string shownNotice_ GUARDED_BY(mu_);
  // The window takes the snapshot under a lock of its own, never waiting for
  // work that holds mu_ (a log line written, a state change).
  mutable platform::Mutex snapMu_;
  std::shared_ptr<const Snapshot> published_ GUARDED_BY(snapMu_);
  // When poll() checks the list for a preloaded build's unlock (wall seconds by
  // the settings' clock); 0: no check planned.
  std::atomic<int64_t> unlockCheckAt_{0};
  // Last: destroyed (stopped and joined) first, while everything they use lives.
  // (`records_` writes a dismissal.)
  Task check_, work_, selfUpdate_, records_;
};

}  // namespace launcher
