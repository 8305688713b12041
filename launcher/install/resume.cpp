#include "launcher/install/resume.h"

#include "launcher/install/store.h"
#include "base/text.h"
#include "netwire/update/json.h"
#include "platform/file.h"
#include "platform/path.h"

namespace launcher {

std::string partPath(std::string_view v) { return platform::joinPath({versionDir(v), "ambrevast.part"}); }

std::string partRecordPath(std::string_view v) { return platform::joinPath({versionDir(v), "ambrevast.part.json"}); }

std::optional<PartRecord> readPartRecord(const std::string& path) {
  auto raw = platform::readFile(path, 4096);
  if (!raw) return std::nullopt;
  return decodePartRecord(*raw);
}

std::optional<PartRecord> decodePartRecord(std::string_view raw) {
  auto doc = netwire::parseJson(raw);
  if (!doc || doc->kind != netwire::JsonNode::Kind::object) return std::nullopt;
  PartRecord r;
  bool sha = false, size = false;
  // Member names are matched as in every JSON record the launcher reads.
  for (const auto& [k, v] : doc->members) {
    const bool text = v.kind == netwire::JsonNode::Kind::string;
    if (text && netwire::keyMatches(k, "sha256")) {
      r.sha256 = v.text;
      sha = true;
    } else if (netwire::keyMatches(k, "size") && v.kind == netwire::JsonNode::Kind::unsignedInteger &&
               v.unsignedInteger <= INT64_MAX) {
      r.size = static_cast<int64_t>(v.unsignedInteger);
      size = true;
    } else if (text && netwire::keyMatches(k, "validator")) {
      r.validator = v.text;
    } else if (text && netwire::keyMatches(k, "url")) {
      r.url = v.text;
    }
  }
  if (!sha || !size || r.sha256.empty()) return std::nullopt;
  return r;
}

base::Status writePartRecord(const std::string& path, const PartRecord& r) {
  std::string out = "{\n  \"sha256\": ";
  netwire::appendJsonString(out, r.sha256);
  out += ",\n  \"size\": " + std::to_string(r.size) + ",\n  \"validator\": ";
  netwire::appendJsonString(out, r.validator);
  out += ",\n  \"url\": ";
  netwire::appendJsonString(out, r.url);
  out += "\n}\n";
  // Only the player's to read: the address may still say where they download from.
  return platform::writeFileDurably(path, out, 0600);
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
