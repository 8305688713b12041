/*
 * Judges installed executables against the build a manifest offers and keeps each answer in a
 * small record in the version's folder. damagedBeforePlay and verifyInstalled both take the build
 * from judgedBy and hand it to checkInstalled, which compares block digests if blockListFor yields
 * a list and hashes the whole file if not. playGate and knownState later reuse the record only
 * while its stamp equals the file's present one. The answers live on disk and not in memory, so
 * checkInstalled must take the stamp before it reads and write the record last.
 */
#include "launcher/install/integrity.h"

#include <fcntl.h>

#include <memory>

#include "base/text.h"
#include "launcher/install/preload.h"
#include "launcher/net/download.h"
#include "launcher/net/http.h"
#include "launcher/state/record.h"
#include "launcher/store/log.h"
#include "launcher/store/names.h"
#include "launcher/store/store.h"
#include "netwire/build/blocks.h"
#include "netwire/build/seal.h"
#include "netwire/build/sha256.h"
#include "netwire/update/address.h"
#include "platform/path.h"

namespace launcher {

namespace {

// The largest block list that is fetched: 64 MiB of digests describe a build of
// 8 TiB in blocks of 4 MiB.
constexpr int64_t kBlockListLimit = int64_t{64} << 20;

// The fields point into `r` and `verdict`, so both must outlive the returned vector. Reading and
// writing share this one table, which keeps the two forms of the record in step.
std::vector<Field> recordFields(CheckRecord& r, std::string& verdict) {
  return {{"stamp", &r.stamp},
          {"sha256", &r.sha256},
          {"verdict", &verdict},
          {"blocks", &r.blocks, true},
          {"damaged", &r.damagedRuns, true},
          {"repair", &r.repairBytes, true}};
}

// The SHA-256 of the open file `fd` from its start, read in pieces so that a
// stop is heard within one; `hashed` hears the bytes read so far.
base::Result<std::string> sha256Stoppable(const platform::Fd& fd, const std::string& path,
                                          const std::atomic<bool>* cancel,
                                          const std::function<void(int64_t)>& hashed) {
  constexpr size_t kChunk = 1 << 20;
  // Left uninitialised: only the `*n` bytes that a read has just filled are hashed.
  auto buf = std::make_unique_for_overwrite<char[]>(kChunk);
  netwire::Sha256 h;
  // `at` is both the offset of the next read and the count reported to `hashed`.
  for (int64_t at = 0;;) {
    if (cancel && cancel->load()) return base::Stopped();
    auto n = platform::readAt(fd, buf.get(), kChunk, at, path);
    if (!n) return std::unexpected(n.error());
    // A read of zero bytes is the end of the file, so an empty file yields the digest of no bytes.
    if (*n == 0) return h.hex();
    h.update(buf.get(), *n);
    at += static_cast<int64_t>(*n);
    if (hashed) hashed(at);
  }
}

}  // namespace

// Stamps are compared as whole text, so a change in one number is enough to make them differ. Size
// 10, times 20 and 30, inode 4 and device 5 give "10 20 30 4 5". Another order or separator here
// would make the records already on disk mismatch and force a new check of each build.
std::string stampText(const platform::FileIdentity& id) {
  return std::to_string(id.size) + " " + std::to_string(id.modified) + " " +
         std::to_string(id.changed) + " " + std::to_string(id.inode) + " " +
         std::to_string(id.device);
}

std::optional<CheckRecord> decodeCheckRecord(std::string_view raw) {
  CheckRecord r;
  std::string verdict;
  auto fields = recordFields(r, verdict);
  // The verdict must be one of the two known words; otherwise an unknown word would pass as intact
  // in the assignment below.
  if (!readRecord(raw, fields) || r.stamp.empty() ||
      (verdict != "intact" && verdict != "damaged")) {
    return std::nullopt;
  }
  r.damaged = verdict == "damaged";
  return r;
}

std::optional<CheckRecord> readCheckRecord(const VersionPaths& paths) {
  auto raw = platform::readFile(paths.checked, 1 << 20);
  // No file and an undecodable one look the same to callers, and playGate answers both with a new
  // check.
  if (!raw) return std::nullopt;
  return decodeCheckRecord(*raw);
}

void writeCheckRecord(const VersionPaths& paths, const CheckRecord& r) {
  // recordFields needs mutable fields to point at, and `r` is const.
  CheckRecord copy = r;
  std::string verdict = r.damaged ? "damaged" : "intact";
  (void)platform::writeFileDurably(
      paths.checked, writeRecord(recordFields(copy, verdict), Layout::lines) + "\n", 0600);
}

void recordIntact(const VersionPaths& paths, const platform::Fd& fd, const std::string& sha256) {
  auto id = platform::fileIdentity(fd, paths.game);
  // Without a stamp nothing is written; an earlier record stays and still has to match by its own
  // stamp.
  if (!id) return;
  CheckRecord r;
  r.stamp = stampText(*id);
  r.sha256 = sha256;
  writeCheckRecord(paths, r);
}

// Blocks 3, 4, 5, 9 become "3-5" and "9": `j` walks from 3 to the last neighbour 5, then `i`
// resumes behind it at 9, which stands alone.
std::vector<std::string> blockRuns(const std::vector<int64_t>& blocks) {
  std::vector<std::string> runs;
  for (size_t i = 0; i < blocks.size();) {
    size_t j = i;
    while (j + 1 < blocks.size() && blocks[j + 1] == blocks[j] + 1) ++j;
    runs.push_back(std::to_string(blocks[i]) + (j > i ? "-" + std::to_string(blocks[j]) : ""));
    i = j + 1;
  }
  return runs;
}

std::optional<std::vector<int64_t>> runBlocks(const std::vector<std::string>& runs, int64_t count) {
  std::vector<int64_t> out;
  for (const auto& run : runs) {
    // Without a dash, substr up to npos takes the whole run, and `last` below equals `first`.
    const size_t dash = run.find('-');
    auto first = base::ParseDecimal(run.substr(0, dash));
    auto last = dash == std::string::npos ? first : base::ParseDecimal(run.substr(dash + 1));
    // The bounds are tested before the run is expanded, so a huge range never fills memory. Runs
    // must also ascend without overlap: with a count of 10, "3-5" and "9" pass, while "3-5" and
    // "5" fail because 5 is already the last block; with a count of 9, "9" fails too.
    if (!first || !last || *first > *last || *last >= count ||
        (!out.empty() && *first <= out.back())) {
      return std::nullopt;
    }
    for (int64_t i = *first; i <= *last; ++i) out.push_back(i);
  }
  return out;
}

const netwire::Build* offeredFor(const netwire::Manifest* m, std::string_view v) {
  if (!m) return nullptr;
  const auto& builds = m->OfferedFor(netwire::kThisOS);
  for (const auto& b : builds) {
    if (b.Version == v) return &b;
  }
  // Different version texts can reduce to the same folder name. The exact text was tried over the
  // whole list first, so an earlier build that merely shares the folder cannot win over it.
  const std::string dir = safeVersion(v);
  for (const auto& b : builds) {
    if (safeVersion(b.Version) == dir) return &b;
  }
  return nullptr;
}

std::optional<netwire::Build> judgedBy(const netwire::Manifest* m, std::string_view v) {
  const netwire::Build* found = offeredFor(m, v);
  if (!found) return std::nullopt;
  auto preload = readPreload(versionPaths(v));
  // A non-empty `sealed` means the file on disk is still the encrypted copy, whose digest differs
  // from the opened one. unsealInPlace clears that field once the file is plaintext, and from then
  // on the opened form applies.
  netwire::Build b = preload && !preload->sealed.empty() ? netwire::DownloadForm(*found)
                                                         : netwire::OpenedForm(*found);
  if (b.SHA256.empty()) return std::nullopt;
  return b;
}

std::optional<std::string> blockListFor(const Settings& s, const Sources& from,
                                        const netwire::Build& b, bool mayFetch,
                                        const std::atomic<bool>* cancel) {
  if (!b.Blocks || b.Size <= 0 || !netwire::ValidBlockSize(b.Blocks->Size)) return std::nullopt;
  // Two blocks at 32 bytes a digest make a list of 64 bytes. The size and block size were checked
  // above, before they enter this calculation.
  const int64_t length =
      netwire::BlockCount(b.Size, b.Blocks->Size) * static_cast<int64_t>(netwire::kBlockDigestLen);
  if (length > kBlockListLimit) return std::nullopt;
  const std::string kept = versionPaths(b.Version).blocks;
  // The limit leaves room for one byte too many, so that an overlong file is not mistaken for one
  // of the right length. A kept list that does not match counts as absent and is replaced by a
  // fetched one.
  if (auto raw = platform::readFile(kept, static_cast<size_t>(length) + 1);
      raw && netwire::BlockListMatches(*raw, *b.Blocks, b.Size)) {
    return std::move(*raw);
  }
  if (!mayFetch) return std::nullopt;
  // Each place in turn: one that cannot send it, or sends another list, is
  // followed by the next.
  Failover places(placesOf(from, b.Blocks->URL), *s.clock);
  while (true) {
    const std::string& url = places.current().url;
    auto got = getBody(s, url, static_cast<size_t>(length) + 1, cancel);
    if (got && netwire::BlockListMatches(*got, *b.Blocks, b.Size)) {
      (void)platform::writeFileDurably(kept, *got, 0600);
      return std::move(*got);
    }
    if (!got) {
      logLine("could not fetch the block list of " + b.Version + ": " + got.error().text());
    } else {
      logLine("refused the block list of " + b.Version + " from " + netwire::ShownAddress(url) +
              ": it does not match what the signed manifest describes");
    }
    // A stop is handled before the place is marked as failed, since it says nothing about that
    // place.
    if (!got && got.error().is(base::Error::Code::stopped)) return std::nullopt;
    const base::Error why =
        got ? base::Error("the block list does not match the signed manifest") : got.error();
    // When no place is left to ask, the caller gets no list and checkInstalled falls back to the
    // whole-file digest.
    if (!places.failed(got ? "sent a wrong file" : "no block list", why,
                       Failover::Fault::wrongFile))
      return std::nullopt;
  }
}

base::Result<Verdict> checkInstalled(const Settings& s, const Sources& from,
                                     const netwire::Build& b, bool mayFetch,
                                     const std::atomic<bool>* cancel,
                                     const std::function<void(int64_t, int64_t)>& hashed) {
  const VersionPaths paths = versionPaths(b.Version);
  const std::string& exe = paths.game;
  auto fd = platform::openFile(exe, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  // The stamp before the first byte is read: a file changed during the check no
  // longer matches it and is checked again next time.
  auto id = platform::fileIdentity(*fd, exe);
  if (!id) return std::unexpected(id.error());
  Verdict v;
  if (auto list = blockListFor(s, from, b, mayFetch, cancel)) {
    auto c =
        netwire::CheckBlocks(*fd, exe, *list, b.Size, b.Blocks->Size, 0, cancel, [&](int64_t n) {
          if (hashed) hashed(n, b.Size);
        });
    // This returns before a record is written, so a stopped check leaves the earlier record as it
    // was.
    if (!c) return std::unexpected(c.error());
    v = Verdict{!c->intact(), true, c->blocks, std::move(c->damaged), c->damagedBytes};
  } else {
    auto sum = sha256Stoppable(*fd, exe, cancel, [&](int64_t n) {
      if (hashed) hashed(n, id->size);
    });
    // Only a stop is passed on as an error; other read failures become a damaged verdict below.
    if (!sum && sum.error().is(base::Error::Code::stopped)) return std::unexpected(sum.error());
    // A file that cannot be read is no build either.
    v.damaged = !sum || checkBuild(*sum, Expected{b.SHA256, b.Build}).has_value();
  }
  // The digest kept is that of the build judged against, not the one computed from the file, so
  // that knownState can tell which build the verdict concerns.
  CheckRecord r{stampText(*id), b.SHA256, v.damaged, v.blocks, blockRuns(v.damagedBlocks),
                v.repairBytes};
  writeCheckRecord(paths, r);
  logLine("checked " + b.Version + ": " + (v.damaged ? "damaged" : "intact"));
  return v;
}

PlayGate playGate(std::string_view v) {
  const VersionPaths paths = versionPaths(v);
  auto rec = readCheckRecord(paths);
  if (!rec) return PlayGate::check;
  auto id = platform::fileIdentity(paths.game);
  // An executable that is gone or cannot be examined also asks for a check.
  if (!id || stampText(*id) != rec->stamp) return PlayGate::check;
  return rec->damaged ? PlayGate::damaged : PlayGate::start;
}

std::optional<CheckRecord> knownState(const netwire::Build& b, const VersionPaths& paths) {
  auto rec = readCheckRecord(paths);
  // A verdict against another build says nothing about `b`, even if the file is unchanged.
  // playGate has no build at hand and relies on the stamp alone.
  if (!rec || !base::EqualFoldASCII(rec->sha256, b.SHA256)) return std::nullopt;
  auto id = platform::fileIdentity(paths.game);
  if (!id || stampText(*id) != rec->stamp) return std::nullopt;
  return rec;
}

base::Result<bool> damagedBeforePlay(
    const Settings& s, const std::string& manifestURL, std::string_view v,
    const std::function<std::shared_ptr<const netwire::Manifest>()>& manifest, bool mayFetch,
    const std::atomic<bool>* cancel, const std::function<void(int64_t, int64_t)>& hashed) {
  switch (playGate(v)) {
    case PlayGate::start: return false;
    case PlayGate::damaged: return true;
    case PlayGate::check: break;
  }
  if (!isInstalled(v)) return false;  // starting it says so
  // Held until the end, because the mirrors are read from it below. It cannot be null there:
  // judgedBy offers nothing for a null manifest.
  const auto m = manifest();
  const auto offered = judgedBy(m.get(), v);
  // Without the signed list there is nothing to judge it by: it starts as it is.
  if (!offered) return false;
  netwire::Build b = *offered;
  b.Version = std::string(v);  // its folder, as the player named it
  auto verdict = checkInstalled(s, Sources(manifestURL, m->Mirrors), b, mayFetch, cancel, hashed);
  if (!verdict) {
    if (verdict.error().is(base::Error::Code::stopped)) return std::unexpected(verdict.error());
    return false;  // not there to be read: starting it says why
  }
  return verdict->damaged;
}

VerifyReport verifyInstalled(const Settings& s, const std::string& manifestURL,
                             const netwire::Manifest* m) {
  VerifyReport report;
  // With no manifest judgedBy finds nothing, so each version is reported as not checked and
  // `damaged` stays false.
  const Sources from = m ? Sources(manifestURL, m->Mirrors) : Sources(manifestURL);
  for (const auto& v : installed()) {
    const auto offered = judgedBy(m, v);
    if (!offered) {
      report.lines.push_back(v + ": not in the update list, not checked");
      continue;
    }
    netwire::Build b = *offered;
    b.Version = v;
    auto verdict = checkInstalled(s, from, b, true);
    // A check that failed with an error falls through and is reported as damaged, without counts.
    if (verdict && !verdict->damaged) {
      report.lines.push_back(v + ": intact");
      continue;
    }
    report.damaged = true;
    if (verdict && verdict->counted) {
      report.lines.push_back(v + ": damaged (" + std::to_string(verdict->damagedBlocks.size()) +
                             " of " + std::to_string(verdict->blocks) + " blocks, " +
                             std::to_string(base::WholeMB(verdict->repairBytes)) +
                             " MB to repair)");
    } else {
      report.lines.push_back(v + ": damaged");
    }
  }
  return report;
}

std::string damagedInWindow(std::string_view v) {
  return "version " + std::string(v) + " is damaged; INSTALL repairs it";
}

std::string damagedOnCommandLine(std::string_view v) {
  return "version " + std::string(v) + " is damaged; open the launcher to repair it";
}

}  // namespace launcher
