#include "launcher/install/resume.h"

#include "base/clock.h"
#include "base/hex.h"
#include "base/text.h"
#include "launcher/install/integrity.h"
#include "launcher/net/http.h"
#include "launcher/state/record.h"
#include "launcher/store/names.h"
#include "launcher/store/store.h"
#include "netwire/build/seal.h"
#include "platform/file.h"
#include "platform/path.h"

namespace launcher {

std::optional<PartRecord> readPartRecord(const std::string& path) {
  auto raw = platform::readFile(path, 4096);
  if (!raw) return std::nullopt;
  return decodePartRecord(*raw);
}

namespace {

std::vector<Field> recordFields(PartRecord& r) {
  return {{"sha256", &r.sha256},    {"size", &r.size},           {"validator", &r.validator},
          {"url", &r.url},          {"hashed", &r.hashed, true}, {"midstate", &r.midstate, true},
          {"stamp", &r.stamp, true}};
}

}  // namespace

std::optional<PartRecord> decodePartRecord(std::string_view raw) {
  PartRecord r;
  auto fields = recordFields(r);
  // The digest and the size say which build the bytes belong to: without them
  // the record describes nothing.
  if (!readRecord(raw, fields) || !fields[0].found || !fields[1].found || r.sha256.empty())
    return std::nullopt;
  return r;
}

base::Status writePartRecord(const std::string& path, const PartRecord& r) {
  PartRecord copy = r;
  // Only the player's to read: the address may still say where they download from.
  return platform::writeFileDurably(path, writeRecord(recordFields(copy), Layout::lines) + "\n",
                                    0600);
}

std::optional<netwire::Sha256Midstate> keptHash(const PartRecord& r, int64_t recordWritten,
                                                const platform::Fd& part, const std::string& path) {
  if (r.hashed <= 0 || r.stamp.empty()) return std::nullopt;
  auto id = platform::fileIdentity(part, path);
  auto state = base::FromHex(r.midstate);
  if (!id || stampText(*id) != r.stamp || id->changed >= recordWritten || r.hashed > id->size ||
      !state) {
    return std::nullopt;
  }
  netwire::Sha256Midstate m{r.hashed, std::move(*state)};
  if (!netwire::ResumableSha256::From(m)) return std::nullopt;
  return m;
}

bool noteHash(PartRecord& r, const netwire::Sha256Midstate& m, const platform::Fd& part,
              const std::string& path) {
  r.hashed = 0;
  r.midstate.clear();
  r.stamp.clear();
  if (m.at <= 0 || !platform::syncFile(part, path)) return false;
  auto id = platform::fileIdentity(part, path);
  if (!id || m.at > id->size) return false;
  // The file system stamps files by a clock that moves in ticks of up to 10 ms.
  using namespace std::chrono;
  const auto past =
      system_clock::time_point(duration_cast<system_clock::duration>(nanoseconds(id->changed))) +
      10ms;
  if (const auto left = past - system_clock::now(); left > left.zero()) {
    // The file system's clock is the system's, whatever clock the download runs by.
    const base::Clock& system = base::SystemClock();
    (void)system.waitUntil(system.now() + ceil<milliseconds>(left), nullptr);
  }
  r.hashed = m.at;
  r.midstate = base::ToHex(m.state);
  r.stamp = stampText(*id);
  return true;
}

void discardPart(const VersionPaths& paths) {
  (void)platform::removeFile(paths.part);
  (void)platform::removeFile(paths.partRecord);
}

void sweepParts(const netwire::Manifest& m, std::string_view busy) {
  const std::string root = rootDir();
  auto dirs = platform::subdirectories(platform::joinPath({root, names::kVersions}));
  if (!dirs) return;
  for (const auto& dir : *dirs) {
    // Only directories that installs make; another name would lead elsewhere.
    if (dir != safeVersion(dir) || (!busy.empty() && dir == safeVersion(busy))) continue;
    const VersionPaths paths = versionPaths(root, dir);
    auto rec = readPartRecord(paths.partRecord);
    if (!rec) continue;
    // A record whose part is gone describes nothing: the install that wrote it
    // published the build (or was cut right after) and never got to remove it.
    if (!platform::pathExists(paths.part)) {
      if (auto lock = lockVersion(paths); lock && *lock)
        (void)platform::removeFile(paths.partRecord);
      continue;
    }
    bool offered = false;
    for (const auto& b : m.OfferedFor(netwire::kThisOS)) {
      // A sealed build downloads as its encrypted copy.
      offered = offered || (safeVersion(b.Version) == dir &&
                            base::EqualFoldASCII(netwire::DownloadForm(b).SHA256, rec->sha256));
    }
    if (offered) continue;
    // A version another launcher is installing is its own business.
    auto lock = lockVersion(paths);
    if (lock && *lock) discardPart(paths);
  }
}

}  // namespace launcher
