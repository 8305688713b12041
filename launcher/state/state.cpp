#include "launcher/state/state.h"

#include <optional>

#include "launcher/state/record.h"
#include "launcher/store/names.h"
#include "launcher/store/store.h"
#include "platform/file.h"
#include "platform/mutex.h"
#include "platform/path.h"

namespace launcher {

namespace {

// The state as the file holds it; nullopt when the file is there but cannot be
// read now (an I/O error), so that nothing is saved over what it holds.
std::optional<launcherState> readState() {
  // A few KiB hold any state file the launcher writes; a larger one is damaged
  // (or planted) and reads as empty without being read whole.
  const std::string path = statePath();
  auto raw = platform::readFile(path, kStateLimit + 1);
  if (!raw) {
    if (raw.error().is(base::Error::Code::notFound)) return launcherState{};
    return std::nullopt;
  }
  if (raw->size() > kStateLimit) return launcherState{};
  return decodeState(*raw);
}

// The state file's members, in the order they are written.
std::vector<Field> stateFields(launcherState& s) {
  return {{"lastManifest", &s.LastManifest},
          {"lastPlayed", &s.LastPlayed},
          // Only launchers that know a key succession have these to write; the
          // file of every other stays exactly the two members.
          {"lastManifestKey", &s.ManifestKey, true},
          {"retiredKeys", &s.Retired, true}};
}

}  // namespace

launcherState loadState() { return readState().value_or(launcherState{}); }

launcherState decodeState(std::string_view b) {
  launcherState s;
  auto fields = stateFields(s);
  if (!readRecord(b, fields)) return {};
  return s;
}

std::string encodeState(const launcherState& s) {
  launcherState copy = s;
  return writeRecord(stateFields(copy), Layout::lines);
}

void saveState(launcherState s) {
  const std::string path = statePath();
  if (!platform::mkdirAll(platform::dirName(path), kPrivateDir)) return;
  (void)platform::writeFileDurably(path, encodeState(s), 0644);
}

void updateState(const std::function<bool(launcherState&)>& change) {
  static platform::Mutex mu;
  platform::MutexLock lock(mu);
  // Other launchers on this data directory take the same file lock, so that no
  // save of theirs falls between our load and save (a lower rollback guard, a lost
  // last-played version). The file is advisory: without a lock it is still saved.
  const std::string path = statePath();
  std::optional<platform::Fd> held;
  if (platform::mkdirAll(platform::dirName(path), kPrivateDir)) {
    if (auto got = platform::lockFile(path + std::string(names::kLockSuffix), true); got)
      held = std::move(*got);
  }
  // A file that cannot be read now is left as it is: saving over it would lose
  // the fields this change does not set.
  auto s = readState();
  if (s && change(*s)) saveState(std::move(*s));
}

}  // namespace launcher
