#include "launcher/check/retrieve.h"

#include <ctime>
#include <random>
#include <thread>

#include "base/hex.h"
#include "launcher/net/http.h"
#include "launcher/net/mirrors.h"
#include "launcher/state/state.h"
#include "launcher/store/log.h"
#include "netwire/update/address.h"
#include "platform/file.h"

namespace launcher {

using base::Error;

namespace {

// One check: the settings it goes by, and what stops it.
struct Ask {
  const Settings& s;
  const std::atomic<bool>* cancel;
  int64_t now() const { return s.clock->wallSeconds(); }
};

// One answer to a GET: the status, the body (cut at the limit) and the
// validators.
struct Answer {
  long code = 0;
  std::string body, etag, lastModified;
};

// Why a GET brought no file: the refusal, which says whether the server
// answered at all, and the status of its answer (0 when none came).
struct NoFile {
  Refused refused;
  long code = 0;
  // The server cannot be reached, or cannot serve anything now (5xx): a mirror
  // may stand in.
  bool down() const {
    return refused.why == Refused::Why::unreachable || (code >= 500 && code < 600);
  }
};

// A GET whose 200 (and, with validators sent, 304) is an answer; any other status
// is "server said CODE REASON".
std::expected<Answer, NoFile> fetch(const Settings& s, const std::string& url, size_t max,
                                    HttpExtras extras = {}) {
  // A server that only trickles is as good as gone, as for a download.
  extras.stall = s.stall;
  Answer a;
  std::optional<Error> refused;
  const bool conditional = !extras.ifNoneMatch.empty() || !extras.ifModifiedSince.empty();
  auto r = httpGet(
      s, url, s.getTimeout,
      [&](const HttpHead& h) {
        a.code = h.code;
        a.etag = h.etag;
        a.lastModified = h.lastModified;
        if (h.code == 200 || (h.code == 304 && conditional)) return true;
        refused = Error("server said " + h.status);
        return false;
      },
      [&](const char* data, size_t n) {
        a.body.append(data, std::min(n, max - a.body.size()));
        return a.body.size() < max;
      },
      0, extras);
  // A transfer that broke off or timed out while the body came is one of
  // reaching the server; a status or a redirect that was refused is its answer.
  if (!r) {
    const bool answered = r.error().reached && !r.error().responded;
    return std::unexpected(NoFile{
        Refused{answered ? Refused::Why::answered : Refused::Why::unreachable, r.error().error},
        answered ? a.code : 0});
  }
  if (refused) return std::unexpected(NoFile{Refused{Refused::Why::answered, *refused}, a.code});
  return a;
}

// What the state file remembers of the lists accepted, as the trust judges by it.
netwire::TrustState trustOf(const launcherState& st) {
  return {st.LastManifest, st.ManifestKey, st.Retired};
}

void keepTrust(const netwire::TrustState& t, launcherState& st) {
  st.LastManifest = t.floor;
  st.ManifestKey = t.floorKey;
  st.Retired = t.retired;
}

// Accepts `raw` and `sig` (an answer sent at `dated`) and records the acceptance,
// in one load-change-save of the state file, so that no other launcher's
// acceptance falls in between. Keys retired by it go to the log.
std::expected<Accepted, Refused> acceptAndRecord(std::string_view raw, std::string_view sig,
                                                 int64_t dated, const Ask& opts) {
  std::optional<std::expected<Accepted, Refused>> verdict;
  std::vector<std::string> retiredNow;
  updateState([&](launcherState& st) {
    netwire::Trust trust(opts.s.keys, trustOf(st), opts.now());
    verdict = trust.Accept(raw, sig, dated);
    if (!*verdict) return false;
    retiredNow = trust.Record(**verdict);
    if (trust.State() == trustOf(st)) return false;
    keepTrust(trust.State(), st);
    return true;
  });
  for (const auto& k : retiredNow) {
    logLine("retired the key " + k +
            " for good: the update list is signed by the key that succeeds it");
  }
  return std::move(*verdict);
}

// One exchange with the server: the manifest at `url` (asked on the kept copy's
// validators unless `fresh` is set), then, unless it answers 304, its signature;
// a non-empty `fresh` asks at addresses no cache has seen. An accepted list is
// kept as the list of `keptAs`, the address the player gave: a mirror's answer
// is kept without its validators, which mean nothing to that address. Sets
// `askAgain` when the pair came but was refused in a way that a fresh exchange
// may mend, or came expired, and `down` when either file could not be had
// because the server cannot be reached or serves nothing now.
std::expected<Accepted, Refused> exchange(const std::string& url, const std::string& keptAs,
                                          const Ask& opts, const std::string& fresh, bool& askAgain,
                                          bool& down) {
  askAgain = false;
  down = false;
  const bool own = url == keptAs;
  auto kept = fresh.empty() && own ? readKept(url) : std::nullopt;
  HttpExtras ask;
  ask.noCache = !fresh.empty();
  ask.cancel = opts.cancel;
  if (kept) {
    ask.ifNoneMatch = kept->etag;
    ask.ifModifiedSince = kept->lastModified;
  }
  const std::string manifestAt = fresh.empty() ? url : freshURL(url, fresh);
  auto got = fetch(opts.s, manifestAt, netwire::kManifestLimit, ask);
  if (!got) {
    const Refused& no = got.error().refused;
    down = got.error().down();
    const bool reached = no.why == Refused::Why::answered;
    return std::unexpected(
        Refused{no.why, Error::wrap(reached ? "could not fetch the update manifest: %w"
                                            : "could not reach the update server: %w",
                                    no.error)});
  }
  // A 304 stands for the kept copy, which is accepted as if it had just come.
  if (got->code != 304) {
    HttpExtras sigAsk;
    sigAsk.noCache = !fresh.empty();
    sigAsk.cancel = opts.cancel;
    const std::string sigAt =
        fresh.empty() ? netwire::SignatureOf(url) : freshURL(netwire::SignatureOf(url), fresh);
    auto sig = fetch(opts.s, sigAt, netwire::kSignatureLimit, sigAsk);
    if (!sig) {
      down = sig.error().down();
      const Refused& no = sig.error().refused;
      return std::unexpected(
          Refused{no.why, Error::wrap("could not fetch the update signature: %w", no.error)});
    }
    kept = KeptCopy{keptAs, std::move(got->body), std::move(sig->body), own ? got->etag : "",
                    own ? got->lastModified : ""};
  }
  // The future is judged by the player's clock alone: a server's Date, a day
  // slow or set ahead, is one server's word, and must neither refuse an honest
  // list nor let a far-future one in.
  const int64_t dated = opts.now();
  auto m = acceptAndRecord(kept->raw, kept->sig, dated, opts);
  if (!m) {
    // A kept copy that stands refused is worth nothing either: a fresh exchange
    // replaces it.
    askAgain = got->code == 304 || m.error().mayBeStale();
    return m;
  }
  if (got->code != 304) keep(*kept);
  askAgain = m->expired;
  return m;
}

// A value no cache has seen: 64 random bits in hex.
std::string freshToken() {
  std::random_device rd;
  const uint64_t v = (static_cast<uint64_t>(rd()) << 32) ^ rd();
  return base::ToHex(std::string_view(reinterpret_cast<const char*>(&v), sizeof v));
}

// Why a fresh exchange is asked for, for the log.
std::string whyAgain(const std::expected<Accepted, Refused>& v) {
  return v ? "the update list expired on " + v->manifest.Expires : v.error().error.text();
}

// The manifest from `url` (kept as the list of `keptAs`): one exchange and, when
// a stale cache may explain its outcome or the list has expired, one more at
// addresses no cache has seen. Sets `down` as exchange() does.
std::expected<Accepted, Refused> fetchAt(const std::string& url, const std::string& keptAs,
                                         const Ask& opts, bool& down) {
  // The first exchange may be answered by a cache, which is what carries a
  // launch day; only a refusal that a stale cache can explain, or an expired
  // list, costs a second one, at addresses no cache has seen (many caches
  // ignore a request's "no-cache").
  bool askAgain = false;
  auto m = exchange(url, keptAs, opts, "", askAgain, down);
  if (!askAgain) return m;
  logLine("asking again for " + netwire::ShownAddress(url) + " past every cache: " + whyAgain(m));
  bool downAgain = false;
  auto again = exchange(url, keptAs, opts, freshToken(), askAgain, downAgain);
  logLine(again && !again->expired ? std::string("the fresh answer was accepted")
          : again ? "the fresh answer has expired too (on " + again->manifest.Expires + ")"
                  : "the fresh answer was refused too: " + again.error().error.text());
  // An expired list already accepted stays what the check found when the fresh
  // request gets nothing better.
  if (!again && m) return m;
  return again;
}

// A few words on why a mirror gave no list to use, for the log's note.
std::string_view mirrorReason(const std::expected<Accepted, Refused>& m) {
  if (m) return "its update list has expired";
  switch (m.error().why) {
    case Refused::Why::unreachable: return "no answer";
    case Refused::Why::answered: return "no update list";
    default: return "its update list was refused";
  }
}

// One mirror's pair of files, fetched and not yet judged; or why it gave none.
struct MirrorPair {
  std::string url;  // the manifest's address on the mirror
  std::string raw, sig;
  std::optional<Refused> failure;
};

// Fetches the manifest at the mirror address `at`, then its signature.
MirrorPair askMirror(const std::string& at, const Ask& opts) {
  MirrorPair out{at, "", "", std::nullopt};
  HttpExtras ask;
  ask.cancel = opts.cancel;
  auto got = fetch(opts.s, at, netwire::kManifestLimit, ask);
  if (!got) {
    out.failure = got.error().refused;
    return out;
  }
  auto sig = fetch(opts.s, netwire::SignatureOf(at), netwire::kSignatureLimit, ask);
  if (!sig) {
    out.failure = sig.error().refused;
    return out;
  }
  out.raw = std::move(got->body);
  out.sig = std::move(sig->body);
  return out;
}

// Asks every mirror of `places` at once, each under the usual limits, and
// returns their answers in the order of `places`.
std::vector<MirrorPair> askMirrors(const std::vector<Place>& places, const Ask& opts) {
  std::vector<MirrorPair> pairs(places.size());
  std::vector<std::thread> askers;
  for (size_t i = 0; i < places.size(); ++i) {
    askers.emplace_back([&, i] { pairs[i] = askMirror(places[i].url, opts); });
  }
  for (auto& t : askers) t.join();
  return pairs;
}

// When the manifest's own address cannot be reached: the manifest and its
// signature from every mirror of the list verified last (each pair from one
// mirror, all asked at once), judged exactly as from `url` (keys, the rollback
// floor and expiry guard against a mirror that serves an old list). The valid
// list with the newest stamp wins, whichever mirror answered first: a mirror a
// day behind must not hide the release another one has. It is accepted and
// kept as the list of `url`; `via` says whose list it is. A list that has
// expired is taken only when no mirror has a better one. Returns `origin`,
// what `url` itself gave, when no mirror helps.
std::expected<Accepted, Refused> fromMirrors(const std::string& url, const Ask& opts,
                                             std::expected<Accepted, Refused> origin,
                                             std::string* via) {
  auto kept = keptManifest(url, opts.s);
  if (!kept) return origin;
  auto places = manifestPlaces(Sources(url, kept->manifest.Mirrors));
  if (places.empty()) return origin;
  logLine("asking the mirrors of the last verified update list: " + origin.error().error.text());
  // Mirrors that failed lately come last: among lists of one stamp, the first wins.
  places = Failover(std::move(places), *opts.s.clock).order();
  const auto pairs = askMirrors(places, opts);
  const netwire::Trust trust(opts.s.keys, trustOf(loadState()), opts.now());
  const MirrorPair* best = nullptr;
  std::optional<Accepted> bestList;
  for (const auto& pair : pairs) {
    std::expected<Accepted, Refused> m =
        pair.failure ? std::expected<Accepted, Refused>(std::unexpected(*pair.failure))
                     : trust.Accept(pair.raw, pair.sig, opts.now());
    if (!m) {
      logLine("the mirror " + placeName(pair.url) + " gave no update list to use (" +
              std::string(mirrorReason(m)) + "): " + m.error().error.text());
      noteFailedPlace(pair.url, *opts.s.clock);
      continue;
    }
    // Fresh beats expired; then the newer stamp.
    const bool better =
        !bestList || (bestList->expired && !m->expired) ||
        (bestList->expired == m->expired && m->manifest.Generated > bestList->manifest.Generated);
    if (better) {
      best = &pair;
      bestList = std::move(*m);
    }
  }
  if (!best) {
    logLine("no mirror had an update list to use");
    return origin;
  }
  auto m = acceptAndRecord(best->raw, best->sig, opts.now(), opts);
  if (!m) return origin;
  keep(KeptCopy{url, best->raw, best->sig, "", ""});
  const std::string note = "the update server could not be reached; list from mirror " +
                           placeName(best->url) + ", generated " + m->manifest.Generated;
  logLine(note);
  if (via) *via = note;
  return m;
}

}  // namespace

std::optional<Accepted> keptManifest(const std::string& url, const Settings& s) {
  auto k = readKept(url);
  if (!k) return std::nullopt;
  const netwire::Trust trust(s.keys, trustOf(loadState()), s.clock->wallSeconds());
  auto a = trust.Accept(k->raw, k->sig, -1);
  // Only the very manifest whose acceptance the state records last: anything
  // else (another key, a retired one, an older or newer stamp, a damaged file)
  // is no copy of it.
  if (!a || !trust.IsFloor(*a)) {
    (void)platform::removeFile(keptManifestPath());
    return std::nullopt;
  }
  return std::move(*a);
}

std::expected<Accepted, Refused> fetchManifest(const std::string& url, const Settings& s,
                                               const std::atomic<bool>* cancel, std::string* via) {
  const Ask opts{s, cancel};
  if (via) via->clear();
  bool down = false;
  auto m = fetchAt(url, url, opts, down);
  if (m || !down) return m;
  return fromMirrors(url, opts, std::move(m), via);
}

std::string freshURL(std::string_view url, std::string_view token) {
  return netwire::AddQuery(url, "fresh=" + std::string(token));
}

}  // namespace launcher
