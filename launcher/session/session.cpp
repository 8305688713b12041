#include "launcher/session/session.h"

#include "base/stamp.h"
#include "launcher/install/http.h"
#include "launcher/install/integrity.h"
#include "launcher/store/log.h"
#include "launcher/install/resume.h"
#include "launcher/store/store.h"
#include "launcher/selfupdate/selfupdate.h"
#include "launcher/state/state.h"

namespace launcher {

namespace {

// What the disk says, read without any lock: the installed versions and, for
// each build of `m`, whether it is installed and how much INSTALL would download
// (installed builds are hashed to find patch sources only with `mayHash`: never
// while the screen waits).
struct DiskView {
  std::vector<std::string> installed;
  std::vector<bool> offered;
  std::vector<int64_t> fetch;
  std::vector<bool> damaged;
};

DiskView readDisk(const std::string& url, const netwire::Manifest* m, bool mayHash) {
  DiskView v{installed(), {}, {}, {}};
  if (m) {
    const Sources from(url, m->Mirrors);
    for (const auto& b : m->OfferedFor(netwire::kThisOS)) {
      const VersionPaths paths = versionPaths(b.Version);
      const bool onDisk = isInstalled(b.Version);
      // What the last check found, while the file is unchanged: a damaged build's
      // INSTALL repairs it, fetching only its damaged blocks when they are known.
      const auto known = onDisk ? knownState(b, paths) : std::nullopt;
      const bool damaged = known && known->damaged;
      v.offered.push_back(onDisk);
      v.damaged.push_back(damaged);
      v.fetch.push_back(damaged && known->blocks > 0 && b.Blocks ? known->repairBytes
                                                                 : bytesToFetch(from, b, mayHash));
    }
  }
  return v;
}

// Publishes what `disk` read, for the manifest `s.man` shows.
void publish(SharedState& s, DiskView disk) REQUIRES(s.mu) {
  s.installedNow = std::move(disk.installed);
  s.offeredInstalled = std::move(disk.offered);
  s.offeredFetch = std::move(disk.fetch);
  s.offeredDamaged = std::move(disk.damaged);
}

}  // namespace

Session::Session(SharedState& shared, std::string url, SessionOptions opts)
    : s_(shared), url_(std::move(url)), opts_(std::move(opts)) {}

Session::~Session() {
  check_.stop();
  install_.stop();
  selfUpdate_.stop();
}

base::Status Session::open() {
  if (auto st = secureDataDir(); !st) return st;
  // What a removal cut short left aside (no list shows it) goes now.
  sweepRemovals();
  // The list the launcher verified on its last run shows before the server
  // answers, and stays if it does not.
  auto kept = keptManifest(url_, opts_.fetch);
  std::shared_ptr<const netwire::Manifest> shown;
  if (kept) {
    shown = std::make_shared<const netwire::Manifest>(std::move(kept->manifest));
    platform::MutexLock lock(s_.mu);
    s_.manKey = kept->key;
  }
  publishDisk(false, &shown);
  refresh();
  return {};
}

void Session::publishDisk(bool mayHash, const std::shared_ptr<const netwire::Manifest>* accepted) {
  while (true) {
    std::shared_ptr<const netwire::Manifest> m;
    if (accepted) {
      m = *accepted;
    } else {
      platform::MutexLock lock(s_.mu);
      m = s_.man;
    }
    DiskView disk = readDisk(url_, m.get(), mayHash);
    platform::MutexLock lock(s_.mu);
    if (accepted) {
      s_.man = m;
    } else if (s_.man != m) {
      continue;  // a check published another manifest meanwhile: read again for it
    }
    publish(s_, std::move(disk));
    return;
  }
}

void Session::rereadDisk() { publishDisk(false, nullptr); }

void Session::refresh() {
  {
    platform::MutexLock lock(s_.mu);
    if (s_.loading) return;
    s_.loading = true;
    s_.loadErr.clear();
  }
  check_.start([this](const std::atomic<bool>& stop) { check(stop); });
}

void Session::check(const std::atomic<bool>& stop) {
  FetchOptions fo = opts_.fetch;
  fo.cancel = &stop;
  auto got = fetchManifest(url_, fo);
  if (got) {
    logLine("checked " + shownURL(url_) + ": generated " + got->manifest.Generated +
            (got->manifest.Expires.empty() ? "" : ", expires " + got->manifest.Expires));
    if (got->expired) logLine("the update list expired on " + got->manifest.Expires + "; nothing is installed from it");
  } else {
    logLine("check of " + shownURL(url_) + " failed: " + got.error().error.text());
  }
  // Hashing our own file and reading the disk happen before the lock is taken:
  // the window loop waits for mu every tick.
  std::shared_ptr<const netwire::Manifest> accepted, shown;
  std::string key;
  if (got) {
    accepted = std::make_shared<const netwire::Manifest>(std::move(got->manifest));
    key = got->key;
    // Kept downloads of builds no longer offered would only take up space.
    std::string busy;
    {
      platform::MutexLock lock(s_.mu);
      busy = s_.busyVer;
    }
    sweepParts(*accepted, busy);
    shown = accepted;
  } else {
    // Only checks change the manifest, and one runs at a time: the one read here
    // is still shown when the disk view is published with it.
    platform::MutexLock lock(s_.mu);
    shown = s_.man;
    key = s_.manKey;
  }
  // A list refused for its key may be what a launcher that trusts other keys
  // reads: the launcher the list already verified offers is still offered, so a
  // player who missed it before a key rotation is not stranded.
  std::pair<netwire::Build, bool> offer;
  if (got || got.error().byKey()) offer = selfNeedsUpdate(shown.get(), opts_.selfBuildID);
  DiskView disk = readDisk(url_, shown.get(), true);
  platform::MutexLock lock(s_.mu);
  s_.loading = false;
  if (!got) {
    s_.loadErr = got.error().error.text();
  } else {
    s_.man = std::move(accepted);
    s_.manKey = key;
  }
  if (offer.second) {
    s_.selfUpd = std::move(offer.first);
    s_.selfKey = key;
    s_.selfHas = true;
  }
  publish(s_, std::move(disk));
}

base::Status Session::refuseExpired(const netwire::Manifest* m, const std::string& what) const {
  const std::string expired = expiredOn(m);
  if (expired.empty()) return {};
  const std::string why = "the update list expired on " + expired + "; nothing is installed from it";
  logLine("refused to " + what + ": " + why);
  return base::Fail(why);
}

void Session::showTask(const std::shared_ptr<progress>& p, const std::string& version) {
  platform::MutexLock lock(s_.mu);
  s_.prog = p;
  s_.installEnded = false;
  s_.busyVer = version;
  s_.notice.clear();
}

base::Status Session::startInstall(netwire::Build b) {
  std::shared_ptr<const netwire::Manifest> m;
  {
    platform::MutexLock lock(s_.mu);
    m = s_.man;
  }
  if (auto st = refuseExpired(m.get(), "install " + b.Version); !st) return st;
  auto p = std::make_shared<progress>();
  showTask(p, b.Version);
  // From the places of the list it is offered by.
  Sources from = m ? Sources(url_, m->Mirrors) : Sources(url_);
  // A pause is the one stop rule: the install watches its progress record's flag.
  install_.start([this, p, from = std::move(from),
                  b = std::move(b)](const std::atomic<bool>&) { installTask(from, b, p); },
                 Task::Flag(p, &p->stopAsked));
  return {};
}

void Session::installTask(const Sources& from, netwire::Build b,
                          const std::shared_ptr<progress>& p) {
  install(from, std::move(b), *p, opts_.download);
  // What is installed now (or what a pause kept) changes the rows and sizes.
  rereadDisk();
  platform::MutexLock lock(s_.mu);
  if (s_.prog == p) s_.installEnded = true;
}

base::Status Session::startSelfUpdate() {
  std::shared_ptr<const netwire::Manifest> m;
  netwire::Build b;
  std::string key;
  {
    platform::MutexLock lock(s_.mu);
    if (!s_.selfHas || s_.selfBusy) return {};
    m = s_.man;
    b = s_.selfUpd;
    key = s_.selfKey;
  }
  if (auto st = refuseExpired(m.get(), "update the launcher"); !st) return st;
  {
    platform::MutexLock lock(s_.mu);
    s_.selfBusy = true;
    s_.notice = "updating the launcher...";
  }
  Sources from = m ? Sources(url_, m->Mirrors) : Sources(url_);
  selfUpdate_.start([this, from = std::move(from), b = std::move(b), key = std::move(key)](
                        const std::atomic<bool>& stop) { selfUpdateTask(from, b, key, stop); });
  return {};
}

void Session::selfUpdateTask(const Sources& from, netwire::Build b, std::string key,
                             const std::atomic<bool>& stop) {
  // A launcher that the package manager installed is updated there; say so before
  // downloading anything.
  if (auto st = opts_.selfReplaceable ? opts_.selfReplaceable() : selfReplaceable(); !st) {
    platform::MutexLock lock(s_.mu);
    s_.selfBusy = false;
    s_.notice = st.error().text();
    return;
  }
  auto st = opts_.updateSelf ? opts_.updateSelf(url_, b, key)
                             : updateSelf(from, b, key, opts_.download, &stop);
  const std::string failed = "launcher update failed: " + (st ? std::string("the update returned") : st.error().text());
  logLine(failed);
  platform::MutexLock lock(s_.mu);
  s_.selfBusy = false;
  s_.notice = failed;
}

base::Status Session::startGame(const std::string& version) {
  updateState([&](launcherState& st) {
    st.LastPlayed = version;
    return true;
  });
  auto started = launch(version);
  if (!started) logLine("starting " + version + " failed: " + started.error().text());
  return started;
}

base::Result<bool> Session::play(const std::string& version) {
  std::shared_ptr<const netwire::Manifest> m;
  {
    platform::MutexLock lock(s_.mu);
    m = s_.man;
  }
  switch (playGate(version)) {
    case PlayGate::damaged:
      return base::Fail(damagedInWindow(version));
    case PlayGate::check:
      // Only a build the list names can be judged, and that takes reading it:
      // not on the window's thread.
      if (judgedBy(m.get(), version) && isInstalled(version)) {
        auto p = std::make_shared<progress>();
        showTask(p, version);
        install_.start([this, p, version, m](const std::atomic<bool>&) { playTask(version, m, p); },
                       Task::Flag(p, &p->stopAsked));
        return false;
      }
      break;
    case PlayGate::start:
      break;
  }
  auto started = startGame(version);
  if (!started) return std::unexpected(started.error());
  return true;
}

void Session::playTask(const std::string& version, std::shared_ptr<const netwire::Manifest> m,
                       const std::shared_ptr<progress>& p) {
  p->setStage("verifying");
  auto damaged = damagedBeforePlay(
      url_, version, [&] { return m; }, true, &p->stopAsked,
      [&](int64_t hashed, int64_t total) {
        p->total.store(total);
        p->done.store(hashed);
      });
  bool started = false;
  if (!damaged) {
    p->setStage("paused");  // stopped: PLAY checks it again
    p->paused.store(true);
  } else if (*damaged) {
    p->setErr(base::Error(damagedInWindow(version)));
    rereadDisk();  // its row now offers the repair
  } else if (auto st = startGame(version); !st) {
    p->setErr(st.error());
  } else {
    p->setStage("done");
    p->ok.store(true);
    started = true;
  }
  platform::MutexLock lock(s_.mu);
  s_.gameStarted = s_.gameStarted || started;
  if (s_.prog == p) s_.installEnded = true;
}

base::Status Session::remove(const std::string& version) {
  auto removed = uninstall(version);
  if (removed) rereadDisk();
  return removed;
}

std::string Session::expiredOn(const netwire::Manifest* m) const {
  return m && base::ExpiredAt(m->Expires, nowOf(opts_.fetch)) ? m->Expires : "";
}

}  // namespace launcher
