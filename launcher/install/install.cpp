#include "launcher/install/install.h"

#include <fcntl.h>

#include "base/text.h"
#include "launcher/install/download.h"
#include "launcher/install/integrity.h"
#include "launcher/install/log.h"
#include "launcher/install/names.h"
#include "launcher/install/patch.h"
#include "launcher/install/repair.h"
#include "launcher/install/resume.h"
#include "launcher/install/retrieve.h"
#include "launcher/install/store.h"
#include "netwire/build/buildid.h"
#include "platform/file.h"
#include "platform/path.h"

namespace launcher {

using base::Error;

void progress::setErr(Error e) {
  if (err_.load()) return;
  errStore_.emplace(std::move(e));
  err_.store(&*errStore_);
}

double progress::frac() const {
  const int64_t t = total.load();
  if (t <= 0) return 0;
  const double f = static_cast<double>(done.load()) / static_cast<double>(t);
  return f > 1 ? 1 : f;
}

namespace {

// Megabytes of `bytes`, rounded up or down.
uint64_t megabytes(uint64_t bytes, bool up) { return (bytes + (up ? base::kMB - 1 : 0)) / base::kMB; }

// Ends the install as paused: the part and its record stay for the next install.
void paused(progress& p) {
  p.setStage("paused");
  p.paused.store(true);
}

// The size of the file at `path`; 0 when there is none.
int64_t bytesOnDisk(const std::string& path) {
  auto stamp = platform::fileStamp(path);
  return stamp ? stamp->first : 0;
}

// Returns the part record of `b` from `url` (resolved) when the kept part holds
// the beginning of exactly that build from that address; nullopt otherwise.
std::optional<PartRecord> keptRecord(const netwire::Build& b, const std::string& url) {
  auto record = readPartRecord(partRecordPath(b.Version));
  if (record && !b.SHA256.empty() && base::EqualFoldASCII(record->sha256, b.SHA256) &&
      record->url == shownURL(url)) {
    return record;
  }
  return std::nullopt;
}

// Rebuilds `b` into `tmp` from an installed older build and a patch, verified like
// a download; returns the rebuilt file, open. Returns nullopt on any failure,
// having left neither the patch nor a part file behind: the whole build is then
// downloaded.
std::optional<platform::Fd> installFromPatch(const std::string& manifestURL, const netwire::Build& b,
                                             const PatchSource& src, const std::string& tmp, progress& p,
                                             std::chrono::milliseconds timeout, const InstallOptions& opts) {
  const std::string patchFile = platform::joinPath({versionDir(b.Version), names::kPatch});
  auto failed = [&]() -> std::optional<platform::Fd> {
    (void)platform::removeFile(patchFile);
    (void)platform::removeFile(tmp);
    if (!p.stopAsked.load()) p.done.store(0);  // a pause keeps the bar where it stood
    return std::nullopt;
  };
  DownloadRequest req = downloadRequest(opts, resolveURL(manifestURL, src.patch.URL), patchFile, timeout,
                                        std::max<int64_t>(0, src.patch.Size), &p.stopAsked);
  DownloadHooks hooks;
  hooks.onOK = [&](const HttpHead&, int64_t) -> base::Status {
    p.total.store(b.Size);
    p.setStage("downloading");
    return {};
  };
  hooks.onWaiting = [&](std::chrono::milliseconds pause) { showWaiting(p, pause); };
  if (!downloadVerified(std::move(req), Expected{src.patch.SHA256, "", Expected::Id::none}, hooks)) {
    return failed();
  }
  auto out = openFresh(tmp, O_RDWR);
  if (!out) return failed();
  auto st = applyPatch(src.exe, patchFile, *out, tmp, b.Size, [&](int64_t n) { p.done.store(n); });
  if (!st || !platform::syncFile(*out, tmp)) return failed();
  (void)platform::removeFile(patchFile);
  // The same check as for a download, over the rebuilt file as it lies.
  auto sum = netwire::SHA256OfOpen(*out, tmp);
  if (!sum || checkBuild(*sum, Expected{b.SHA256, b.Build})) return failed();
  p.setStage("verifying");
  return std::move(*out);
}

// Installs `b` as install() says; `how` says what it fetched, for the log.
void installBuild(const std::string& manifestURL, const netwire::Build& b, progress& p, const InstallOptions& opts,
                  std::string& how);

}  // namespace

std::chrono::milliseconds timeLeft(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) return std::chrono::milliseconds(0);
  return std::max(std::chrono::milliseconds(1),
                  std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()));
}

void showWaiting(progress& p, std::chrono::milliseconds pause) {
  using namespace std::chrono;
  p.retryAt.store(
      pause.count() > 0
          ? duration_cast<milliseconds>((steady_clock::now() + pause).time_since_epoch()).count()
          : 0);
}

