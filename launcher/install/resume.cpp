#include "launcher/install/resume.h"


#include "base/text.h"
#include "launcher/install/names.h"
#include "launcher/install/store.h"
#include "launcher/state/record.h"
#include "platform/file.h"
#include "platform/path.h"

namespace launcher {

std::string partPath(std::string_view v) { return platform::joinPath({versionDir(v), names::kPart}); }

std::string partRecordPath(std::string_view v) { return platform::joinPath({versionDir(v), names::kPartRecord}); }

std::optional<PartRecord> readPartRecord(const std::string& path) {
  auto raw = platform::readFile(path, 4096);
  if (!raw) return std::nullopt;
  return decodePartRecord(*raw);
}

namespace {

std::vector<Field> recordFields(PartRecord& r) {
  return {{"sha256", &r.sha256}, {"size", &r.size}, {"validator", &r.validator}, {"url", &r.url}};
}

}  // namespace

std::optional<PartRecord> decodePartRecord(std::string_view raw) {
  PartRecord r;
  auto fields = recordFields(r);
  // The digest and the size say which build the bytes belong to: without them
  // the record describes nothing.
  if (!readRecord(raw, fields) || !fields[0].found || !fields[1].found || r.sha256.empty()) return std::nullopt;
  return r;
}

base::Status writePartRecord(const std::string& path, const PartRecord& r) {
  PartRecord copy = r;
  // Only the player's to read: the address may still say where they download from.
  return platform::writeFileDurably(path, writeRecord(recordFields(copy), Layout::lines) + "\n", 0600);
}

void discardPart(std::string_view v) {
  (void)platform::removeFile(partPath(v));
  (void)platform::removeFile(partRecordPath(v));
}

void sweepParts(const netwire::Manifest& m, std::string_view busy) {
  auto dirs = platform::subdirectories(versionsDir());
  if (!dirs) return;
  for (const auto& dir : *dirs) {
    // Only directories that installs make; another name would lead elsewhere.
    if (dir != safeVersion(dir) || (!busy.empty() && dir == safeVersion(busy))) continue;
    auto rec = readPartRecord(partRecordPath(dir));
    if (!rec) continue;
    // A record whose part is gone describes nothing: the install that wrote it
    // published the build (or was cut right after) and never got to remove it.
    if (!platform::pathExists(partPath(dir))) {
      if (auto lock = lockVersion(dir); lock && *lock) (void)platform::removeFile(partRecordPath(dir));
      continue;
    }
    bool offered = false;
    for (const auto& b : m.OfferedFor(netwire::kThisOS)) {
      offered = offered || (safeVersion(b.Version) == dir && base::EqualFoldASCII(b.SHA256, rec->sha256));
    }
    if (offered) continue;
    // A version another launcher is installing is its own business.
    auto lock = lockVersion(dir);
    if (lock && *lock) discardPart(dir);
  }
}

}  // namespace launcher
