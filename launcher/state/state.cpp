#include "launcher/state/state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "launcher/install/fs.h"
#include "launcher/install/store.h"
#include "netwire/update/json.h"

namespace launcher {

launcherState loadState() {
  auto raw = readFile(statePath());
  if (!raw) return {};
  return decodeState(*raw);
}

launcherState decodeState(std::string_view b) {
  launcherState s;
  auto doc = netwire::parseJson(b);
  if (!doc || doc->kind != netwire::JsonNode::Kind::object) return s;
  for (const auto& [k, v] : doc->members) {
    if (v.kind != netwire::JsonNode::Kind::string) continue;
    if (netwire::keyMatches(k, "lastmanifest")) s.LastManifest = v.text;
    else if (netwire::keyMatches(k, "lastplayed")) s.LastPlayed = v.text;
  }
  return s;
}

std::string encodeState(const launcherState& s) {
  std::string out = "{\n  \"lastManifest\": ";
  netwire::appendJsonString(out, s.LastManifest);
  out += ",\n  \"lastPlayed\": ";
  netwire::appendJsonString(out, s.LastPlayed);
  out += "\n}";
  return out;
}

void saveState(launcherState s) {
  const std::string path = statePath();
  if (!mkdirAll(dirName(path), 0755)) return;
  const std::string b = encodeState(s);
  const std::string tmp = path + ".tmp";
  int fd;
  do {
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  int err = writeAll(fd, b.data(), b.size());
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return;
  ::rename(tmp.c_str(), path.c_str());
}

void updateState(const std::function<bool(launcherState&)>& change) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  launcherState s = loadState();
  if (change(s)) saveState(std::move(s));
}

}  // namespace launcher
