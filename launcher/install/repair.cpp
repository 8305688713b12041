#include "launcher/install/repair.h"

#include <fcntl.h>

#include <memory>

#include "base/scope.h"
#include "launcher/install/integrity.h"
#include "launcher/install/resume.h"
#include "launcher/net/download.h"
#include "launcher/net/http.h"
#include "launcher/net/pipeline.h"
#include "launcher/store/log.h"
#include "launcher/store/store.h"
#include "netwire/build/blocks.h"
#include "netwire/build/buildid.h"
#include "netwire/build/sha256.h"
#include "netwire/update/address.h"
#include "platform/path.h"

namespace launcher {

using base::Error;

namespace {

using Kind = DownloadFailure::Kind;

// How the request for one run of blocks ended.
struct RunAttempt {
  bool noRanges = false;  // a place sent the whole file instead (200) and none served the run
  std::optional<DownloadFailure> failure;
};

// Fetches the damaged blocks of one build into the part file, a run of adjacent
// blocks a request, each block checked against the block list as it completes.
class BlockFetcher {
 public:
  BlockFetcher(Failover& places, const netwire::Build& b, const std::string& list,
               const platform::Fd& part, const std::string& path, progress& p, const Settings& opts)
      : places_(places),
        b_(b),
        list_(list),
        part_(part),
        path_(path),
        p_(p),
        opts_(opts),
        blockSize_(b.Blocks->Size) {}

  // Fetches blocks `first` to `last` from the places in turn, trying a busy
  // server or a broken transfer again (from the first block not yet complete)
  // as the options allow. A place that answers a range with the whole file is
  // asked no more in this repair and the next is; when no place serves the
  // run, the whole build is downloaded instead.
  RunAttempt fetchRun(int64_t first, int64_t last) {
    complete_ = first;
    DownloadHooks hooks;
    hooks.onWaiting = [&](std::chrono::milliseconds pause) {
      showWaiting(p_, pause, *opts_.clock);
    };
    hooks.onNote = [&](const std::string& note) { p_.setNote(note); };
    auto failure = acrossPlaces(
        places_, opts_, &p_.stopAsked, hooks, [&](const std::string& url, auto timeout) {
          bool noRanges = false;
          Tried t = request(url, last, timeout, noRanges);
          if (noRanges) {
            sawNoRanges_ = true;
            t.failure = DownloadFailure{Kind::noRanges,
                                        Error("get " + netwire::ShownAddress(url) +
                                              ": the server sent the whole file for a range")};
          }
          return t;
        });
    // Stopped is stopped; otherwise a run that failed where a place had no
    // ranges may still be had whole.
    const bool stopped = failure && failure->error.is(Error::Code::stopped);
    return RunAttempt{failure && !stopped && sawNoRanges_, failure};
  }

 private:
  // The end of block `i` in the build.
  int64_t blockEnd(int64_t i) const { return std::min(b_.Size, (i + 1) * blockSize_); }

