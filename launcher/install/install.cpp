#include "launcher/install/install.h"

#include <fcntl.h>

#include <algorithm>

#include "base/text.h"
#include "launcher/install/integrity.h"
#include "launcher/install/patch.h"
#include "launcher/install/preload.h"
#include "launcher/install/repair.h"
#include "launcher/install/resume.h"
#include "launcher/net/download.h"
#include "launcher/store/log.h"
#include "launcher/store/store.h"
#include "netwire/build/blocks.h"
#include "netwire/build/buildid.h"
#include "netwire/update/address.h"
#include "platform/file.h"
#include "platform/path.h"

namespace launcher {

using base::Error;

void progress::setErr(Error e) {
  if (err_.load()) return;
  errStore_.emplace(std::move(e));
  err_.store(&*errStore_);
}

void progress::setNote(std::string n) { note_.store(&notes_.emplace_back(std::move(n))); }

double progress::frac() const {
  const int64_t t = total.load();
  if (t <= 0) return 0;
  const double f = static_cast<double>(done.load()) / static_cast<double>(t);
  return f > 1 ? 1 : f;
}

void progress::measure(const base::Clock& clock) {
  using namespace std::chrono;
  // Speed is known once its samples span this long, and measured over the
  // samples of about as long again.
  constexpr int64_t kKnownAfter = 3000;
  const int64_t now = duration_cast<milliseconds>(clock.now().time_since_epoch()).count();
  const int64_t bytes = done.load();
  if (restart_.exchange(false) || (sampled_ > 0 && bytes < samples_[sampled_ - 1].second)) {
    sampled_ = 0;
    rate.store(0);
  }
  if (sampled_ > 0 && now - samples_[sampled_ - 1].first < 1000) return;
  if (sampled_ == kSamples) {
    std::move(samples_.begin() + 1, samples_.end(), samples_.begin());
    --sampled_;
  }
  samples_[sampled_++] = {now, bytes};
  const auto& [since, from] = samples_[0];
  if (now - since < kKnownAfter) return;
  rate.store((bytes - from) * 1000 / (now - since));
  rateAt.store(now);
}

void showWaiting(progress& p, std::chrono::milliseconds pause, const base::Clock& clock) {
  using namespace std::chrono;
  if (pause.count() > 0) p.restartRate();
  p.retryAt.store(
      pause.count() > 0
          ? duration_cast<milliseconds>((clock.now() + pause).time_since_epoch()).count()
          : 0);
}

base::Result<platform::Fd> openFresh(const std::string& path, int flags) {
  if (auto st = platform::removeFile(path); !st) return std::unexpected(st.error());
  return platform::openFile(path, flags | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
}

namespace {

// Megabytes of `bytes`, rounded up or down.
uint64_t megabytes(uint64_t bytes, bool up) {
  return (bytes + (up ? base::kMB - 1 : 0)) / base::kMB;
}

}  // namespace

uint64_t spaceMargin(uint64_t bytes) { return std::max<uint64_t>(1 << 20, bytes / 100); }

Error diskFull(const std::string& folder, int64_t stillToCome) {
  const uint64_t toCome = static_cast<uint64_t>(std::max<int64_t>(0, stillToCome));
  const uint64_t needed = toCome + spaceMargin(toCome);
  const uint64_t free = platform::freeSpace(folder).value_or(0);
  const uint64_t more = std::max<uint64_t>(1, megabytes(needed > free ? needed - free : 0, true));
  return Error("the disk is full: " + std::to_string(more) + " MB more needed in " + folder,
               Error::Code::noSpace);
}

namespace {

// The size of the file at `path`; 0 when there is none.
int64_t bytesOnDisk(const std::string& path) {
  auto stamp = platform::fileStamp(path);
  return stamp ? stamp->first : 0;
}

// Returns the record of the part at `paths` when it holds the beginning of
// exactly the build `b` from one of its `places`; nullopt otherwise.
std::optional<PartRecord> keptRecord(const netwire::Build& b, const std::vector<Place>& places,
                                     const VersionPaths& paths) {
  auto record = readPartRecord(paths.partRecord);
  if (record && !b.SHA256.empty() && base::EqualFoldASCII(record->sha256, b.SHA256) &&
      std::ranges::any_of(
          places, [&](const Place& p) { return record->url == netwire::AddressKey(p.url); })) {
    return record;
  }
  return std::nullopt;
}

// An install, decided once before anything is fetched: which build, from where,
// into which files, and what an earlier attempt left that may be continued.
struct Plan {
  const netwire::Build& b;
  const Sources& from;        // the release's places
  std::vector<Place> places;  // the build's places, in order
  VersionPaths paths;
  // The part's record, written before the first byte; its validator is that of
  // the kept bytes, if any, and its address that of the place that sent it.
  PartRecord record;
  int64_t kept = 0;  // bytes of exactly this build that the part already holds
  Expected want;
  const Settings& opts;
  // The record of those kept bytes, as the transfer that wrote them left it.
  std::optional<PartRecord> earlier{};
  // The record of a preload, written before it is published.
  const PreloadRecord* preload = nullptr;
};

Plan makePlan(const Sources& from, const netwire::Build& b, const Settings& opts) {
  Plan plan{b,  from, placesOf(from, b.URL), versionPaths(b.Version),
            {}, 0,    {b.SHA256, b.Build},   opts};
  auto record = keptRecord(b, plan.places, plan.paths);
  plan.record =
      record ? *record : PartRecord{b.SHA256, 0, "", netwire::AddressKey(plan.places.front().url)};
  plan.record.size = std::max<int64_t>(0, b.Size);
  plan.kept = record ? bytesOnDisk(plan.paths.part) : 0;
  if (plan.kept > 0) plan.earlier = record;
  // The record written while a transfer runs says nothing of a hash's state:
  // the bytes it would stand for are changing.
  plan.record.hashed = 0;
  plan.record.midstate.clear();
  plan.record.stamp.clear();
  return plan;
}

// What one way of getting the build came to: the finished file, checked and
// open (`how` says how it came, for the log); nothing, and the next way is
// tried; or the end of the install (`ended`: paused or failed, said on `p`).
struct Got {
  std::optional<platform::Fd> file;
  std::string how;
  bool ended = false;
  bool inPlace = false;  // `file` is the installed build itself, mended where it lies
};

Got ended() { return Got{std::nullopt, "", true}; }

// Ends the install as paused: the part and its record stay for the next install.
Got paused(progress& p) {
  p.setStage("paused");
  p.paused.store(true);
  return ended();
}

Got failed(progress& p, Error e) {
  p.setErr(std::move(e));
  return ended();
}

// The version's folder, and room for what is still to come. Bytes kept from
// an earlier attempt count only for exactly this build from the same address.
base::Status prepare(const Plan& plan) {
  if (auto st = platform::mkdirAll(plan.paths.dir, kPrivateDir); !st) return st;
  if (plan.kept == 0) discardPart(plan.paths);
  if (plan.b.Size > 0) {
    const uint64_t toCome = static_cast<uint64_t>(std::max<int64_t>(0, plan.b.Size - plan.kept));
    const uint64_t needed = toCome + spaceMargin(toCome);
    if (auto free = platform::freeSpace(plan.paths.dir); free && *free < needed) {
      return base::Fail("not enough free space: " + std::to_string(megabytes(needed, true)) +
                        " MB needed, " + std::to_string(megabytes(*free, false)) + " MB free");
    }
  }
  return {};
}

// A part that already holds the whole build (a transfer cut between its last
// byte and the rename) needs no request: checked as it lies, it is the build.
Got keptWhole(Plan& plan, progress& p) {
  if (plan.kept == 0 || plan.kept != plan.b.Size) return {};
  p.total.store(plan.b.Size);
  p.done.store(plan.kept);
  p.setStage("verifying");
  if (auto fd = platform::openFile(plan.paths.part, O_RDWR | O_NOFOLLOW)) {
    auto sum = netwire::SHA256OfOpen(*fd, plan.paths.part);
    if (sum && !checkBuild(*sum, plan.want))
      return Got{std::move(*fd), "the kept download already held the whole build"};
  }
  discardPart(plan.paths);
  plan.kept = 0;
  p.done.store(0);
  return {};
}

// A damaged installed build is mended block by block: only what is damaged is
// fetched. Without a block list, or from a server without ranges, the next ways
// download the build as for a fresh install.
Got repaired(Plan& plan, progress& p) {
  if (plan.kept > 0 || plan.b.Size <= 0 || !plan.b.Blocks || !isInstalled(plan.b.Version))
    return {};
  // Blocks of an encrypted copy cannot mend a build already turned into the
  // plaintext: the copy is downloaded whole and published with its record.
  const auto now = readPreload(plan.paths);
  const bool sealedNow = now && !now->sealed.empty();
  if (plan.preload && !plan.preload->sealed.empty() && !sealedNow) return {};
  Repair r = repairBuild(plan.from, plan.b, plan.paths, p, plan.opts);
  switch (r.end) {
    case Repair::End::paused: return paused(p);
    case Repair::End::failed: return failed(p, *r.error);
    case Repair::End::repaired: return Got{std::move(r.file), "repaired the damaged blocks"};
    case Repair::End::inPlace:
      return Got{std::move(r.file), "repaired the damaged blocks in place", false, true};
    case Repair::End::fallBack: break;
  }
  return {};
}

// Rebuilds the build from an installed older build and a patch, which costs a
// fraction of the whole build; checked like a download. Any failure on that
// way leaves neither the patch nor a part file behind, and the whole build is
// downloaded instead (a pause ends the install).
Got patched(Plan& plan, progress& p) {
  if (plan.kept > 0 || plan.b.Size <= 0) return {};
  auto src = findPatchSource(plan.b);
  if (!src) return {};
  const netwire::Build& b = plan.b;
  const std::string& tmp = plan.paths.part;
  auto fallBack = [&] {
    (void)platform::removeFile(plan.paths.patch);
    (void)platform::removeFile(tmp);
    if (p.stopAsked.load()) return paused(p);
    p.done.store(0);
    return Got{};
  };
  DownloadRequest req;
  req.places = placesOf(plan.from, src->patch.URL);
  req.path = plan.paths.patch;
  req.limit = std::max<int64_t>(0, src->patch.Size);
  req.settings = plan.opts;
  req.cancel = &p.stopAsked;
  DownloadHooks hooks;
  hooks.onOK = [&](const HttpHead&, int64_t, const std::string&) -> base::Status {
    p.total.store(b.Size);
    p.setStage("downloading");
    return {};
  };
  hooks.onWaiting = [&](std::chrono::milliseconds pause) {
    showWaiting(p, pause, *plan.opts.clock);
  };
  hooks.onNote = [&](const std::string& note) { p.setNote(note); };
  // A full disk ends the install: the whole build would need more room still.
  auto full = [&](const Error& e) {
    (void)platform::removeFile(plan.paths.patch);
    (void)platform::removeFile(tmp);
    logLine("the disk filled up while patching " + b.Version + ": " + e.text());
    return failed(p, diskFull(plan.paths.dir, src->patch.Size + b.Size));
  };
  auto got =
      downloadVerified(std::move(req), Expected{src->patch.SHA256, "", Expected::Id::none}, hooks);
  if (!got && got.error().error.is(Error::Code::noSpace)) return full(got.error().error);
  if (!got) return fallBack();
  auto out = openFresh(tmp, O_RDWR);
  if (!out) return fallBack();
  auto st = applyPatch(src->exe, plan.paths.patch, *out, tmp, b.Size,
                       [&](int64_t n) { p.done.store(n); });
  if (!st && st.error().is(Error::Code::noSpace)) return full(st.error());
  if (auto synced = st ? platform::syncFile(*out, tmp) : st; !synced) {
    if (synced.error().is(Error::Code::noSpace)) return full(synced.error());
    return fallBack();
  }
  (void)platform::removeFile(plan.paths.patch);
  // The same check as for a download, over the rebuilt file as it lies.
  auto sum = netwire::SHA256OfOpen(*out, tmp);
  if (!sum || checkBuild(*sum, plan.want)) return fallBack();
  p.setStage("verifying");
  return Got{std::move(*out), "fetched a patch of " + std::to_string(src->patch.Size) +
                                  " bytes from build " + src->patch.From};
}

// Keeps with the part's record how far its bytes were hashed (`m`), so that the
// next install of this build reads none of them again; a failure costs only that.
void keepHash(const Plan& plan, const netwire::Sha256Midstate& m) {
  auto part = platform::openFile(plan.paths.part, O_RDONLY | O_NOFOLLOW);
  PartRecord r = plan.record;
  if (part && noteHash(r, m, *part, plan.paths.part))
    (void)writePartRecord(plan.paths.partRecord, r);
}

// Downloads the build into the part, continuing the kept bytes (never through a
// link) or from a fresh part, the player's alone until it is published. When
// the transfer fails (any status included), the bytes the record describes stay
// for the next install of this build, and how far they were hashed; the sweep
// after a manifest check removes them once the build is offered no more.
Got downloaded(Plan& plan, progress& p) {
  const netwire::Build& b = plan.b;
  const VersionPaths& paths = plan.paths;
  auto fd = plan.kept > 0 ? platform::openFile(paths.part, O_RDWR | O_APPEND | O_NOFOLLOW)
                          : openFresh(paths.part, O_RDWR | O_APPEND);
  if (!fd) return failed(p, fd.error());
  // Kept bytes hashed before, and unchanged since, are not read again.
  std::optional<netwire::Sha256Midstate> hashed;
  if (auto written = platform::fileStamp(paths.partRecord); plan.earlier && written) {
    hashed = keptHash(*plan.earlier, written->second, *fd, paths.part);
  }
  netwire::Sha256Midstate reached;
  std::string how;
  DownloadHooks hooks;
  hooks.onOK = [&](const HttpHead& h, int64_t onDisk, const std::string& url) -> base::Status {
    // The record goes to the disk before the first byte, so that whatever
    // arrives can be continued; a continued answer keeps the validator (and
    // the place) of the answer it continues.
    if (onDisk == 0) {
      plan.record.validator = rangeValidator(h);
      plan.record.url = netwire::AddressKey(url);
    }
    if (auto st = writePartRecord(paths.partRecord, plan.record); !st) return st;
    how = onDisk > 0 ? "fetched the rest of the build from byte " + std::to_string(onDisk)
                     : "fetched the whole build";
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
  hooks.onWritten = [&](size_t n) {
    p.done.fetch_add(static_cast<int64_t>(n));
    p.measure(*plan.opts.clock);
  };
  hooks.onWaiting = [&](std::chrono::milliseconds pause) {
    showWaiting(p, pause, *plan.opts.clock);
  };
  hooks.onNote = [&](const std::string& note) { p.setNote(note); };
  hooks.onReceived = [&] { p.setStage("verifying"); };
  hooks.onHashed = [&](const netwire::Sha256Midstate& m) { reached = m; };
  DownloadRequest req;
  req.places = plan.places;
  req.path = paths.part;
  req.file = std::move(*fd);
  req.resumeFrom = plan.kept;
  req.validator = plan.record.validator;
  req.validatorFrom = plan.record.url;
  req.limit = std::max<int64_t>(0, b.Size);
  req.settings = plan.opts;
  req.cancel = &p.stopAsked;
  req.hashed = hashed;
  // The block list kept beside the build, when there is one: a wrong block is
  // then pinned on the place that sent it.
  if (b.Blocks && b.Size > 0) {
    if (auto list = blockListFor(plan.opts, plan.from, b, false)) {
      req.blocks = std::move(*list);
      req.blockSize = b.Blocks->Size;
    }
  }
  if (hashed && b.Blocks && b.Size > 0) {
    // A kept digest state is checked against the signed block list on every core.
    req.checkKept = [&](const platform::Fd& file) -> base::Status {
      auto list = blockListFor(plan.opts, plan.from, b, true, &p.stopAsked);
      if (!list) return base::Fail("no block list to check the kept part by");
      auto c =
          netwire::CheckBlocks(file, paths.part, *list, b.Size, b.Blocks->Size, 0, &p.stopAsked);
      if (!c) return std::unexpected(c.error());
      if (!c->damaged.empty())
        return base::Fail(std::to_string(c->damaged.size()) + " blocks differ");
      return {};
    };
  }
  auto got = downloadVerified(std::move(req), plan.want, hooks);
  if (got) return Got{std::move(*got), how};
  if (!got.error().keepsBytes() || bytesOnDisk(paths.part) == 0 ||
      !platform::pathExists(paths.partRecord)) {
    discardPart(paths);
  } else {
    keepHash(plan, reached);
  }
  if (got.error().kind == DownloadFailure::Kind::cancelled) return paused(p);
  // A full disk keeps what was written, as a break does: once there is room,
  // the next install goes on from there.
  if (got.error().error.is(Error::Code::noSpace)) {
    logLine("the disk filled up while " + paths.part + " was written: " + got.error().error.text());
    return failed(p, diskFull(paths.dir, b.Size - bytesOnDisk(paths.part)));
  }
  return failed(p, shownFailure(got.error(), Downloading::game));
}

// Makes the checked file runnable and renames it over the old executable
// through the descriptor it was checked through, never removing the old one
// first: until the new one is in place, the old one still runs.
void publish(const Plan& plan, platform::Fd& done, progress& p) {
  const VersionPaths& paths = plan.paths;
  // A locked build is never seen installed without its record; an encrypted
  // copy is never runnable.
  auto marked =
      plan.preload ? writePreload(paths, *plan.preload) : platform::removeFile(paths.preload);
  if (!marked) {
    discardPart(paths);
    return p.setErr(marked.error());
  }
  const bool sealed = plan.preload && !plan.preload->sealed.empty();
  if (auto st = platform::setMode(done, paths.part, sealed ? 0600 : 0755); !st) {
    discardPart(paths);
    return p.setErr(Error::wrap("could not make the download runnable: %w", st.error()));
  }
  if (auto st = platform::publishFd(done, paths.part, paths.game); !st) {
    discardPart(paths);
    return p.setErr(st.error());
  }
  // Its stamp now (the rename changed it) is that of a build just checked whole.
  recordIntact(paths, done, plan.b.SHA256);
  // Closed before anyone hears of it: a file still open for writing cannot be
  // started ("text file busy").
  (void)done.close(paths.game);
  (void)platform::removeFile(paths.partRecord);
  // What was just checked need not be hashed again to find patch sources.
  if (!plan.b.SHA256.empty() && !sealed)
    rememberBuildID(paths.game, netwire::BuildIDOfDigest(plan.b.SHA256));
  p.setStage("done");
  p.ok.store(true);
}

// Ends a repair made in place: the build is where it was, checked block by block.
void mended(const Plan& plan, platform::Fd& done, progress& p) {
  recordIntact(plan.paths, done, plan.b.SHA256);
  (void)done.close(plan.paths.game);
  p.setStage("done");
  p.ok.store(true);
}

// Installs `b` as install() says, the ways to the build tried in order; `how`
// says what it fetched, for the log.
void installBuild(const Sources& from, const netwire::Build& b, progress& p, const Settings& opts,
                  const PreloadRecord* preload, std::string& how) {
  p.setStage("connecting");
  Plan plan = makePlan(from, b, opts);
  plan.preload = preload;
  // Another launcher on this data folder may be installing or removing the same
  // version: its part file and executable are not ours to touch.
  auto lock = lockVersion(plan.paths);
  if (!lock) return p.setErr(lock.error());
  if (!*lock) return p.setErr(versionBusy(b.Version));
  if (auto st = prepare(plan); !st) return p.setErr(st.error());
  using Way = Got (*)(Plan&, progress&);
  for (Way way : {keptWhole, repaired, patched, downloaded}) {
    Got got = way(plan, p);
    if (got.ended) return;
    if (got.file) {
      how = got.how;
      return got.inPlace ? mended(plan, *got.file, p) : publish(plan, *got.file, p);
    }
  }
}

}  // namespace

Fetch bytesToFetch(const Sources& from, const netwire::Build& b, bool mayHash) {
  if (b.Size <= 0) return Fetch{b.Size, Fetch::Way::whole};
  const VersionPaths paths = versionPaths(b.Version);
  if (keptRecord(b, placesOf(from, b.URL), paths)) {
    return Fetch{std::max<int64_t>(0, b.Size - bytesOnDisk(paths.part)), Fetch::Way::rest};
  }
  if (auto src = findPatchSource(b, mayHash)) return Fetch{src->patch.Size, Fetch::Way::patch};
  return Fetch{b.Size, Fetch::Way::whole};
}

void install(const Sources& from, netwire::Build b, progress& p, const Settings& opts,
             const PreloadRecord* preload) {
  std::string where;
  for (const auto& place : placesOf(from, b.URL))
    where += (where.empty() ? "" : " or ") + netwire::ShownAddress(place.url);
  logLine("install " + b.Version + " from " + where);
  std::string how;
  installBuild(from, b, p, opts, preload, how);
  if (p.ok.load()) {
    logLine("installed " + b.Version + " (" + how + ")");
  } else if (p.paused.load()) {
    logLine("paused the install of " + b.Version + " at " + std::to_string(p.done.load()) +
            " bytes");
  } else if (const base::Error* err = p.Err()) {
    logLine("install of " + b.Version + " failed: " + err->text());
  }
}

}  // namespace launcher
