/*
 * Keeps how a version's last run went as a JSON record and picks the newest undismissed failure
 * among the installed versions. Saving and loading share one field list, so both use the same
 * member names, and dismissing a failure is a load, a changed flag and a save of the whole record.
 */
#include "launcher/state/run.h"

#include "launcher/state/record.h"
#include "platform/file.h"

namespace launcher {

namespace {

// The fields of `r`: what the start says, and when `ended` how it ended.
std::vector<Field> fieldsOf(RunRecord& r, int64_t& dismissed, bool ended) {
  // The fields point into `r` and `dismissed`, so both must outlive the returned list.
  std::vector<Field> f = {{"version", &r.version},
                          {"launcher", &r.launcher},
                          {"start", &r.start},
                          {"end", &r.end, true}};
  if (ended) {
    // Duration and exit status are written even when 0, so a clean exit still shows "exitStatus":
    // 0; signal and dismissed appear only when set.
    f.push_back({"durationMs", &r.durationMs});
    f.push_back({"exitStatus", &r.exitStatus});
    f.push_back({"signal", &r.signal, true});
    f.push_back({"dismissed", &dismissed, true});
  }
  return f;
}

}  // namespace

std::string endText(const RunRecord& r) {
  return r.version + " ended after " + std::to_string(r.durationMs / 1000) + " s with " +
         (r.signal.empty() ? "exit status " + std::to_string(r.exitStatus) : "signal " + r.signal);
}

base::Status saveRun(const VersionPaths& p, const RunRecord& r) {
  RunRecord copy = r;
  // A Field has no boolean kind, so the flag travels as a count of 0 or 1.
  int64_t dismissed = r.dismissed ? 1 : 0;
  return platform::writeFileDurably(
      p.lastRun, writeRecord(fieldsOf(copy, dismissed, copy.ended()), Layout::lines) + "\n", 0600);
}

std::optional<RunRecord> loadRun(const VersionPaths& p) {
  auto text = platform::readFile(p.lastRun, kRunRecordLimit);
  if (!text) return std::nullopt;
  RunRecord r;
  int64_t dismissed = 0;
  // All fields are asked for because whether the run ended is known only after reading; those the
  // file lacks keep their defaults.
  auto fields = fieldsOf(r, dismissed, true);
  if (!readRecord(*text, fields)) return std::nullopt;
  r.dismissed = dismissed != 0;
  return r;
}

std::optional<std::pair<std::string, RunRecord>> lastFailedRun(
    const std::vector<std::string>& installed) {
  std::optional<std::pair<std::string, RunRecord>> last;
  for (const auto& name : installed) {
    auto r = loadRun(versionPaths(name));
    // A run without an end stamp does not count as failed, so the comparison below never meets an
    // empty stamp.
    if (!r || !r->failed() || r->dismissed) continue;
    // Stamps of one form: their text order is time order.
    if (!last || r->end > last->second.end) last.emplace(name, std::move(*r));
  }
  return last;
}

void dismissRun(std::string_view name, std::string_view start) {
  const VersionPaths p = versionPaths(name);
  auto r = loadRun(p);
  if (!r || !r->failed() || r->start != start) return;
  r->dismissed = true;
  (void)saveRun(p, *r);
}

}  // namespace launcher