  // Asks `url` for the blocks from the first one not yet complete to `last`.
  Tried request(const std::string& url, int64_t last, std::chrono::milliseconds timeout,
                bool& noRanges) {
    Tried a;
    const int64_t from = complete_ * blockSize_, to = blockEnd(last);
    int64_t at = from, block = complete_;
    auto hash = std::make_unique<netwire::Sha256>();
    std::string pending;  // the bytes of the block not yet complete
    pending.reserve(static_cast<size_t>(blockSize_));
    auto stop = [&](Kind kind, Error e) {
      a.failure = DownloadFailure{kind, std::move(e)};
      return false;
    };
    HttpExtras extras;
    extras.rangeFrom = from;
    extras.rangeTo = to - 1;
    extras.stall = opts_.stall;
    extras.maxRate = opts_.maxRate;
    extras.cancel = &p_.stopAsked;
    bool answered = false;
    auto r = httpGet(
        opts_, url, timeout,
        [&](const HttpHead& h) {
          a.status = h.code;
          a.retryAfter = h.retryAfter;
          if (h.code == 200) {
            noRanges = true;
            return false;
          }
          if (h.code != 206) return stop(Kind::badStatus, Error("server said " + h.status));
          if (h.rangeStart != from)
            return stop(Kind::badStatus, Error("server sent another part of the file"));
          answered = true;
          return true;
        },
        [&](const char* data, size_t n) {
          while (n > 0) {
            if (at >= to)
              return stop(Kind::tooLarge,
                          Error("the download is larger than the signed manifest says"));
            const size_t k = static_cast<size_t>(
                std::min<int64_t>(static_cast<int64_t>(n), blockEnd(block) - at));
            // A block is written whole once it matches the list: the file never
            // holds bytes that were not checked, and a cut leaves a block as it was.
            pending.append(data, k);
            hash->update(data, k);
            at += static_cast<int64_t>(k);
            data += k;
            n -= k;
            p_.done.fetch_add(static_cast<int64_t>(k));
            if (at == blockEnd(block)) {
              auto got = hash->raw();
              if (!got ||
                  *got != list_.substr(static_cast<size_t>(block) * netwire::kBlockDigestLen,
                                       netwire::kBlockDigestLen)) {
                return stop(
                    Kind::wrongDigest,
                    Error("the download does not match what the signed manifest describes"));
              }
              if (auto st = platform::writeAt(part_, pending, block * blockSize_, path_); !st) {
                return stop(Kind::writeFailed, st.error());
              }
              pending.clear();
              complete_ = ++block;
              hash = std::make_unique<netwire::Sha256>();
            }
          }
          p_.measure(*opts_.clock);
          return true;
        },
        kDownloadBuffer, extras);
    if (!r && r.error().error.is(Error::Code::stopped)) {
      a.failure = pausedDownload();
      return a;
    }
    if (noRanges || a.failure) return a;
    if (!r) {
      a.stalled = r.error().stalled;
      a.failure = DownloadFailure{r.error().responded ? Kind::interrupted : Kind::noResponse,
                                  r.error().error};
    } else if (!answered) {
      a.failure = DownloadFailure{Kind::noResponse,
                                  Error("get " + netwire::ShownAddress(url) + ": no response")};
    } else if (at < to) {
      a.failure = DownloadFailure{
          Kind::interrupted,
          Error("get " + netwire::ShownAddress(url) + ": the server sent less than was asked for")};
    }
    return a;
  }

