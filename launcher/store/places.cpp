#include "launcher/store/places.h"

#include <algorithm>

#include "base/text.h"
#include "launcher/store/names.h"
#include "launcher/store/store.h"
#include "platform/file.h"
#include "platform/mutex.h"
#include "platform/path.h"

namespace launcher {

namespace {

// A few hosts a release at most; more lines than this are no file of ours.
constexpr size_t kLimit = 64 << 10;

std::string failedHostsPath() { return platform::joinPath({rootDir(), names::kFailedHosts}); }

// Every host the file holds, whatever its time; a line that is not one is skipped.
std::vector<FailedHost> readAll() {
  std::vector<FailedHost> out;
  auto raw = platform::readFile(failedHostsPath(), kLimit);
  if (!raw) return out;
  std::string_view rest = *raw;
  while (!rest.empty()) {
    const size_t nl = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(std::min(nl + 1, rest.size()));
    const size_t sp = line.find(' ');
    if (sp == std::string_view::npos || sp + 1 == line.size()) continue;
    auto at = base::ParseDecimal(line.substr(0, sp));
    if (at) out.push_back({std::string(line.substr(sp + 1)), static_cast<int64_t>(*at)});
  }
  return out;
}

bool recent(const FailedHost& h, int64_t now) {
  return h.at <= now && now - h.at < kFailedHostSeconds;
}

// One rewrite at a time in this process; another launcher's may win a race,
// which costs only an order.
platform::Mutex mu;

}  // namespace

std::vector<FailedHost> recentlyFailedHosts(int64_t now) {
  std::vector<FailedHost> all;
  {
    platform::MutexLock lock(mu);
    all = readAll();
  }
  std::erase_if(all, [&](const FailedHost& h) { return !recent(h, now); });
  std::ranges::stable_sort(all, {}, &FailedHost::at);
  return all;
}

void keepFailedHost(std::string_view origin, int64_t now) {
  // An origin is an address's scheme, host and port: one line, no blank.
  if (origin.empty() || origin.find_first_of(" \n") != std::string_view::npos) return;
  platform::MutexLock lock(mu);
  std::vector<FailedHost> all = readAll();
  std::erase_if(all, [&](const FailedHost& h) { return !recent(h, now) || h.origin == origin; });
  all.push_back({std::string(origin), now});
  std::string out;
  for (const auto& h : all) out += std::to_string(h.at) + " " + h.origin + "\n";
  if (platform::mkdirAll(rootDir(), kPrivateDir))
    (void)platform::writeFileDurably(failedHostsPath(), out, 0600);
}

void forgetFailedHosts() {
  platform::MutexLock lock(mu);
  (void)platform::removeFile(failedHostsPath());
}

}  // namespace launcher
