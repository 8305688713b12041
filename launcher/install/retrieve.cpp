#include "launcher/install/retrieve.h"


#include <ctime>

#include "base/hex.h"
#include "launcher/config/key.h"
#include "launcher/install/accept.h"
#include "launcher/install/http.h"
#include "launcher/install/names.h"
#include "launcher/install/store.h"
#include "launcher/state/record.h"
#include "launcher/state/state.h"
#include "platform/file.h"
#include "platform/path.h"

namespace launcher {

using base::Error;

namespace {

// One answer to a GET: the status, the body (cut at the limit), the validators.
struct Answer {
  long code = 0;
  std::string body, etag, lastModified;
};

// A GET whose 200 (and, with validators sent, 304) is an answer; any other status
// is "server said CODE REASON".
base::Result<Answer> fetch(const std::string& url, size_t max, std::chrono::milliseconds timeout,
                              const HttpExtras& extras = {}) {
  Answer a;
  std::optional<Error> refused;
  const bool conditional = !extras.ifNoneMatch.empty() || !extras.ifModifiedSince.empty();
  auto r = httpGet(
      url, timeout,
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
  if (!r) return std::unexpected(r.error().error);
  if (refused) return std::unexpected(*refused);
  return a;
}

using Kept = KeptCopy;

std::optional<Kept> readKept(const std::string& url) {
  auto file = platform::readFile(keptManifestPath(), kManifestLimit + 8192);
  if (!file) return std::nullopt;
  auto k = decodeKept(std::move(*file));
  if (!k || k->url != shownURL(url)) return std::nullopt;
  return k;
}

// The kept copy's head line: its address, signature (hex) and validators.
std::vector<Field> keptFields(std::string& url, std::string& sigHex, std::string& etag, std::string& lastModified) {
  return {{"url", &url}, {"signature", &sigHex}, {"etag", &etag}, {"lastModified", &lastModified}};
}

void keep(const Kept& k) {
  std::string url = shownURL(k.url), sigHex = base::ToHex(k.sig), etag = k.etag, lastModified = k.lastModified;
  const std::string out = writeRecord(keptFields(url, sigHex, etag, lastModified), Layout::oneLine) + "\n" + k.raw;
  if (platform::mkdirAll(rootDir(), kPrivateDir)) (void)platform::writeFileDurably(keptManifestPath(), out, 0600);
}

// Accepts `raw` and `sig` and records the acceptance, in one load-change-save of
// the state file, so that no other launcher's acceptance falls in between.
std::expected<netwire::Manifest, Refused> acceptAndRecord(std::string_view raw, std::string_view sig,
                                                          const FetchOptions& opts) {
  std::optional<std::expected<Accepted, Refused>> verdict;
  updateState([&](launcherState& st) {
    verdict = acceptManifest(raw, sig, keysOf(opts), st, nowOf(opts));
    return *verdict && recordAccepted(st, **verdict, keysOf(opts));
  });
  if (!*verdict) return std::unexpected(verdict->error());
  return std::move((*verdict)->manifest);
}

// One exchange with the server: the manifest (asked on the kept copy's
// validators unless `fresh`), then, unless it answers 304, its signature; `fresh`
// asks past every cache. Sets `askAgain` when the pair came but was refused in a
// way that a fresh exchange may mend.
base::Result<netwire::Manifest> exchange(const std::string& url, const FetchOptions& opts, bool fresh,
                                            bool& askAgain) {
  auto kept = fresh ? std::nullopt : readKept(url);
  HttpExtras ask;
  ask.noCache = fresh;
  ask.cancel = opts.cancel;
  if (kept) {
    ask.ifNoneMatch = kept->etag;
    ask.ifModifiedSince = kept->lastModified;
  }
  auto got = fetch(url, kManifestLimit, opts.timeout, ask);
  if (!got) return std::unexpected(Error::wrap("could not reach the update server: %w", got.error()));
  // A 304 stands for the kept copy, which is accepted as if it had just come.
  if (got->code != 304) {
    HttpExtras sigAsk;
    sigAsk.noCache = fresh;
    sigAsk.cancel = opts.cancel;
    auto sig = fetch(url + ".sig", kSignatureLimit, opts.timeout, sigAsk);
    if (!sig) return std::unexpected(Error::wrap("could not fetch the update signature: %w", sig.error()));
    kept = Kept{url, std::move(got->body), std::move(sig->body), got->etag, got->lastModified};
  }
  auto m = acceptAndRecord(kept->raw, kept->sig, opts);
  if (!m) {
    // A kept copy that stands refused is worth nothing either: a fresh exchange
    // replaces it.
    askAgain = got->code == 304 || m.error().mayBeStale();
    return std::unexpected(m.error().error);
  }
  if (got->code != 304) keep(*kept);
  return std::move(*m);
}

}  // namespace

std::optional<KeptCopy> decodeKept(std::string file) {
  const size_t nl = file.find('\n');
  if (nl == std::string::npos) return std::nullopt;
  KeptCopy k;
  std::string sigHex;
  auto fields = keptFields(k.url, sigHex, k.etag, k.lastModified);
  if (!readRecord(std::string_view(file).substr(0, nl), fields)) return std::nullopt;
  auto sig = base::FromHex(sigHex);
  if (!sig) return std::nullopt;
  k.sig = std::move(*sig);
  // The manifest's bytes stay where they are: no second copy of up to 4 MiB.
  file.erase(0, nl + 1);
  k.raw = std::move(file);
  return k;
}

std::string_view keysOf(const FetchOptions& opts) { return opts.key.empty() ? builtInManifestKey() : opts.key; }

int64_t nowOf(const FetchOptions& opts) { return opts.clock ? opts.clock() : static_cast<int64_t>(std::time(nullptr)); }

base::Result<std::string> get(const std::string& url, size_t max, std::chrono::milliseconds timeout) {
  auto a = fetch(url, max, timeout);
  if (!a) return std::unexpected(a.error());
  return std::move(a->body);
}

std::string keptManifestPath() { return platform::joinPath({rootDir(), names::kKeptManifest}); }

std::optional<netwire::Manifest> keptManifest(const std::string& url, const FetchOptions& opts) {
  auto k = readKept(url);
  if (!k) return std::nullopt;
  const launcherState st = loadState();
  auto a = acceptManifest(k->raw, k->sig, keysOf(opts), st, nowOf(opts));
  // Only the very manifest whose acceptance the state records last: anything
  // else (another key, a retired one, an older or newer stamp, a damaged file)
  // is no copy of it.
  if (!a || !isFloor(st, *a, keysOf(opts))) {
    (void)platform::removeFile(keptManifestPath());
    return std::nullopt;
  }
  return std::move(a->manifest);
}

base::Result<netwire::Manifest> fetchManifest(const std::string& url, FetchOptions opts) {
  // The first exchange may be answered by a cache, which is what carries a
  // launch day; only a refusal that a stale cache can explain costs a second one.
  bool askAgain = false;
  auto m = exchange(url, opts, false, askAgain);
  if (m || !askAgain) return m;
  return exchange(url, opts, true, askAgain);
}

std::string resolveURL(std::string_view manifestURL, std::string_view u) {
  if (u.starts_with("http://") || u.starts_with("https://")) return std::string(u);
  auto slash = manifestURL.rfind('/');
  if (slash == std::string_view::npos) return std::string(u);
  if (u.starts_with('/')) u.remove_prefix(1);
  return std::string(manifestURL.substr(0, slash + 1)) + std::string(u);
}

}  // namespace launcher
