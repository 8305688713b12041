#include "launcher/store/store.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "base/text.h"
#include "launcher/store/log.h"
#include "launcher/store/names.h"
#include "launcher/store/paths.h"
#include "netwire/version.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/process.h"

namespace launcher {

using base::Error;

namespace {

std::string_view envNonEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

// The integer value of one version field: an optional sign and decimal digits,
// saturated at the int64 bounds; anything else is 0.
int64_t fieldValue(std::string_view f) {
  const bool neg = f.starts_with('-');
  if (neg || f.starts_with('+')) f.remove_prefix(1);
  if (!base::AllDigits(f)) return 0;
  // Digits past the range read as its nearest bound (INT64_MIN's digits included).
  auto v = base::ParseDecimal(f);
  if (!v) return neg ? INT64_MIN : INT64_MAX;
  return neg ? -*v : *v;
}

std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (true) {
    size_t j = s.find('.', i);
    if (j == std::string_view::npos) {
      out.push_back(s.substr(i));
      return out;
    }
    out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
}

// The first byte of the waiting process's report: the game started, or not (the
// reason follows).
constexpr char kReportStarted = '+', kReportFailed = '-';

// Starts the waiting process of version `v`'s game and returns what it reports:
// that the game started, or why not. The waiting process gets a session of its
// own, so that a terminal's hang-up or Ctrl+C that ends the launcher leaves the
// game and its waiting process alone, and the launcher's working directory and
// environment, so that it finds the same data folder.
base::Status startWaiter(std::string_view v, const std::string& waiter) {
  auto pipe = platform::makePipe();
  if (!pipe) return std::unexpected(pipe.error());
  platform::SpawnOptions opts;
  opts.passOn = pipe->second.get();
  opts.newSession = true;
  auto pid =
      platform::spawnProcess(waiter, {waiter, std::string(kWaitMode), std::string(v)}, "", opts);
  pipe->second = platform::Fd();
  if (!pid) return std::unexpected(pid.error());
  // It reports once it has started the game (or failed to) and closes its end.
  std::string report;
  char buf[512];
  while (report.size() < 4096) {
    auto n = platform::readSome(pipe->first, buf, sizeof buf, "the game's waiting process");
    if (!n || *n == 0) break;
    report.append(buf, *n);
  }
  if (report.starts_with(kReportStarted)) return {};
  if (report.starts_with(kReportFailed)) return base::Fail(report.substr(1));
  return base::Fail("the waiting process of " + std::string(v) + " ended before the game started");
}

}  // namespace

std::string rootDir() {
  std::string_view base = envNonEmpty("LOCALAPPDATA");
  if (base.empty()) base = envNonEmpty("APPDATA");
  if (!base.empty()) return platform::joinPath({base, names::kDataFolder});
  std::string home(envNonEmpty("HOME"));
  if (home.empty()) home = platform::homeOfUser();
  if (home.empty()) return "";
  return platform::joinPath({home, ".local", "share", names::kDataFolder});
}

base::Status secureDataDir() {
  const std::string root = rootDir();
  if (root.empty()) return base::Fail("no home directory to keep games in: set HOME");
  // The folder may be a link (moved to another disk): judged by what it leads to.
  for (const auto& [dir, what] :
       {std::pair{root, "the data folder"}, {versionsDir(), "the versions folder"}}) {
    auto o = platform::ownerOf(dir, true);
    if (!o) return std::unexpected(o.error());
    if (!o->exists) break;
    if (o->uid != platform::currentUser()) {
      return base::Fail(std::string(what) + " " + dir +
                        " belongs to another user; the launcher uses only its own");
    }
    if (o->mode & 022) {
      return base::Fail(std::string(what) + " " + dir +
                        " can be changed by other users; only you may write to it (chmod 700 " +
                        dir + ")");
    }
  }
  if (auto st = platform::mkdirAll(root, kPrivateDir); !st) return st;
  // An own folder made by an older launcher (0755) becomes the player's alone.
  if (auto o = platform::ownerOf(root, true); o && o->exists && o->mode != kPrivateDir) {
    (void)platform::setMode(root, kPrivateDir);
  }
  return {};
}

base::Status dataWritable() {
  for (const std::string& dir : {rootDir(), versionsDir()}) {
    if (!platform::pathExists(dir)) continue;
    if (auto st = platform::checkWritableDir(dir); !st) {
      const bool readOnly = st.error().is(base::Error::Code::readOnly);
      return std::unexpected(base::Error(
          "the data folder " + dir + (readOnly ? " is read-only" : " cannot be written"),
          readOnly ? base::Error::Code::readOnly : base::Error::Code::denied));
    }
  }
  return {};
}

std::string versionsDir() { return platform::joinPath({rootDir(), names::kVersions}); }

VersionPaths versionPaths(std::string_view root, std::string_view v) {
  VersionPaths p;
  p.name = safeVersion(v);
  p.dir = platform::joinPath({root, names::kVersions, p.name});
  auto in = [&](std::string_view file) { return platform::joinPath({p.dir, file}); };
  p.game = in(names::kGame);
  p.part = in(names::kPart);
  p.partRecord = in(names::kPartRecord);
  p.patch = in(names::kPatch);
  p.blocks = in(names::kBlocks);
  p.checked = in(names::kChecked);
  p.gameLog = in(names::kGameLog);
  p.gameLogOld = in(names::kGameLogOld);
  p.lastRun = in(names::kLastRun);
  p.running = in(names::kRunning);
  p.preload = in(names::kPreload);
  p.unseal = in(names::kUnseal);
  p.lock = platform::joinPath({root, names::kLocks, p.name + std::string(names::kLockSuffix)});
  p.removing = platform::joinPath(
      {root, names::kVersions, "." + p.name + std::string(names::kRemovingSuffix)});
  return p;
}

VersionPaths versionPaths(std::string_view v) { return versionPaths(rootDir(), v); }

std::string versionDir(std::string_view v) { return versionPaths(v).dir; }

std::string exePath(std::string_view v) { return versionPaths(v).game; }

std::string statePath() { return platform::joinPath({rootDir(), names::kState}); }

std::string safeVersion(std::string_view v) { return netwire::SafeVersion(v); }

std::vector<std::string> installed() {
  auto names = platform::subdirectories(versionsDir());
  if (!names) return {};
  // In name order, as the directory lists them, then newest first; versions that
  // compare equal (1.2 and 1.2.0) keep their name order.
  std::sort(names->begin(), names->end());
  std::erase_if(*names, [](const std::string& n) { return !isInstalled(n); });
  std::stable_sort(names->begin(), names->end(), [](const std::string& a, const std::string& b) {
    return cmpVersion(a, b) == 1;
  });
  return *names;
}

bool isInstalled(std::string_view v) { return platform::pathExists(exePath(v)); }

int cmpVersion(std::string_view a, std::string_view b) {
  auto fa = splitDots(a);
  auto fb = splitDots(b);
  for (size_t i = 0; i < 4; ++i) {
    int64_t x = i < fa.size() ? fieldValue(fa[i]) : 0;
    int64_t y = i < fb.size() ? fieldValue(fb[i]) : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

base::Result<std::optional<platform::Fd>> lockVersion(const VersionPaths& p) {
  // Outside the version's directory, which a removal deletes: every launcher must
  // lock the same file for as long as the version exists.
  if (auto st = platform::mkdirAll(platform::dirName(p.lock), kPrivateDir); !st)
    return std::unexpected(st.error());
  return platform::lockFile(p.lock, false);
}

base::Result<std::optional<platform::Fd>> lockVersion(std::string_view v) {
  return lockVersion(versionPaths(v));
}

Error versionBusy(std::string_view v) {
  return Error("another launcher is installing or removing " + std::string(v) +
               "; try again when it is done");
}

base::Status uninstall(std::string_view v) {
  const VersionPaths p = versionPaths(v);
  if (!platform::pathExists(p.game)) return {};
  auto lock = lockVersion(p);
  if (!lock) return std::unexpected(lock.error());
  if (!*lock) return std::unexpected(versionBusy(v));
  // The waiting process of a game that runs holds this lock shared; held here
  // until the folder is gone, it keeps a game from starting half-way.
  auto running = holdNotRunning(p);
  if (!running) return std::unexpected(running.error());
  if (!*running) return std::unexpected(versionRunning(v));
  // Moved aside in one step first: a launcher that ends half-way through the
  // removal leaves a folder no list shows (the next start sweeps it), never a
  // half-removed version.
  (void)platform::removeAll(p.removing);
  auto removed = platform::renameFile(p.dir, p.removing);
  if (removed) removed = platform::removeAll(p.removing);
  logLine(removed ? "removed " + std::string(v)
                  : "removing " + std::string(v) + " failed: " + removed.error().text());
  return removed;
}

void sweepRemovals() {
  auto names = platform::subdirectories(versionsDir());
  if (!names) return;
  for (const auto& n : *names) {
    if (n.starts_with('.') && n.ends_with(names::kRemovingSuffix)) {
      (void)platform::removeAll(platform::joinPath({versionsDir(), n}));
    }
  }
}

base::Status launch(std::string_view v, const std::string& waiter) {
  std::string exe = exePath(v);
  if (!platform::pathExists(exe)) return base::Fail(std::string(v) + " is not installed");
  if (!waiter.empty()) return startWaiter(v, waiter);
  std::string dir = versionDir(v);
  // The child changes directory before it executes, so a relative data directory
  // must be made absolute first.
  if (exe.front() != '/') {
    auto cwd = platform::workingDir();
    if (!cwd) return std::unexpected(cwd.error());
    exe = platform::joinPath({*cwd, exe});
    dir = platform::joinPath({*cwd, dir});
  }
  return platform::startProcess(exe, {exe}, dir);
}

void reportStart(const base::Status& started) {
  const platform::Fd to(platform::kPassedFd);
  const std::string report = started ? std::string(1, kReportStarted)
                                     : std::string(1, kReportFailed) + started.error().text();
  (void)platform::writeAll(to, report, "the launcher");
}

base::Result<platform::Fd> holdRunning(const VersionPaths& p) {
  auto fd = platform::lockFile(p.running, true, platform::LockKind::shared);
  if (!fd) return std::unexpected(fd.error());
  return std::move(**fd);
}

base::Result<std::optional<platform::Fd>> holdNotRunning(const VersionPaths& p) {
  return platform::lockFile(p.running, false);
}

bool isVersionRunning(std::string_view v) { return platform::lockHeld(versionPaths(v).running); }

Error versionRunning(std::string_view v) {
  return base::Error("version " + std::string(v) + " is running");
}

}  // namespace launcher