  Failover& places_;
  const netwire::Build& b_;
  const std::string& list_;
  const platform::Fd& part_;
  const std::string& path_;
  progress& p_;
  const Settings& opts_;
  const int64_t blockSize_;
  int64_t complete_ = 0;      // the first block of the current run not yet in place
  bool sawNoRanges_ = false;  // a place answered a range with the whole file
};

// The damaged blocks of the installed build (open as `exeFd`): what the last
// check recorded when the file is unchanged since, else what checking every
// block finds.
base::Result<std::vector<int64_t>> damagedBlocks(const netwire::Build& b, const VersionPaths& paths,
                                                 const std::string& list, const platform::Fd& exeFd,
                                                 progress& p, bool* recorded = nullptr) {
  const int64_t count = netwire::BlockCount(b.Size, b.Blocks->Size);
  auto id = platform::fileIdentity(exeFd, paths.game);
  if (auto known = knownState(b, paths);
      known && id && stampText(*id) == known->stamp && known->blocks == count) {
    if (auto blocks = runBlocks(known->damagedRuns, count)) {
      if (recorded) *recorded = true;
      return *blocks;
    }
  }
  p.total.store(b.Size);
  p.setStage("verifying");
  auto c = netwire::CheckBlocks(exeFd, paths.game, list, b.Size, b.Blocks->Size, 0, &p.stopAsked,
                                [&](int64_t n) { p.done.store(n); });
  if (!c) return std::unexpected(c.error());
  return std::move(c->damaged);
}

// Completes the part, whose `damaged` blocks are in place, with the intact
// blocks of the installed build, copied in order inside the kernel, while a
// read-back pass hashes the part right behind the copy: the copy and the hash
// run at once, and the digest is of the part as it lies on the disk. Returns
// that digest; a pause stops it.
base::Result<std::string> copyIntactAndHash(const netwire::Build& b, const VersionPaths& paths,
                                            const platform::Fd& exeFd, const platform::Fd& part,
                                            const std::vector<int64_t>& damaged,
                                            const std::atomic<bool>& stop) {
  constexpr int64_t kWritebackStep = 8 << 20;
  const int64_t blockSize = b.Blocks->Size;
  ReadBack readBack(part, paths.part, 0);
  size_t next = 0;  // the first damaged block not yet passed
  int64_t flushed = 0;
  for (int64_t at = 0; at < b.Size;) {
    const int64_t block = at / blockSize, end = std::min(b.Size, (block + 1) * blockSize);
    if (next < damaged.size() && damaged[next] == block) {
      ++next;  // fetched already
    } else {
      // A build shorter than it should be leaves a hole: the digest tells.
      auto n = platform::copyRange(exeFd, paths.game, part, paths.part, at, end - at);
      if (!n) return std::unexpected(n.error());
    }
    at = end;
    readBack.written(at);
    // Put the copy on the disk as it grows, so that the final flush has little left.
    if (at - flushed >= kWritebackStep || at == b.Size) {
      platform::startWriteback(part, flushed, at - flushed);
      flushed = at;
    }
    if (stop.load()) return base::Stopped();
  }
  return readBack.finish();
}

// How a repair that brings no build ended, and why when it failed.
Repair ending(Repair::End end, std::optional<Error> e = std::nullopt) {
  return Repair{end, std::nullopt, std::move(e)};
}

// Fetches the `damaged` blocks of `b` into `file` (named `path`), a run of
// adjacent blocks a request; nullopt when all came, else how the repair ends.
std::optional<Repair> fetchDamaged(const Sources& from, const netwire::Build& b,
                                   const std::string& list, const std::vector<int64_t>& damaged,
                                   const platform::Fd& file, const std::string& path, progress& p,
                                   const Settings& opts) {
  int64_t toFetch = 0;
  for (int64_t i : damaged)
    toFetch += std::min(b.Size, (i + 1) * b.Blocks->Size) - i * b.Blocks->Size;
  p.done.store(0);
  p.total.store(toFetch);
  p.setStage("downloading");
  Failover places(placesOf(from, b.URL), *opts.clock);
  logLine("repairing " + b.Version + ": " + std::to_string(damaged.size()) + " damaged blocks, " +
          std::to_string(toFetch) + " bytes from " + netwire::ShownAddress(places.current().url));
  BlockFetcher fetcher(places, b, list, file, path, p, opts);
  for (size_t i = 0; i < damaged.size();) {
    size_t j = i;
    while (j + 1 < damaged.size() && damaged[j + 1] == damaged[j] + 1) ++j;
    RunAttempt a = fetcher.fetchRun(damaged[i], damaged[j]);
    if (a.noRanges) {
      logLine("no place could send the damaged blocks of " + b.Version +
              " alone: downloading the whole build");
      return ending(Repair::End::fallBack);
    }
    if (a.failure) {
      if (a.failure->error.is(Error::Code::stopped)) return ending(Repair::End::paused);
      if (a.failure->error.is(Error::Code::noSpace))
        return ending(Repair::End::failed, diskFull(platform::dirName(path), toFetch));
      return ending(Repair::End::failed, shownFailure(*a.failure, Downloading::game));
    }
    i = j + 1;
  }
  return std::nullopt;
}

// Mends the installed build where it lies: only the damaged blocks are written,
// each checked as it completes; the blocks the check found intact are not read.
Repair repairInPlace(const Sources& from, const netwire::Build& b, const VersionPaths& paths,
                     const std::string& list, const std::vector<int64_t>& damaged, bool recorded,
                     progress& p, const Settings& opts) {
  auto fd = platform::openFile(paths.game, O_RDWR | O_NOFOLLOW);
  if (!fd) return ending(Repair::End::fallBack);
  if (auto end = fetchDamaged(from, b, list, damaged, *fd, paths.game, p, opts))
    return std::move(*end);
  // Damage known from the record of an earlier check is checked once more now,
  // on every core: a record is only as good as the file it was written for.
  if (recorded) {
    p.setStage("verifying");
    auto c = netwire::CheckBlocks(*fd, paths.game, list, b.Size, b.Blocks->Size, 0, &p.stopAsked);
    if (!c) {
      return ending(c.error().is(Error::Code::stopped) ? Repair::End::paused
                                                       : Repair::End::fallBack);
    }
    if (!c->intact()) {
      if (auto end = fetchDamaged(from, b, list, c->damaged, *fd, paths.game, p, opts))
        return std::move(*end);
    }
  }
  // A file longer than the build loses what lies beyond it.
  if (auto st = platform::truncateFile(*fd, b.Size, paths.game); !st)
    return ending(Repair::End::failed, st.error());
  if (auto st = platform::syncFile(*fd, paths.game); !st)
    return ending(Repair::End::failed, st.error());
  return {Repair::End::inPlace, std::move(*fd), std::nullopt};
}

}  // namespace

Repair repairBuild(const Sources& from, const netwire::Build& b, const VersionPaths& paths,
                   progress& p, const Settings& opts) {
  const std::string& tmp = paths.part;
  // Whatever way the repair ends but the repaired one, the part goes.
  base::ScopeExit discard([&] {
    discardPart(paths);
    p.done.store(0);
  });
  auto list = blockListFor(opts, from, b, true, &p.stopAsked);
  if (p.stopAsked.load()) return ending(Repair::End::paused);
  if (!list) return ending(Repair::End::fallBack);
  const std::string& exe = paths.game;
  auto exeFd = platform::openFile(exe, O_RDONLY | O_NOFOLLOW);
  if (!exeFd) return ending(Repair::End::fallBack);
  bool recorded = false;
  auto damaged = damagedBlocks(b, paths, *list, *exeFd, p, &recorded);
  if (!damaged)
    return ending(damaged.error().is(Error::Code::stopped) ? Repair::End::paused
                                                           : Repair::End::fallBack);
  // In place only while no game of the version runs; the running lock held
  // exclusively keeps one from starting until the file is whole again.
  if (auto idle = holdNotRunning(paths); idle && *idle) {
    Repair r = repairInPlace(from, b, paths, *list, *damaged, recorded, p, opts);
    if (r.end == Repair::End::inPlace) discard.release();
    return r;
  }
  auto part = openFresh(tmp, O_RDWR);
  if (!part) return ending(Repair::End::fallBack);
  // A clone shares the installed file's blocks where the file system can: then
  // only what is fetched is new on the disk. Elsewhere the fetched blocks go
  // first, into a part of the build's size, and the rest is copied afterwards
  // while it is hashed.
  const bool cloned = platform::cloneFile(*exeFd, *part);
  if (auto st = platform::truncateFile(*part, b.Size, tmp); !st)
    return ending(Repair::End::failed, st.error());

  if (auto end = fetchDamaged(from, b, *list, *damaged, *part, tmp, p, opts))
    return std::move(*end);
  p.setStage("verifying");
  // The same check as for a download, over the repaired file as it lies; it is
  // flushed to the disk when it is published, after the check.
  auto sum = cloned ? netwire::SHA256OfOpen(*part, tmp)
                    : copyIntactAndHash(b, paths, *exeFd, *part, *damaged, p.stopAsked);
  if (!sum && sum.error().is(Error::Code::stopped)) return ending(Repair::End::paused);
  if (!sum && sum.error().is(Error::Code::noSpace))
    return ending(Repair::End::failed, diskFull(paths.dir, b.Size));
  if (!sum) {
    logLine("could not copy " + exe + " to repair it: " + sum.error().text());
    return ending(Repair::End::fallBack);
  }
  if (checkBuild(*sum, Expected{b.SHA256, b.Build})) {
    logLine("the repaired " + b.Version +
            " is not the build the manifest names: downloading the whole build");
    return ending(Repair::End::fallBack);
  }
  discard.release();
  return {Repair::End::repaired, std::move(*part), std::nullopt};
}

}  // namespace launcher
