#include "launcher/net/mirrors.h"

#include <algorithm>
#include <map>
#include <set>

#include "launcher/store/log.h"
#include "netwire/update/address.h"
#include "netwire/update/files.h"
#include "netwire/update/mirrors.h"
#include "platform/mutex.h"

namespace launcher {

namespace {

// What this run remembers of places: the hosts that failed, in the order they
// first did, and the mirror addresses it has already logged as ignored. Never
// destroyed: transfers may still run while the process ends.
struct Record {
  platform::Mutex mu;
  std::map<std::string, uint64_t> failed GUARDED_BY(mu);
  uint64_t failures GUARDED_BY(mu) = 0;
  std::set<std::string> ignored GUARDED_BY(mu);
};

Record& record() {
  static Record* r = new Record;
  return *r;
}

// When the host of `url` first failed in this run; nullopt when it has not.
std::optional<uint64_t> failedAt(std::string_view url) {
  Record& r = record();
  platform::MutexLock lock(r.mu);
  auto it = r.failed.find(netwire::OriginOf(url));
  if (it == r.failed.end()) return std::nullopt;
  return it->second;
}

void noteFailed(std::string_view url) {
  Record& r = record();
  platform::MutexLock lock(r.mu);
  r.failed.try_emplace(netwire::OriginOf(url), r.failures++);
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

Failover::Failover(std::vector<Place> places)
    : places_(std::move(places)), dropped_(places_.size(), false) {
  std::vector<std::optional<uint64_t>> when;
  for (const auto& p : places_) when.push_back(failedAt(p.url));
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
                                            bool drop) {
  noteFailed(places_[at_].url);
  if (drop) dropped_[at_] = true;
  size_t next = at_ + 1;
  while (next < places_.size() && dropped_[next]) ++next;
  if (next >= places_.size()) return std::nullopt;
  const Place& was = places_[at_];
  const std::string note = std::string(was.mirror ? "mirror " : "server ") + placeName(was.url) +
                           " failed (" + std::string(reason) + "); continuing from " +
                           placeName(places_[next].url);
  logLine(note + ": " + error.text());
  at_ = next;
  return note;
}

bool Failover::again() {
  at_ = 0;
  while (at_ < places_.size() && dropped_[at_]) ++at_;
  if (at_ < places_.size()) return true;
  at_ = 0;
  return false;
}

void forgetFailedPlaces() {
  Record& r = record();
  platform::MutexLock lock(r.mu);
  r.failed.clear();
  r.failures = 0;
  r.ignored.clear();
}

}  // namespace launcher
