#include "launcher/session/session.h"

#include <random>
#include <set>

#include "base/stamp.h"
#include "launcher/install/integrity.h"
#include "launcher/install/preload.h"
#include "launcher/install/resume.h"
#include "launcher/net/http.h"
#include "launcher/selfupdate/selfupdate.h"
#include "launcher/state/run.h"
#include "launcher/state/state.h"
#include "launcher/store/gamelog.h"
#include "launcher/store/log.h"
#include "launcher/store/store.h"
#include "netwire/build/seal.h"
#include "netwire/update/address.h"

namespace launcher {

Session::Session(std::string url, SessionOptions opts)
    : url_(std::move(url)), opts_(std::move(opts)) {
  platform::MutexLock lock(mu_);
  publish();
}

Session::~Session() {
  check_.stop();
  work_.stop();
  selfUpdate_.stop();
}

std::shared_ptr<const Snapshot> Session::snapshot() const {
  platform::MutexLock lock(snapMu_);
  return published_;
}

int64_t Session::now() const { return opts_.settings.clock->wallSeconds(); }

void Session::publish() {
  // The screen may have to cut a long notice: the log keeps each one whole (but
  // in a refused data folder, where nothing is written).
  if (!s_.notice.empty() && !s_.dataRefused && shownNotice_ != s_.notice)
    logLine("notice: " + s_.notice);
  shownNotice_ = s_.notice;
  auto snap = std::make_shared<Snapshot>();
  snap->serial = ++serial_;
  snap->clock = opts_.settings.clock;
  snap->man = s_.man;
  std::set<std::string, std::less<>> offered;
  if (s_.man) {
    // Another system's builds are never listed: only this system's, or the
    // top-level list of a manifest that has none for it. Each row shares its
    // build with the manifest: notes of any length are never copied.
    const auto& builds = s_.man->OfferedFor(netwire::kThisOS);
    for (size_t i = 0; i < builds.size(); ++i) {
      const netwire::Build& b = builds[i];
      offered.insert(b.Version);
      row r;
      r.b = std::shared_ptr<const netwire::Build>(s_.man, &b);
      r.installed = i < s_.offeredInstalled.size() && s_.offeredInstalled[i];
      r.latest = b.Version == s_.man->Latest;
      if (i < s_.offeredFetch.size()) r.fetch = s_.offeredFetch[i];
      r.damaged = i < s_.offeredDamaged.size() && s_.offeredDamaged[i];
      if (netwire::Locked(b, s_.man->Generated)) r.unlocks = b.Unlock;
      snap->rows.push_back(std::move(r));
    }
  }
  for (const auto& v : s_.installedNow) {
    if (offered.contains(v)) continue;
    auto orphan = std::make_shared<netwire::Build>();
    orphan->Version = v;
    orphan->Short = "installed, no longer offered by the server";
    row r;
    r.b = std::move(orphan);
    r.installed = true;
    r.orphan = true;
    snap->rows.push_back(std::move(r));
  }
  snap->loading = s_.loading;
  snap->loadErr = s_.loadErr;
  snap->notice = s_.notice;
  snap->prog = s_.prog;
  snap->busyVer = s_.busyVer;
  snap->working = s_.working;
  snap->selfHas = s_.selfHas;
  snap->selfBusy = s_.selfBusy;
  snap->selfUpd = s_.selfUpd;
  snap->gameStarted = s_.gameStarted;
  snap->dataRefused = s_.dataRefused;
  if (s_.failure) {
    snap->failure = s_.failure;
    // The newest version on disk now besides the one that failed.
    for (const auto& v : s_.installedNow) {
      if (v != s_.failure->version) {
        snap->failure->other = v;
        break;
      }
    }
  }
  snap->dataUnwritable = s_.dataUnwritable;
  snap->viaMirror = s_.viaMirror;
  platform::MutexLock lock(snapMu_);
  published_ = std::move(snap);
}

Session::DiskView Session::readDisk(const netwire::Manifest* m, bool mayHash) const {
  DiskView v{installed(), {}, {}, {}};
  if (m) {
    const Sources from(url_, m->Mirrors);
    for (const auto& offered : m->OfferedFor(netwire::kThisOS)) {
      // A sealed build is fetched as its encrypted copy, and judged as its file is.
      const netwire::Build b = netwire::DownloadForm(offered);
      const VersionPaths paths = versionPaths(b.Version);
      const bool onDisk = isInstalled(b.Version);
      // What the last check found, while the file is unchanged: a damaged build's
      // INSTALL repairs it, fetching only its damaged blocks when they are known
      // (else a patch or the whole build, a repair all the same).
      const auto known =
          onDisk ? knownState(judgedBy(m, b.Version).value_or(b), paths) : std::nullopt;
      const bool damaged = known && known->damaged;
      v.offered.push_back(onDisk);
      v.damaged.push_back(damaged);
      Fetch fetch = damaged && known->blocks > 0 && b.Blocks
                        ? Fetch{known->repairBytes, Fetch::Way::repair}
                        : bytesToFetch(from, b, mayHash);
      if (damaged) fetch.way = Fetch::Way::repair;
      v.fetch.push_back(fetch);
    }
  }
  return v;
}

void Session::keepDisk(DiskView disk) {
  s_.installedNow = std::move(disk.installed);
  s_.offeredInstalled = std::move(disk.offered);
  s_.offeredFetch = std::move(disk.fetch);
  s_.offeredDamaged = std::move(disk.damaged);
}

void Session::publishDisk(bool mayHash, const std::shared_ptr<const netwire::Manifest>* accepted) {
  while (true) {
    std::shared_ptr<const netwire::Manifest> m;
    if (accepted) {
      m = *accepted;
    } else {
      platform::MutexLock lock(mu_);
      m = s_.man;
    }
    DiskView disk = readDisk(m.get(), mayHash);
    platform::MutexLock lock(mu_);
    if (accepted) {
      s_.man = m;
    } else if (s_.man != m) {
      continue;  // a check published another manifest meanwhile: read again for it
    }
    keepDisk(std::move(disk));
    publish();
    return;
  }
}

void Session::rereadDisk() { publishDisk(false, nullptr); }

void Session::openPreloads(const netwire::Manifest* m) {
  if (!m) return;
  for (const auto& v : installed()) {
    auto opened = openPreloaded(*m, v);
    if (!opened) {
      logLine("could not unlock " + v + ": " + opened.error().text());
    } else if (*opened) {
      platform::MutexLock lock(mu_);
      s_.notice = v + " is unlocked";
    }
  }
  // One check at the next unlock by this machine's clock: the list it brings,
  // not the clock, decides. A clock that runs behind asks late (a refresh asks
  // at once), one that runs ahead asks early and opens nothing.
  // A clock already past it asked when the launcher started: no check again.
  unlockCheckAt_.store(0);
  if (auto next = nextUnlock(m)) {
    std::random_device rd;
    const auto at = base::Stamp::Parse(*next);
    const int64_t when = at ? at->seconds + std::uniform_int_distribution<int64_t>(0, 59)(rd) : 0;
    if (when > now()) unlockCheckAt_.store(when);
  }
}

void Session::poll() {
  int64_t at = unlockCheckAt_.load();
  if (at == 0 || now() < at) return;
  if (unlockCheckAt_.compare_exchange_strong(at, 0)) refresh();
}

void Session::open(bool wantUpdate) {
  if (auto st = secureDataDir(); !st) {
    platform::MutexLock lock(mu_);
    s_.dataRefused = true;
    s_.notice = st.error().text();
    publish();
    return;
  }
  // A folder that cannot be written is said before anyone asks for an install.
  if (auto st = dataWritable(); !st) {
    logLine(st.error().text());
    platform::MutexLock lock(mu_);
    s_.dataUnwritable = st.error().text();
  }
  // What a removal cut short left aside (no list shows it) goes now.
  sweepRemovals();
  // A game that failed the last time it ran is named until the player dismisses
  // it or it runs again.
  auto failed = lastFailedRun(installed());
  // The list the launcher verified on its last run shows before the server
  // answers, and stays if it does not.
  auto kept = keptManifest(url_, opts_.settings);
  std::shared_ptr<const netwire::Manifest> shown;
  {
    platform::MutexLock lock(mu_);
    if (kept) {
      shown = std::make_shared<const netwire::Manifest>(std::move(kept->manifest));
      s_.manKey = kept->key;
    }
    if (failed) {
      s_.failure = RunFailure{endText(failed->second), failed->first, ""};
      s_.failureStart = failed->second.start;
    } else if (wantUpdate) {
      s_.notice = "a newer version is available";
    }
  }
  openPreloads(shown.get());
  publishDisk(false, &shown);
  refresh();
}

void Session::refresh() {
  {
    platform::MutexLock lock(mu_);
    if (s_.loading || s_.dataRefused) return;
    s_.loading = true;
    s_.loadErr.clear();
    publish();
  }
  check_.start([this](const std::atomic<bool>& stop) { check(stop); });
}

void Session::check(const std::atomic<bool>& stop) {
  std::string via;
  auto got = fetchManifest(url_, opts_.settings, &stop, &via);
  if (got) {
    logLine("checked " + netwire::ShownAddress(url_) + ": generated " + got->manifest.Generated +
            (got->manifest.Expires.empty() ? "" : ", expires " + got->manifest.Expires));
    if (got->expired)
      logLine("the update list expired on " + got->manifest.Expires +
              "; nothing is installed from it");
  } else {
    logLine("check of " + netwire::ShownAddress(url_) + " failed: " + got.error().error.text());
  }
  // Hashing our own file and reading the disk happen before the lock is taken:
  // the screen's snapshot waits for it.
  std::shared_ptr<const netwire::Manifest> shown;
  std::string key;
  if (got) {
    shown = std::make_shared<const netwire::Manifest>(std::move(got->manifest));
    key = got->key;
    // Kept downloads of builds no longer offered would only take up space.
    std::string busy;
    {
      platform::MutexLock lock(mu_);
      busy = s_.busyVer;
    }
    sweepParts(*shown, busy);
  } else {
    // Only checks change the manifest, and one runs at a time: the one read here
    // is still shown when the disk view is published with it.
    platform::MutexLock lock(mu_);
    shown = s_.man;
    key = s_.manKey;
  }
  // A list refused for its key may be what a launcher that trusts other keys
  // reads: the launcher the list already verified offers is still offered, so a
  // player who missed it before a key rotation is not stranded.
  std::pair<netwire::Build, bool> offer;
  if (got || got.error().byKey()) offer = selfNeedsUpdate(shown.get(), opts_.selfBuildID);
  if (got) openPreloads(shown.get());
  DiskView disk = readDisk(shown.get(), true);
  platform::MutexLock lock(mu_);
  s_.loading = false;
  s_.viaMirror.clear();
  if (!got) {
    s_.loadErr = got.error().error.text();
  } else {
    s_.man = shown;
    s_.manKey = key;
    s_.viaMirror = via;
  }
  if (offer.second) {
    s_.selfUpd = std::move(offer.first);
    s_.selfKey = key;
    s_.selfHas = true;
  }
  keepDisk(std::move(disk));
  publish();
}

base::Status Session::refuseExpired(const netwire::Manifest* m, const std::string& what) const {
  if (!m || !base::ExpiredAt(m->Expires, now())) return {};
  const std::string why =
      "the update list expired on " + m->Expires + "; nothing is installed from it";
  logLine("refused to " + what + ": " + why);
  return base::Fail(why);
}

bool Session::startWork(const std::string& version, std::shared_ptr<progress> p,
                        std::function<void()> work) {
  {
    platform::MutexLock lock(mu_);
    if (s_.working || s_.dataRefused) return false;
    s_.working = true;
    if (p) {
      s_.prog = p;
      s_.busyVer = version;
      s_.notice.clear();
    }
    publish();
  }
  // A pause is the one stop rule: work with a bar watches its progress record's flag.
  work_.start([work = std::move(work)](const std::atomic<bool>&) { work(); },
              p ? Task::Flag(p, &p->stopAsked) : nullptr);
  return true;
}

void Session::endWork(const std::shared_ptr<progress>& p, std::optional<std::string> notice,
                      bool gameStarted) {
  platform::MutexLock lock(mu_);
  s_.working = false;
  s_.gameStarted = s_.gameStarted || gameStarted;
  if (notice) s_.notice = std::move(*notice);
  // A paused install keeps its bar until the next install continues it.
  if (p && s_.prog == p && !p->paused.load()) {
    s_.prog.reset();
    s_.busyVer.clear();
  }
  publish();
}

void Session::install(const netwire::Build& b) {
  std::shared_ptr<const netwire::Manifest> m;
  {
    platform::MutexLock lock(mu_);
    if (s_.working || s_.dataRefused) return;
    if (!s_.dataUnwritable.empty()) {
      s_.notice = s_.dataUnwritable;
      publish();
      return;
    }
    m = s_.man;
  }
  if (auto st = refuseExpired(m.get(), "install " + b.Version); !st) {
    platform::MutexLock lock(mu_);
    s_.notice = st.error().text();
    publish();
    return;
  }
  auto p = std::make_shared<progress>();
  // From the places of the list it is offered by.
  Sources from = m ? Sources(url_, m->Mirrors) : Sources(url_);
  startWork(b.Version, p, [this, p, b, m, from = std::move(from)] { installTask(from, b, p, m); });
}

void Session::installTask(const Sources& from, const netwire::Build& b,
                          const std::shared_ptr<progress>& p,
                          const std::shared_ptr<const netwire::Manifest>& m) {
  // A locked build is preloaded; a sealed one is downloaded as its encrypted
  // copy, and opened at once when the list already gives its key.
  const auto preload = m ? preloadOf(b, m->Generated) : std::nullopt;
  launcher::install(from, netwire::DownloadForm(b), *p, opts_.settings,
                    preload ? &*preload : nullptr);
  if (p->ok.load()) openPreloads(m.get());
  // What is installed now (or what a pause kept) changes the rows and sizes.
  rereadDisk();
  const base::Error* err = p->Err();
  std::optional<std::string> notice;
  if (err)
    notice = err->text();
  else if (p->ok.load())
    notice = (lockedUntil(m.get(), b.Version) ? "preloaded " : "installed ") + b.Version;
  // A mirror that failed along the way is said beside the outcome; a full disk
  // is said alone (the mirrors had nothing to do with it).
  if (notice && !p->Note().empty() && !(err && err->is(base::Error::Code::noSpace)))
    *notice += "; " + std::string(p->Note());
  endWork(p, std::move(notice));
}

void Session::play(const std::string& version) {
  std::shared_ptr<const netwire::Manifest> m;
  {
    platform::MutexLock lock(mu_);
    m = s_.man;
  }
  // A preload not opened yet (its unseal failed, or another launcher holds it)
  // never starts: the list shown opens it now, or says when it will.
  if (readPreload(versionPaths(version))) {
    auto opened = m ? openPreloaded(*m, version) : base::Result<bool>(false);
    if (!opened || !*opened) {
      const auto at = lockedUntil(m.get(), version);
      platform::MutexLock lock(mu_);
      s_.notice = !opened ? opened.error().text()
                  : at    ? unlocksAt(version, *at)
                          : versionBusy(version).text();
      publish();
      return;
    }
  }
  switch (playGate(version)) {
    case PlayGate::damaged: {
      platform::MutexLock lock(mu_);
      s_.notice = damagedInWindow(version);
      publish();
      return;
    }
    case PlayGate::check:
      // Only a build the list names can be judged, and that takes reading it.
      if (judgedBy(m.get(), version) && isInstalled(version)) {
        auto p = std::make_shared<progress>();
        startWork(version, p, [this, version, m, p] { playTask(version, m, p); });
        return;
      }
      break;
    case PlayGate::start: break;
  }
  // The state file is written, and the game started, off the window's thread.
  startWork(version, nullptr, [this, version] {
    auto started = startGame(version);
    endWork(nullptr, started ? std::optional<std::string>() : started.error().text(),
            started.has_value());
  });
}

void Session::playTask(const std::string& version,
                       const std::shared_ptr<const netwire::Manifest>& m,
                       const std::shared_ptr<progress>& p) {
  p->setStage("verifying");
  auto damaged = damagedBeforePlay(
      opts_.settings, url_, version, [&] { return m; }, true, &p->stopAsked,
      [&](int64_t hashed, int64_t total) {
        p->total.store(total);
        p->done.store(hashed);
      });
  if (!damaged) {
    p->setStage("paused");  // stopped: PLAY checks it again
    p->paused.store(true);
    return endWork(p, std::nullopt);
  }
  if (*damaged) {
    p->setErr(base::Error(damagedInWindow(version)));
    rereadDisk();  // its row now offers the repair
    return endWork(p, damagedInWindow(version));
  }
  if (auto st = startGame(version); !st) {
    p->setErr(st.error());
    return endWork(p, st.error().text());
  }
  p->setStage("done");
  p->ok.store(true);
  endWork(p, std::nullopt, true);
}

base::Status Session::startGame(const std::string& version) {
  updateState([&](launcherState& st) {
    st.LastPlayed = version;
    return true;
  });
  auto started = launch(version, opts_.waiter);
  if (!started) logLine("starting " + version + " failed: " + started.error().text());
  return started;
}

void Session::remove(const std::string& version) {
  startWork(version, nullptr, [this, version] {
    auto removed = uninstall(version);
    if (removed) rereadDisk();
    endWork(nullptr, removed ? "removed " + version + " (your saves are untouched)"
                             : removed.error().text());
  });
}

void Session::pause() {
  platform::MutexLock lock(mu_);
  if (s_.prog && !s_.prog->paused.load()) s_.prog->stopAsked.store(true);
}

void Session::updateSelf() {
  std::shared_ptr<const netwire::Manifest> m;
  netwire::Build b;
  std::string key;
  {
    platform::MutexLock lock(mu_);
    if (!s_.selfHas || s_.selfBusy || s_.dataRefused) return;
    m = s_.man;
    b = s_.selfUpd;
    key = s_.selfKey;
  }
  auto st = refuseExpired(m.get(), "update the launcher");
  {
    platform::MutexLock lock(mu_);
    if (!st) {
      s_.notice = st.error().text();
      publish();
      return;
    }
    s_.selfBusy = true;
    s_.notice = "updating the launcher...";
    publish();
  }
  Sources from = m ? Sources(url_, m->Mirrors) : Sources(url_);
  selfUpdate_.start([this, from = std::move(from), b = std::move(b), key = std::move(key)](
                        const std::atomic<bool>& stop) { selfUpdateTask(from, b, key, stop); });
}

void Session::selfUpdateTask(const Sources& from, const netwire::Build& b, const std::string& key,
                             const std::atomic<bool>& stop) {
  // A launcher that the package manager installed is updated there; say so before
  // downloading anything.
  std::string failed;
  if (auto st = opts_.selfReplaceable ? opts_.selfReplaceable() : selfReplaceable(); !st) {
    failed = st.error().text();
  } else {
    auto done = opts_.updateSelf ? opts_.updateSelf(url_, b, key)
                                 : launcher::updateSelf(from, b, key, opts_.settings, &stop);
    failed = "launcher update failed: " +
             (done ? std::string("the update returned") : done.error().text());
    logLine(failed);
  }
  platform::MutexLock lock(mu_);
  s_.selfBusy = false;
  s_.notice = failed;
  publish();
}

void Session::dismissFailure() {
  std::optional<RunFailure> failure;
  std::string start;
  {
    platform::MutexLock lock(mu_);
    if (!s_.failure) return;
    failure = std::move(s_.failure);
    start = s_.failureStart;
    s_.failure.reset();
    publish();
  }
  // Off the window's thread: the record is written durably.
  records_.start([version = failure->version, start](const std::atomic<bool>&) {
    dismissRun(version, start);
  });
}

std::string Session::gameOutput(const std::string& version) const {
  return gameLogTail(versionPaths(version), kGameLogTail);
}

}  // namespace launcher
