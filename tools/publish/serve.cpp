#include "tools/publish/serve.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "base/stamp.h"
#include "netwire/update/address.h"
#include "netwire/update/files.h"
#include "netwire/update/manifest.h"
#include "platform/file.h"
#include "platform/mutex.h"
#include "platform/path.h"
#include "tools/publish/addresses.h"
#include "tools/publish/listener.h"
#include "tools/publish/privatekeys.h"
#include "tools/publish/ranges.h"

namespace publish {

namespace {

constexpr const char* kFileType = "application/octet-stream";

// What may be handed out: the manifest, its signature and the files it lists,
// read afresh whenever the manifest changes, but a listed file that holds a
// private key (looked for once for each version of the file). Nothing else of
// the folder (key files, dotfiles, older builds) leaves it.
class Catalogue {
 public:
  explicit Catalogue(std::string root)
      : root_(std::move(root)),
        manifest_(netwire::kManifestName),
        signature_(netwire::SignatureOf(manifest_)) {}

  bool isManifest(const std::string& rel) const { return rel == manifest_ || rel == signature_; }

  // True iff the manifest there now lists `rel` (or `rel` is the manifest or
  // its signature).
  bool listed(const std::string& rel) {
    if (isManifest(rel)) return true;
    const std::string manifest = platform::joinPath({root_, manifest_});
    auto stamp = platform::fileStamp(manifest);
    platform::MutexLock lock(mu_);
    if (!stamp) return false;
    if (*stamp != stamp_) {
      files_.clear();
      if (auto raw = platform::readFile(manifest, netwire::kManifestLimit)) {
        if (auto m = netwire::DecodeManifest(*raw)) files_ = listedFiles(root_, *m);
      }
      stamp_ = *stamp;
    }
    return files_.contains(rel);
  }

  // True iff the listed file `rel`, open as `fd`, holds no private key: a
  // manifest made by hand, or a file changed since, could list one. Says on
  // standard error, once for each version of the file, that it is not served.
  bool keyless(const std::string& rel, const platform::Fd& fd) {
    auto id = platform::fileIdentity(fd, rel);
    if (!id) return false;
    {
      platform::MutexLock lock(mu_);
      if (auto it = scanned_.find(rel); it != scanned_.end() && it->second.first == *id)
        return it->second.second;
    }
    auto key = PrivateKeyIn(fd, rel);
    if (!key) return false;
    if (!key->empty()) {
      std::fprintf(stderr, "ambrevast-publish: not serving %s: it holds a private key (%s)\n",
                   rel.c_str(), key->c_str());
    }
    platform::MutexLock lock(mu_);
    scanned_[rel] = {*id, key->empty()};
    return key->empty();
  }

