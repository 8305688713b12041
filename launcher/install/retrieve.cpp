#include "launcher/install/retrieve.h"

#include "launcher/config/key.h"
#include "launcher/install/http.h"
#include "launcher/state/state.h"
#include "netwire/update/verify.h"

namespace launcher {

using netwire::Error;

netwire::Result<std::string> get(const std::string& url, size_t max, std::chrono::milliseconds timeout) {
  std::string body;
  std::optional<Error> refused;
  auto r = httpGet(
      url, timeout,
      [&](const HttpHead& h) {
        if (h.code == 200) return true;
        refused = Error("server said " + h.status);
        return false;
      },
      [&](const char* data, size_t n) {
        body.append(data, std::min(n, max - body.size()));
        return body.size() < max;
      });
  if (!r) return std::unexpected(r.error().error);
  if (refused) return std::unexpected(*refused);
  return body;
}

netwire::Result<netwire::Manifest> fetchManifest(const std::string& url, FetchOptions opts) {
  auto raw = get(url, kManifestLimit, opts.timeout);
  if (!raw) return std::unexpected(Error::wrap("could not reach the update server: %w", raw.error()));
  auto sig = get(url + ".sig", kSignatureLimit, opts.timeout);
  if (!sig) return std::unexpected(Error::wrap("could not fetch the update signature: %w", sig.error()));
  auto m = netwire::VerifyManifest(*raw, *sig, opts.key.empty() ? builtInManifestKey() : opts.key);
  if (!m) return std::unexpected(m.error());

  std::optional<Error> refused;
  const std::string& gen = m->Generated;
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
  if (refused) return std::unexpected(*refused);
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
