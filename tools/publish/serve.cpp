#include "tools/publish/serve.h"

#include <fcntl.h>
#include <httplib.h>

#include <cstdio>
#include <memory>
#include <set>

#include "base/stamp.h"
#include "netwire/update/files.h"
#include "netwire/update/manifest.h"
#include "platform/file.h"
#include "platform/mutex.h"
#include "platform/path.h"
#include "tools/publish/addresses.h"

namespace publish {

base::Status serve(const std::string& dir, const std::string& host, int port) {
  auto resolved = platform::realPath(dir);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string root = *resolved;
  if (auto o = platform::ownerOf(root, true); !o || !o->directory)
    return base::Fail(dir + " is not a directory");

  httplib::Server srv;
  // What may be handed out: the manifest, its signature and the files it lists,
  // read afresh whenever the manifest changes. Nothing else of the folder (key
  // files, dotfiles, older builds) leaves it.
  struct Listed {
    platform::Mutex mu;
    std::pair<int64_t, int64_t> stamp GUARDED_BY(mu){-1, -1};
    std::set<std::string> files GUARDED_BY(mu);
  };
  auto listed = std::make_shared<Listed>();
  // The manifest and its signature, by their names in the folder.
  const std::string manifestName(netwire::kManifestName),
      signatureName = netwire::SignatureOf(manifestName);
  auto isManifest = [manifestName, signatureName](const std::string& rel) {
    return rel == manifestName || rel == signatureName;
  };
  auto allowed = [root, listed, isManifest, manifestName](const std::string& rel) {
    if (isManifest(rel)) return true;
    const std::string manifest = platform::joinPath({root, manifestName});
    auto stamp = platform::fileStamp(manifest);
    platform::MutexLock lock(listed->mu);
    if (!stamp) return false;
    if (*stamp != listed->stamp) {
      listed->files.clear();
      if (auto raw = platform::readFile(manifest, netwire::kManifestLimit)) {
        if (auto m = netwire::DecodeManifest(*raw)) listed->files = listedFiles(root, *m);
      }
      listed->stamp = *stamp;
    }
    return listed->files.contains(rel);
  };
  auto handler = [root, allowed, isManifest](const httplib::Request& req, httplib::Response& res) {
    const std::string& path = req.path;  // already percent-decoded
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
      res.status = 400;
      return;
    }
    // The address as the manifest lists it: normalised, and then opened by that
    // name alone, one name at a time and never through a link, so that no other
    // file of this machine leaves it.
    const std::string rel = platform::cleanPath(path.substr(1));
    if (rel == "." || rel.starts_with("../") || rel == ".." || !allowed(rel)) {
      res.status = 404;
      return;
    }
    const std::string real = platform::joinPath({root, rel});
    auto fd = platform::openBeneath(root, rel);
    if (!fd) {
      res.status = 404;
      return;
    }
    auto size = platform::fileSize(*fd, real);
    if (!size) {
      res.status = 404;
      return;
    }
    // Validators, so that a launcher that keeps the manifest is told "unchanged"
    // (304) instead of being sent it again, and can continue a broken download.
    auto stamp = platform::fileStamp(*fd, real);
    if (!stamp) {
      res.status = 404;
      return;
    }
    const auto [bytes, modifiedNs] = *stamp;
    const int64_t modified = modifiedNs / 1'000'000'000;
    const std::string tag = "\"" + std::to_string(bytes) + "-" + std::to_string(modified) + "." +
                            std::to_string(modifiedNs % 1'000'000'000) + "\"";
    res.set_header("ETag", tag);
    // Caches must ask before they hand out the manifest or its signature: a stale
    // one hides a release, and a stale one of the two breaks the pair.
    if (isManifest(rel)) res.set_header("Cache-Control", "no-cache");
    res.set_header("Last-Modified", base::Stamp{modified}.HttpDate());
    if (req.get_header_value("If-None-Match") == tag) {
      res.status = 304;
      return;
    }
    auto shared = std::make_shared<platform::Fd>(std::move(*fd));
    res.set_content_provider(static_cast<size_t>(*size), "application/octet-stream",
                             [shared, real](size_t offset, size_t length, httplib::DataSink& sink) {
                               char chunk[256 * 1024];
                               auto n =
                                   platform::readAt(*shared, chunk, std::min(length, sizeof chunk),
                                                    static_cast<int64_t>(offset), real);
                               if (!n || *n == 0) return false;
                               sink.write(chunk, *n);
                               return true;
                             });
  };
  srv.Get(".*", handler);
  const int bound =
      port == 0 ? srv.bind_to_any_port(host) : (srv.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) return base::Fail("cannot listen on " + host + ":" + std::to_string(port));
  std::printf("serving %s at http://%s:%d/\n", root.c_str(), host.c_str(), bound);
  std::fflush(stdout);
  if (!srv.listen_after_bind()) return base::Fail("the server stopped");
  return {};
}

}  // namespace publish
