#include "launcher/net/mirrors.h"

#include <algorithm>
#include <map>
#include <set>

#include "launcher/store/log.h"
#include "launcher/store/places.h"
#include "netwire/update/address.h"
#include "netwire/update/files.h"
#include "netwire/update/mirrors.h"
#include "platform/mutex.h"

namespace launcher {

namespace {

// What this run remembers of places: the hosts that failed, with when they
// first did (the wall time and a count, for the order), the mirror addresses
// it has already logged as ignored, and the best rate a transfer achieved.
// Never destroyed: transfers may still run while the process ends.
struct Record {
  platform::Mutex mu;
  std::map<std::string, std::pair<int64_t, uint64_t>> failed GUARDED_BY(mu);
  uint64_t failures GUARDED_BY(mu) = 0;
  std::set<std::string> ignored GUARDED_BY(mu);
  int64_t bestRate GUARDED_BY(mu) = 0;
};

Record& record() {
  static Record* r = new Record;
  return *r;
}

// When the host of `url` failed, in this run or (from `earlier`) within the
// last kFailedHostSeconds; nullopt when it has not.
std::optional<std::pair<int64_t, uint64_t>> failedAt(std::string_view url,
                                                     const std::vector<FailedHost>& earlier) {
  const std::string origin = netwire::OriginOf(url);
  {
    Record& r = record();
    platform::MutexLock lock(r.mu);
    if (auto it = r.failed.find(origin); it != r.failed.end()) return it->second;
  }
  for (const auto& h : earlier) {
    if (h.origin == origin) return std::pair{h.at, uint64_t{0}};
  }
  return std::nullopt;
}

void noteFailed(std::string_view url, int64_t now) {
  const std::string origin = netwire::OriginOf(url);
  {
    Record& r = record();
    platform::MutexLock lock(r.mu);
    r.failed.try_emplace(origin, now, ++r.failures);
  }
  keepFailedHost(origin, now);
}

// Logs, once a run, that the mirror `url` is not used and why.
void logIgnored(const std::string& url, const std::string& why) {
  const std::string line =
      "ignored the mirror " + netwire::ShownAddress(url) + " of the update list: " + why;
  {
    Record& r = record();
    platform::MutexLock lock(r.mu);
    if (!r.ignored.insert(line).second) return;
  }
  logLine(line);
}

}  // namespace

Sources::Sources(std::string url) : manifestURL(std::move(url)) {}

Sources::Sources(std::string url, const std::vector<std::string>& listed)
    : manifestURL(std::move(url)) {
  for (const auto& m : listed) {
    auto base = netwire::UsableMirror(m, manifestURL);
    if (!base) {
      logIgnored(m, base.error().text());
    } else if (std::ranges::find(mirrors, *base) == mirrors.end()) {
      mirrors.push_back(std::move(*base));
    }
  }
}

std::vector<Place> placesOf(const Sources& s, std::string_view u) {
  std::vector<Place> out;
  auto add = [&](std::string url, bool mirror) {
    if (std::ranges::none_of(out, [&](const Place& p) { return p.url == url; })) {
      out.push_back(Place{std::move(url), mirror});
    }
  };
  if (netwire::IsAbsoluteReference(u)) {
    add(std::string(u), false);
    // A mirror holds the manifest's folder: a file the list names in that
    // folder by its whole address lies at the same path on every mirror.
    if (const auto rel = netwire::InManifestFolder(s.manifestURL, u)) {
      for (const auto& m : s.mirrors) add(netwire::OnMirror(m, *rel), true);
    }
    return out;
  }
  for (const auto& m : s.mirrors) add(netwire::OnMirror(m, u), true);
  add(netwire::ResolveURL(s.manifestURL, u), false);
  return out;
}

std::vector<Place> manifestPlaces(const Sources& s) {
  std::vector<Place> out;
  for (const auto& m : s.mirrors)
    out.push_back(Place{netwire::OnMirror(m, netwire::kManifestName), true});
  return out;
}

std::string placeName(std::string_view url) {
  auto a = netwire::Address::Parse(url);
  return a && !a->HostPort().empty() ? a->HostPort() : netwire::ShownAddress(url);
}

void noteRate(int64_t bytesPerSecond) {
  Record& r = record();
  platform::MutexLock lock(r.mu);
  r.bestRate = std::max(r.bestRate, bytesPerSecond);
}

Failover::Failover(std::vector<Place> places, const base::Clock& clock)
    : places_(std::move(places)),
      dropped_(places_.size(), false),
      failedHere_(places_.size(), false),
      clock_(clock) {
  const auto earlier = recentlyFailedHosts(clock_.wallSeconds());
  std::vector<std::optional<std::pair<int64_t, uint64_t>>> when;
  for (const auto& p : places_) when.push_back(failedAt(p.url, earlier));
  std::vector<size_t> order(places_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Places that have not failed keep the list's order; failed ones follow in
  // the order they failed.
  std::ranges::stable_sort(order, [&](size_t a, size_t b) {
    if (!when[a] || !when[b]) return !when[a] && when[b];
    return *when[a] < *when[b];
  });
  std::vector<Place> sorted;
  for (size_t i : order) sorted.push_back(std::move(places_[i]));
  places_ = std::move(sorted);
}

std::optional<std::string> Failover::failed(std::string_view reason, const base::Error& error,
                                            Fault fault) {
  noteFailed(places_[at_].url, clock_.wallSeconds());
  failedHere_[at_] = true;
  if (fault == Fault::wrongFile) dropped_[at_] = true;
  size_t next = at_ + 1;
  while (next < places_.size() && dropped_[next]) ++next;
  if (next >= places_.size()) return std::nullopt;
  const Place& was = places_[at_];
  const std::string failedPart = std::string(was.mirror ? "mirror " : "server ") +
                                 placeName(was.url) + " failed (" + std::string(reason) + ")";
  const std::string onward = "; continuing from " + placeName(places_[next].url);
  // Each place with its own error: the next one has not been asked yet.
  logLine(failedPart + ": " + error.text() + onward);
  at_ = next;
  return failedPart + onward;
}

bool Failover::again() {
  at_ = 0;
  while (at_ < places_.size() && dropped_[at_]) ++at_;
  if (at_ < places_.size()) return true;
  at_ = 0;
  return false;
}

int64_t Failover::slowFloor() const {
  bool other = false;
  for (size_t i = 0; i < places_.size(); ++i) other = other || (i != at_ && !failedHere_[i]);
  if (!other) return 0;
  Record& r = record();
  platform::MutexLock lock(r.mu);
  return r.bestRate > 0 ? std::max<int64_t>(1, r.bestRate / kSlowShare) : kSlowFloor;
}

void noteFailedPlace(std::string_view url, const base::Clock& clock) {
  noteFailed(url, clock.wallSeconds());
}

void forgetFailedPlaces() {
  Record& r = record();
  {
    platform::MutexLock lock(r.mu);
    r.failed.clear();
    r.failures = 0;
    r.ignored.clear();
    r.bestRate = 0;
  }
  forgetFailedHosts();
}

}  // namespace launcher
