#include "launcher/state/state.h"

#include <mutex>
#include <optional>

#include "launcher/install/store.h"
#include "netwire/update/json.h"
#include "platform/file.h"
#include "platform/path.h"

namespace launcher {

launcherState loadState() {
  // A few KiB hold any state file the launcher writes; a larger one is damaged
  // (or planted) and reads as empty without being read whole.
  auto raw = platform::readFile(statePath(), kStateLimit + 1);
  if (!raw || raw->size() > kStateLimit) return {};
  return decodeState(*raw);
}

launcherState decodeState(std::string_view b) {
  launcherState s;
  auto doc = netwire::parseJson(b);
  if (!doc || doc->kind != netwire::JsonNode::Kind::object) return s;
  for (const auto& [k, v] : doc->members) {
    if (v.kind == netwire::JsonNode::Kind::array && netwire::keyMatches(k, "retiredkeys")) {
      s.Retired.clear();
      for (const auto& item : v.items) {
        if (item.kind == netwire::JsonNode::Kind::string) s.Retired.push_back(item.text);
      }
    }
    if (v.kind != netwire::JsonNode::Kind::string) continue;
    if (netwire::keyMatches(k, "lastmanifest")) s.LastManifest = v.text;
    else if (netwire::keyMatches(k, "lastplayed")) s.LastPlayed = v.text;
    else if (netwire::keyMatches(k, "lastmanifestkey")) s.ManifestKey = v.text;
  }
  return s;
}

std::string encodeState(const launcherState& s) {
  std::string out = "{\n  \"lastManifest\": ";
  netwire::appendJsonString(out, s.LastManifest);
  out += ",\n  \"lastPlayed\": ";
  netwire::appendJsonString(out, s.LastPlayed);
  // Only launchers that know a key succession have these to write; the file of
  // every other stays exactly the two members.
  if (!s.ManifestKey.empty()) {
    out += ",\n  \"lastManifestKey\": ";
    netwire::appendJsonString(out, s.ManifestKey);
  }
  if (!s.Retired.empty()) {
    out += ",\n  \"retiredKeys\": [";
    for (size_t i = 0; i < s.Retired.size(); ++i) {
      out += i ? ",\n    " : "\n    ";
      netwire::appendJsonString(out, s.Retired[i]);
    }
    out += "\n  ]";
  }
  out += "\n}";
  return out;
}

void saveState(launcherState s) {
  const std::string path = statePath();
  if (!platform::mkdirAll(platform::dirName(path), kPrivateDir)) return;
  (void)platform::writeFileDurably(path, encodeState(s), 0644);
}

void updateState(const std::function<bool(launcherState&)>& change) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  // Other launchers on this data directory take the same file lock, so that no
  // save of theirs falls between our load and save (a lower rollback guard, a lost
  // last-played version). The file is advisory: without a lock it is still saved.
  const std::string path = statePath();
  std::optional<platform::Fd> held;
  if (platform::mkdirAll(platform::dirName(path), kPrivateDir)) {
    if (auto got = platform::lockFile(path + ".lock", true); got) held = std::move(*got);
  }
  launcherState s = loadState();
  if (change(s)) saveState(std::move(s));
}

}  // namespace launcher