 private:
  const std::string root_, manifest_, signature_;
  platform::Mutex mu_;
  std::pair<int64_t, int64_t> stamp_ GUARDED_BY(mu_){-1, -1};
  std::set<std::string> files_ GUARDED_BY(mu_);
  std::map<std::string, std::pair<platform::FileIdentity, bool>> scanned_ GUARDED_BY(mu_);
};

// The file that the request target `path` (percent-decoded by the library)
// names inside the folder, normalised: a path, or the absolute form a proxy
// sends ("http://host/path"); nullopt for one that is neither, or leads out.
std::optional<std::string> relativeOf(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  std::string target = path;
  if (!path.starts_with('/')) {
    auto a = netwire::Address::Parse(path);
    if (!a) return std::nullopt;
    target = a->Path().empty() ? "/" : a->Path();
  }
  const std::string rel = platform::cleanPath(target.substr(1));
  if (rel == "." || rel == ".." || rel.starts_with("../")) return "";
  return rel;
}

// Sends `body`, pieces of text and of the open file `fd` (named `real`), as
// the answer's content of type `type`.
void sendBody(httplib::Response& res, std::vector<BodyPiece> body, const std::string& type,
              platform::Fd fd, const std::string& real) {
  int64_t total = 0;
  for (const auto& piece : body) total += piece.size();
  auto file = std::make_shared<platform::Fd>(std::move(fd));
  auto pieces = std::make_shared<std::vector<BodyPiece>>(std::move(body));
  res.set_content_provider(
      static_cast<size_t>(total), type,
      [file, pieces, real](size_t offset, size_t length, httplib::DataSink& sink) {
        // The piece that holds `offset`, and how far into it.
        auto at = static_cast<int64_t>(offset);
        size_t i = 0;
        while (i < pieces->size() && at >= (*pieces)[i].size()) at -= (*pieces)[i++].size();
        if (i == pieces->size()) return false;
        const BodyPiece& p = (*pieces)[i];
        const auto n = static_cast<size_t>(std::min<int64_t>(p.size() - at, 256 << 10));
        const size_t want = std::min(length, n);
        if (!p.text.empty()) return sink.write(p.text.data() + at, want);
        char chunk[256 << 10];
        auto got = platform::readAt(*file, chunk, want, p.from + at, real);
        return got && *got > 0 && sink.write(chunk, *got);
      });
}

// Answers with what `plan` says of the open file `fd` of `size` bytes.
void sendPlanned(httplib::Response& res, const RangePlan& plan, int64_t size, platform::Fd fd,
                 const std::string& real, const std::string& tag) {
  const std::string whole = std::to_string(size);
  if (plan.kind == RangePlan::unsatisfiable) {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + whole);
    return;
  }
  if (plan.kind == RangePlan::whole) {
    res.status = 200;
    sendBody(res, {{"", 0, size}}, kFileType, std::move(fd), real);
    return;
  }
  res.status = 206;
  if (plan.spans.size() == 1) {
    const ByteSpan& s = plan.spans[0];
    res.set_header("Content-Range",
                   "bytes " + std::to_string(s.from) + "-" + std::to_string(s.to) + "/" + whole);
    sendBody(res, {{"", s.from, s.length()}}, kFileType, std::move(fd), real);
    return;
  }
  // The tag names the file's version: no part of the file can hold it whole
  // after two dashes and before a line break but by chance.
  const std::string boundary = "ambrevast-" + tag.substr(1, tag.size() - 2);
  sendBody(res, MultipartBody(plan.spans, size, boundary, kFileType),
           "multipart/byteranges; boundary=" + boundary, std::move(fd), real);
}

// Answers a GET or HEAD of the folder `root`.
void answer(Catalogue& catalogue, const std::string& root, const httplib::Request& req,
            const httplib::Ranges& asked, httplib::Response& res) {
  // The address as the manifest lists it: normalised, and then opened by that
  // name alone, one name at a time and never through a link, so that no other
  // file of this machine leaves it.
  const auto rel = relativeOf(req.path);
  res.status = !rel ? 400 : 404;
  if (!rel || rel->empty() || !catalogue.listed(*rel)) return;
  const std::string real = platform::joinPath({root, *rel});
  auto fd = platform::openBeneath(root, *rel);
  auto size = fd ? platform::fileSize(*fd, real) : base::Result<int64_t>(base::Fail(""));
  auto stamp = size ? platform::fileStamp(*fd, real)
                    : base::Result<std::pair<int64_t, int64_t>>(base::Fail(""));
  if (!stamp || (!catalogue.isManifest(*rel) && !catalogue.keyless(*rel, *fd))) return;
  // Validators, so that a launcher that keeps the manifest is told "unchanged"
  // (304) instead of being sent it again, and can continue a broken download.
  const auto [bytes, modifiedNs] = *stamp;
  const int64_t modified = modifiedNs / 1'000'000'000;
  const std::string tag = "\"" + std::to_string(bytes) + "-" + std::to_string(modified) + "." +
                          std::to_string(modifiedNs % 1'000'000'000) + "\"";
  const std::string date = base::Stamp{modified}.HttpDate();
  res.set_header("ETag", tag);
  // Caches must ask before they hand out the manifest or its signature: a stale
  // one hides a release, and a stale one of the two breaks the pair.
  if (catalogue.isManifest(*rel)) res.set_header("Cache-Control", "no-cache");
  res.set_header("Last-Modified", date);
  res.set_header("Accept-Ranges", "bytes");
  if (req.get_header_value("If-None-Match") == tag) {
    res.status = 304;
    return;
  }
  // Ranges of the version the client holds part of, or the whole file.
  const std::string ifRange = req.get_header_value("If-Range");
  std::vector<std::pair<int64_t, int64_t>> ranges;
  if (ifRange.empty() || ifRange == tag || ifRange == date) {
    for (const auto& [first, last] : asked) ranges.emplace_back(first, last);
  }
  sendPlanned(res, PlanRanges(ranges, *size), *size, std::move(*fd), real, tag);
}

}  // namespace

struct Server::State {
  std::string root;
  Catalogue catalogue;
  std::unique_ptr<Listener> listener;
  int port = 0;
  std::atomic<bool> stopped{false};
  explicit State(std::string r) : root(r), catalogue(std::move(r)) {}
};

Server::Server(std::unique_ptr<State> s) : s_(std::move(s)) {}
Server::~Server() = default;

base::Result<std::unique_ptr<Server>> Server::Open(const std::string& dir, const std::string& host,
                                                   int port, const ServeLimits& limits) {
  auto resolved = platform::realPath(dir);
  if (!resolved) return std::unexpected(resolved.error());
  if (auto o = platform::ownerOf(*resolved, true); !o || !o->directory)
    return base::Fail(dir + " is not a directory");
  auto s = std::make_unique<State>(*resolved);
  State* state = s.get();
  auto listener = Listener::Make(
      limits,
      [state](const httplib::Request& req, const httplib::Ranges& asked, httplib::Response& res) {
        answer(state->catalogue, state->root, req, asked, res);
      });
  if (!listener) return std::unexpected(listener.error());
  s->listener = std::move(*listener);
  s->port = port == 0 ? s->listener->bind_to_any_port(host)
                      : (s->listener->bind_to_port(host, port) ? port : -1);
  if (s->port <= 0) return base::Fail("cannot listen on " + host + ":" + std::to_string(port));
  if (auto st = s->listener->widenBacklog(); !st) return std::unexpected(st.error());
  return std::unique_ptr<Server>(new Server(std::move(s)));
}

int Server::port() const { return s_->port; }
const std::string& Server::root() const { return s_->root; }

base::Status Server::run() {
  if (!s_->listener->listen_after_bind() && !s_->stopped) return base::Fail("the server stopped");
  return {};
}

void Server::stop() {
  s_->stopped = true;
  s_->listener->halt();
}

base::Status serve(const std::string& dir, const std::string& host, int port) {
  auto server = Server::Open(dir, host, port);
  if (!server) return std::unexpected(server.error());
  std::printf("serving %s at http://%s:%d/\n", (*server)->root().c_str(), host.c_str(),
              (*server)->port());
  std::fflush(stdout);
  return (*server)->run();
}

}  // namespace publish
