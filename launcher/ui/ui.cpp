#include "launcher/ui/ui.h"

#include <set>
#include <thread>

#include "launcher/install/http.h"
#include "launcher/install/log.h"
#include "launcher/install/resume.h"
#include "launcher/install/store.h"
#include "launcher/selfupdate/selfupdate.h"
#include "base/stamp.h"

namespace launcher {

namespace {

// What the disk says, read without any lock: the installed versions and, for
// each build of `m`, whether it is installed and how much INSTALL would download
// (installed builds are hashed to find patch sources only with `mayHash`: never
// on the window thread).
struct DiskView {
  std::vector<std::string> installed;
  std::vector<bool> offered;
  std::vector<int64_t> fetch;
};

DiskView readDisk(const std::string& url, const netwire::Manifest* m, bool mayHash) {
  DiskView v{installed(), {}, {}};
  if (m) {
    for (const auto& b : m->OfferedFor(netwire::kThisOS)) {
      v.offered.push_back(isInstalled(b.Version));
      v.fetch.push_back(bytesToFetch(url, b, mayHash));
    }
  }
  return v;
}

}  // namespace

std::shared_ptr<ui> newUI(const std::string& url, bool wantUpdate, UiOptions opts) {
  auto u = std::make_shared<ui>();
  u->url = url;
  u->sel = 0;
  u->opts = std::move(opts);
  if (!u->opts.updateSelf) {
    u->opts.updateSelf = [rate = u->opts.maxRate](const std::string& m, const netwire::Build& b) {
      return updateSelf(m, b, rate);
    };
  }
  if (!u->opts.selfReplaceable) u->opts.selfReplaceable = selfReplaceable;
  if (auto st = secureDataDir(); !st) {
    u->dataRefused = true;
    platform::MutexLock lock(u->mu);
    u->notice = st.error().text();
    return u;
  }
  // The list the launcher verified on its last run shows before the server
  // answers, and stays if it does not.
  auto kept = keptManifest(url, u->opts.fetch);
  std::shared_ptr<const netwire::Manifest> shown;
  if (kept) shown = std::make_shared<const netwire::Manifest>(std::move(*kept));
  DiskView disk = readDisk(url, shown.get(), false);
  {
    platform::MutexLock lock(u->mu);
    u->man = std::move(shown);
    u->installedNow = std::move(disk.installed);
    u->offeredInstalled = std::move(disk.offered);
    u->offeredFetch = std::move(disk.fetch);
    if (wantUpdate) u->notice = "a newer version is available";
  }
  u->refresh();
  return u;
}

void ui::refresh() {
  {
    platform::MutexLock lock(mu);
    if (loading) return;
    loading = true;
    loadErr.clear();
  }
  std::thread([self = shared_from_this()] { self->checkTask(); }).detach();
}

void ui::checkTask() {
  auto got = fetchManifest(url, opts.fetch);
  if (got) {
    logLine("checked " + shownURL(url) + ": generated " + got->Generated +
            (got->Expires.empty() ? "" : ", expires " + got->Expires));
  } else {
    logLine("check of " + shownURL(url) + " failed: " + got.error().text());
  }
  // Hashing our own file and reading the disk happen before the lock is taken:
  // the window loop waits for mu every tick.
  std::shared_ptr<const netwire::Manifest> accepted;
  std::pair<netwire::Build, bool> offer;
  if (got) {
    accepted = std::make_shared<const netwire::Manifest>(std::move(*got));
    offer = selfNeedsUpdate(accepted.get(), opts.selfBuildID);
    // Kept downloads of builds no longer offered would only take up space.
    std::string busy;
    {
      platform::MutexLock lock(mu);
      busy = busyVer;
    }
    sweepParts(*accepted, busy);
  }
  // Only checks change the manifest, and one runs at a time: the one read here is
  // still shown when the disk view is published with it.
  std::shared_ptr<const netwire::Manifest> shown = accepted;
  if (!shown) {
    platform::MutexLock lock(mu);
    shown = man;
  }
  DiskView disk = readDisk(url, shown.get(), true);
  platform::MutexLock lock(mu);
  loading = false;
  if (!got) {
    loadErr = got.error().text();
  } else {
    man = std::move(accepted);
    if (offer.second) {
      selfUpd = std::move(offer.first);
      selfHas = true;
    }
  }
  installedNow = std::move(disk.installed);
  offeredInstalled = std::move(disk.offered);
  offeredFetch = std::move(disk.fetch);
}

void ui::rereadDisk() {
  while (true) {
    std::shared_ptr<const netwire::Manifest> m;
    {
      platform::MutexLock lock(mu);
      m = man;
    }
    DiskView disk = readDisk(url, m.get(), false);
    platform::MutexLock lock(mu);
    // A check that published another manifest meanwhile: read again for it.
    if (man != m) continue;
    installedNow = std::move(disk.installed);
    offeredInstalled = std::move(disk.offered);
    offeredFetch = std::move(disk.fetch);
    return;
  }
}

std::vector<row> ui::rows() {
  std::shared_ptr<const netwire::Manifest> m;
  std::vector<std::string> inst;
  std::vector<bool> onDisk;
  std::vector<int64_t> fetch;
  {
    platform::MutexLock lock(mu);
    m = man;
    inst = installedNow;
    onDisk = offeredInstalled;
    fetch = offeredFetch;
  }
  std::vector<row> out;
  std::set<std::string, std::less<>> offered;
  if (m) {
    // Another system's builds are never listed: only this system's, or the
    // top-level list of a manifest that has none for it.
    const auto& builds = m->OfferedFor(netwire::kThisOS);
    for (size_t i = 0; i < builds.size(); ++i) {
      const auto& b = builds[i];
      offered.insert(b.Version);
      out.push_back(row{b, i < onDisk.size() && onDisk[i], b.Version == m->Latest, false,
                        i < fetch.size() ? fetch[i] : -1});
    }
  }
  for (const auto& v : inst) {
    if (offered.contains(v)) continue;
    row r;
    r.b.Version = v;
    r.b.Short = "installed, no longer offered by the server";
    r.installed = true;
    r.orphan = true;
    out.push_back(std::move(r));
  }
  return out;
}

void ui::selectRow(int64_t i, int64_t n) {
  fullText.clear();
  if (n == 0) return;
  sel = clampInt(i, 0, n - 1);
  noteY = 0;
  if (scrollY > sel) scrollY = sel;
  if (sel >= scrollY + visibleRows) scrollY = sel - (visibleRows - 1);
}

std::string ui::expiredOn(const netwire::Manifest* m) const {
  return m && base::ExpiredAt(m->Expires, nowOf(opts.fetch)) ? m->Expires : "";
}

void ui::startInstall(netwire::Build b) {
  auto p = std::make_shared<progress>();
  {
    platform::MutexLock lock(mu);
    prog = p;
    busyVer = b.Version;
    notice.clear();
  }
  pauseSeen_ = false;
  InstallOptions io(opts.installTimeout);
  io.maxRate = opts.maxRate;
  std::thread([p, b = std::move(b), u = url, io]() mutable { install(u, std::move(b), *p, io); }).detach();
}

}  // namespace launcher
