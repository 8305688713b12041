#include "launcher/install/retrieve.h"

#include "launcher/config/key.h"
#include "launcher/install/http.h"
#include "launcher/install/store.h"
#include "launcher/state/state.h"
#include "netwire/hex.h"
#include "netwire/update/json.h"
#include "netwire/update/verify.h"
#include "platform/file.h"
#include "platform/path.h"

namespace launcher {

using netwire::Error;

namespace {

// One answer to a GET: the status, the body (cut at the limit), the validators.
struct Answer {
  long code = 0;
  std::string body, etag, lastModified;
};

// A GET whose 200 (and, with validators sent, 304) is an answer; any other status
// is "server said CODE REASON".
netwire::Result<Answer> fetch(const std::string& url, size_t max, std::chrono::milliseconds timeout,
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

// The last accepted manifest as it came, kept in the data directory: one line of
// JSON (the address, the signature in hex, the server's validators), then the
// manifest's exact bytes.
struct Kept {
  std::string url, raw, sig, etag, lastModified;
};

std::optional<Kept> readKept() {
  auto file = platform::readFile(keptManifestPath(), kManifestLimit + 8192);
  if (!file) return std::nullopt;
  const size_t nl = file->find('\n');
  if (nl == std::string::npos) return std::nullopt;
  auto head = netwire::parseJson(std::string_view(*file).substr(0, nl));
  if (!head || head->kind != netwire::JsonNode::Kind::object) return std::nullopt;
  Kept k;
  std::string sigHex;
  for (const auto& [key, v] : head->members) {
    if (v.kind != netwire::JsonNode::Kind::string) continue;
    if (netwire::keyMatches(key, "url")) k.url = v.text;
    if (netwire::keyMatches(key, "signature")) sigHex = v.text;
    if (netwire::keyMatches(key, "etag")) k.etag = v.text;
    if (netwire::keyMatches(key, "lastmodified")) k.lastModified = v.text;
  }
  auto sig = netwire::fromHex(sigHex);
  if (!sig) return std::nullopt;
  k.sig = std::move(*sig);
  k.raw = file->substr(nl + 1);
  return k;
}

void keep(const Kept& k) {
  std::string out = "{";
  for (const auto& [name, value] : {std::pair<std::string_view, std::string>{"url", k.url},
                                    {"signature", netwire::toHex(k.sig)},
                                    {"etag", k.etag},
                                    {"lastModified", k.lastModified}}) {
    if (out.size() > 1) out += ", ";
    netwire::appendJsonString(out, name);
    out += ": ";
    netwire::appendJsonString(out, value);
  }
  out += "}\n" + k.raw;
  if (platform::mkdirAll(rootDir(), 0755)) (void)platform::writeFileDurably(keptManifestPath(), out, 0644);
}

// Applies the rollback guard to an accepted manifest's stamp and remembers a newer
// one; returns the refusal.
std::optional<Error> guard(const std::string& gen) {
  std::optional<Error> refused;
  updateState([&](launcherState& st) {
    // Byte-wise order: std::string compares chars as unsigned via char_traits.
    if (!st.LastManifest.empty() && !gen.empty() && gen < st.LastManifest) {
      refused = Error("the server offered an update older than one already seen (" + gen + " < " +
                      st.LastManifest + ")");
      return false;
    }
    if (gen > st.LastManifest) {
      st.LastManifest = gen;
      return true;
    }
    return false;
  });
  return refused;
}

}  // namespace

netwire::Result<std::string> get(const std::string& url, size_t max, std::chrono::milliseconds timeout) {
  auto a = fetch(url, max, timeout);
  if (!a) return std::unexpected(a.error());
  return std::move(a->body);
}

std::string keptManifestPath() { return platform::joinPath({rootDir(), "manifest.kept"}); }

std::optional<netwire::Manifest> keptManifest(const std::string& url, std::string_view key) {
  auto k = readKept();
  if (!k || k->url != url) return std::nullopt;
  auto m = netwire::VerifyManifest(k->raw, k->sig, key.empty() ? builtInManifestKey() : key);
  // Only the very manifest the rollback guard last accepted: anything else (another
  // key, an older or newer stamp, a damaged file) is no copy of it.
  if (!m || m->Generated != loadState().LastManifest) {
    (void)platform::removeFile(keptManifestPath());
    return std::nullopt;
  }
  return std::move(*m);
}

netwire::Result<netwire::Manifest> fetchManifest(const std::string& url, FetchOptions opts) {
  const std::string_view key = opts.key.empty() ? builtInManifestKey() : opts.key;
  // Only a copy of this address that still verifies may stand for the answer; it
  // is verified here once and is the manifest when the server answers 304.
  auto kept = readKept();
  std::optional<netwire::Manifest> keptManifest;
  if (kept && kept->url == url) {
    if (auto m = netwire::VerifyManifest(kept->raw, kept->sig, key)) keptManifest = std::move(*m);
  }
  HttpExtras ask;
  if (keptManifest) {
    ask.ifNoneMatch = kept->etag;
    ask.ifModifiedSince = kept->lastModified;
  }
  auto got = fetch(url, kManifestLimit, opts.timeout, ask);
  if (!got) return std::unexpected(Error::wrap("could not reach the update server: %w", got.error()));
  netwire::Manifest m;
  if (got->code == 304) {
    m = std::move(*keptManifest);
  } else {
    auto sig = get(url + ".sig", kSignatureLimit, opts.timeout);
    if (!sig) return std::unexpected(Error::wrap("could not fetch the update signature: %w", sig.error()));
    auto verified = netwire::VerifyManifest(got->body, *sig, key);
    if (!verified) return std::unexpected(verified.error());
    m = std::move(*verified);
    kept = Kept{url, std::move(got->body), std::move(*sig), got->etag, got->lastModified};
  }
  if (auto refused = guard(m.Generated)) return std::unexpected(*refused);
  if (got->code != 304) keep(*kept);
  return m;
}

std::string resolveURL(std::string_view manifestURL, std::string_view u) {
  if (u.starts_with("http://") || u.starts_with("https://")) return std::string(u);
  auto slash = manifestURL.rfind('/');
  if (slash == std::string_view::npos) return std::string(u);
  if (u.starts_with('/')) u.remove_prefix(1);
  return std::string(manifestURL.substr(0, slash + 1)) + std::string(u);
}

}  // namespace launcher