base::Result<platform::Fd> openFresh(const std::string& path, int flags) {
  if (auto st = platform::removeFile(path); !st) return std::unexpected(st.error());
  return platform::openFile(path, flags | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
}

int64_t bytesToFetch(const std::string& manifestURL, const netwire::Build& b, bool mayHash) {
  if (b.Size <= 0) return b.Size;
  if (keptRecord(b, resolveURL(manifestURL, b.URL))) {
    return std::max<int64_t>(0, b.Size - bytesOnDisk(partPath(b.Version)));
  }
  if (auto src = findPatchSource(b, mayHash)) return src->patch.Size;
  return b.Size;
}

void install(const std::string& manifestURL, netwire::Build b, progress& p, InstallOptions opts) {
  logLine("install " + b.Version + " from " + shownURL(resolveURL(manifestURL, b.URL)));
  std::string how;
  installBuild(manifestURL, b, p, opts, how);
  if (p.ok.load()) {
    logLine("installed " + b.Version + " (" + how + ")");
  } else if (p.paused.load()) {
    logLine("paused the install of " + b.Version + " at " + std::to_string(p.done.load()) + " bytes");
  } else if (const base::Error* err = p.Err()) {
    logLine("install of " + b.Version + " failed: " + err->text());
  }
}

DownloadRequest downloadRequest(const InstallOptions& opts, std::string url, std::string path,
                                std::chrono::milliseconds timeout, int64_t limit, const std::atomic<bool>* cancel) {
  DownloadRequest req;
  req.url = std::move(url);
  req.path = std::move(path);
  req.timeout = timeout;
  req.stall = opts.stall;
  req.retry = RetryPolicy{opts.attempts, opts.backoff};
  req.maxRate = opts.maxRate;
  req.limit = limit;
  req.cancel = cancel;
  return req;
}

std::chrono::milliseconds downloadTimeout(const InstallOptions& opts, int64_t size) {
  if (opts.timeout.count() <= 0 || opts.maxRate <= 0 || size <= 0) return opts.timeout;
  // Saturates at a century: a tiny cap on a large build waits "for ever", never
  // a time that wraps (the steady clock counts nanoseconds).
  constexpr int64_t kCentury = 100LL * 365 * 24 * 3600 * 1000;
  int64_t ms;
  if (__builtin_mul_overflow(size / opts.maxRate, int64_t{2000}, &ms) || ms > kCentury) ms = kCentury;
  return std::max(opts.timeout, std::chrono::milliseconds(ms));
}

namespace {

void installBuild(const std::string& manifestURL, const netwire::Build& b, progress& p, const InstallOptions& opts,
                  std::string& how) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (const auto limit = downloadTimeout(opts, b.Size); limit.count() > 0) {
    deadline = std::chrono::steady_clock::now() + limit;
  }
  p.setStage("connecting");
  const std::string url = resolveURL(manifestURL, b.URL);
  const std::string dir = versionDir(b.Version);
  // Another launcher on this data folder may be installing or removing the same
  // version: its part file and executable are not ours to touch.
  auto lock = lockVersion(b.Version);
  if (!lock) return p.setErr(lock.error());
  if (!*lock) return p.setErr(versionBusy(b.Version));
  if (auto st = platform::mkdirAll(dir, kPrivateDir); !st) return p.setErr(st.error());

  const std::string tmp = partPath(b.Version), recordPath = partRecordPath(b.Version);
  // Bytes kept from an earlier attempt count only for exactly this build from
  // the same address.
  auto record = keptRecord(b, url);
  const bool sameBuild = record.has_value();
  if (!sameBuild) discardPart(b.Version);
  int64_t kept = sameBuild ? bytesOnDisk(tmp) : 0;

  if (b.Size > 0) {
    const uint64_t needed = static_cast<uint64_t>(std::max<int64_t>(0, b.Size - kept)) + kSpaceMargin;
    if (auto free = platform::freeSpace(dir); free && *free < needed) {
      return p.setErr(Error("not enough free space: " + std::to_string(megabytes(needed, true)) + " MB needed, " +
                            std::to_string(megabytes(*free, false)) + " MB free"));
    }
  }

  PartRecord rec{b.SHA256, std::max<int64_t>(0, b.Size), sameBuild ? record->validator : "", shownURL(url)};
  const Expected want{b.SHA256, b.Build};
  DownloadHooks hooks;
  hooks.onOK = [&](const HttpHead& h, int64_t onDisk) -> base::Status {
    // The record goes to the disk before the first byte, so that whatever
    // arrives can be continued; a continued answer keeps the validator of the
    // answer it continues.
    if (onDisk == 0) rec.validator = rangeValidator(h);
    if (auto st = writePartRecord(recordPath, rec); !st) return st;
    how = onDisk > 0 ? "fetched the rest of the build from byte " + std::to_string(onDisk) : "fetched the whole build";
    // The server's length is added with a check: a hostile one must not wrap.
    int64_t total = -1;
    if (b.Size >= 1) {
      total = b.Size;
    } else if (h.contentLength >= 0 && __builtin_add_overflow(onDisk, h.contentLength, &total)) {
      total = -1;
    }
    p.total.store(total);
    p.done.store(onDisk);
    p.setStage("downloading");
    return {};
  };
  hooks.onWritten = [&](size_t n) { p.done.fetch_add(static_cast<int64_t>(n)); };
  hooks.onWaiting = [&](std::chrono::milliseconds pause) { showWaiting(p, pause); };
  hooks.onReceived = [&] { p.setStage("verifying"); };

  // A patch from an installed version costs a fraction of the whole build; any
  // failure on that way falls back to the whole build, as if there were none.
  // The finished file, checked through this descriptor and published through it.
  std::optional<platform::Fd> done;
  // A part that already holds the whole build (a transfer cut between its last
  // byte and the rename) needs no request: checked as it lies, it is the build.
  if (kept > 0 && kept == b.Size) {
    p.total.store(b.Size);
    p.done.store(kept);
    p.setStage("verifying");
    if (auto fd = platform::openFile(tmp, O_RDWR | O_NOFOLLOW)) {
      auto sum = netwire::SHA256OfOpen(*fd, tmp);
      if (sum && !checkBuild(*sum, want)) done = std::move(*fd);
    }
    how = "the kept download already held the whole build";
    if (!done) {
      discardPart(b.Version);
      kept = 0;
      p.done.store(0);
    }
  }
  // A damaged installed build is mended block by block: only what is damaged is
  // fetched. Without a block list, or from a server without ranges, the whole
  // build is downloaded as for a fresh install.
  if (!done && kept == 0 && b.Size > 0 && b.Blocks && isInstalled(b.Version)) {
    Repair r = repairBuild(manifestURL, b, tmp, p, opts, deadline);
    if (r.end == Repair::End::paused) return paused(p);
    if (r.end == Repair::End::failed) return p.setErr(*r.error);
    if (r.file) {
      done = std::move(r.file);
      how = "repaired the damaged blocks";
    }
  }
  if (!done && kept == 0 && b.Size > 0) {
    if (auto src = findPatchSource(b)) {
      done = installFromPatch(manifestURL, b, *src, tmp, p, timeLeft(deadline), opts);
      how = "fetched a patch of " + std::to_string(src->patch.Size) + " bytes from build " + src->patch.From;
    }
  }
  if (!done && p.stopAsked.load()) return paused(p);

  if (!done) {
    // A kept part is continued (never through a link); otherwise the part starts
    // afresh, the player's alone until it is published.
    auto fd = kept > 0 ? platform::openFile(tmp, O_RDWR | O_APPEND | O_NOFOLLOW) : openFresh(tmp, O_RDWR | O_APPEND);
    if (!fd) return p.setErr(fd.error());
    DownloadRequest req =
        downloadRequest(opts, url, tmp, timeLeft(deadline), std::max<int64_t>(0, b.Size), &p.stopAsked);
    req.file = std::move(*fd);
    req.resumeFrom = kept;
    req.validator = rec.validator;
    auto got = downloadVerified(std::move(req), want, hooks);
    if (!got) {
      // Bytes the record describes are kept for the next install of this build,
      // whatever the server said; the sweep after a manifest check removes them
      // once the build is offered no more.
      if (!got.error().keepsBytes() || bytesOnDisk(tmp) == 0 || !platform::pathExists(recordPath)) {
        discardPart(b.Version);
      }
      if (got.error().kind == DownloadFailure::Kind::cancelled) return paused(p);
      return p.setErr(shownFailure(got.error(), Downloading::game));
    }
    done = std::move(*got);
  }

  // Made runnable and renamed over the old executable through the descriptor it
  // was checked through, never removed first: until the new one is in place, the
  // old one still runs.
  if (auto st = platform::setMode(*done, tmp, 0755); !st) {
    discardPart(b.Version);
    return p.setErr(Error::wrap("could not make the download runnable: %w", st.error()));
  }
  if (auto st = platform::publishFd(*done, tmp, exePath(b.Version)); !st) {
    discardPart(b.Version);
    return p.setErr(st.error());
  }
  // Its stamp now (the rename changed it) is that of a build just checked whole.
  recordIntact(b.Version, *done, b.SHA256);
  // Closed before anyone hears of it: a file still open for writing cannot be
  // started ("text file busy").
  (void)done->close(exePath(b.Version));
  (void)platform::removeFile(recordPath);
  // What was just checked need not be hashed again to find patch sources.
  if (!b.SHA256.empty()) {
    rememberBuildID(exePath(b.Version), netwire::BuildIDOfDigest(b.SHA256));
  }
  p.setStage("done");
  p.ok.store(true);
}

}  // namespace

}  // namespace launcher
