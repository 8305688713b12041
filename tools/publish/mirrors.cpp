#include "tools/publish/mirrors.h"

#include <httplib.h>

#include <cstdio>
#include <optional>

#include "netwire/update/address.h"
#include "netwire/update/files.h"
#include "netwire/update/manifest.h"
#include "netwire/update/mirrors.h"
#include "netwire/update/proxy.h"
#include "platform/file.h"
#include "platform/path.h"
#include "tools/publish/addresses.h"

namespace publish {

namespace {

// Files up to this size are compared whole; larger ones by samples of kSample.
constexpr int64_t kWhole = int64_t{1} << 20;
constexpr int64_t kSample = int64_t{64} << 10;

// One answer of a mirror: its status, the body (up to what was asked for), the
// whole length its Content-Range gives (-1: none), or why none came.
struct Answer {
  int status = 0;
  std::string body;
  int64_t length = -1;
  std::string failed;
};

// Asks `path` of `cli`, for bytes `from` to `to` (inclusive) when `to` is 0 or
// more, reading at most `max` bytes of the body.
Answer ask(httplib::Client& cli, const std::string& path, int64_t from, int64_t to, size_t max) {
  Answer a;
  httplib::Headers headers{{"User-Agent", "ambrevast-publish check-mirrors"}};
  if (to >= 0) headers.emplace("Range", "bytes=" + std::to_string(from) + "-" + std::to_string(to));
  auto res = cli.Get(
      path, headers,
      [&](const httplib::Response& r) {
        a.status = r.status;
        // "bytes A-B/N"
        const std::string range = r.get_header_value("Content-Range");
        if (const size_t slash = range.rfind('/'); slash != std::string::npos) {
          a.length = std::strtoll(range.c_str() + slash + 1, nullptr, 10);
        }
        return true;
      },
      [&](const char* data, size_t n) {
        a.body.append(data, std::min(n, max - a.body.size()));
        return a.body.size() < max;
      });
  if (!res && a.status == 0) a.failed = "no answer (" + httplib::to_string(res.error()) + ")";
  return a;
}

// How a mirror's copy of a file compares with the folder's.
struct Verdict {
  std::string why;       // why it differs; "" when it agrees
  bool answered = true;  // the mirror answered at all
};

// Compares the mirror's copy at `path` with the file `rel` of `dir`.
Verdict compare(httplib::Client& cli, const std::string& path, const std::string& dir,
                const std::string& rel) {
  auto fd = platform::openBeneath(dir, rel);
  if (!fd) return {"the folder's own file cannot be read: " + fd.error().text()};
  const std::string local = platform::joinPath({dir, rel});
  auto size = platform::fileSize(*fd, local);
  if (!size) return {"the folder's own file cannot be read: " + size.error().text()};
  auto ours = [&](int64_t at, int64_t n) -> std::optional<std::string> {
    std::string buf(static_cast<size_t>(n), '\0');
    auto got = platform::readAt(*fd, buf.data(), buf.size(), at, local);
    if (!got || *got != buf.size()) return std::nullopt;
    return buf;
  };
  if (*size <= kWhole) {
    Answer a = ask(cli, path, 0, -1, static_cast<size_t>(*size) + 1);
    if (!a.failed.empty()) return {a.failed, false};
    if (a.status != 200) return {"server said " + std::to_string(a.status)};
    if (a.body.size() != static_cast<size_t>(*size)) {
      return {"it has " + std::to_string(a.body.size()) + " bytes, not " + std::to_string(*size)};
    }
    auto want = ours(0, *size);
    if (!want) return {"the folder's own file cannot be read"};
    return {a.body == *want ? "" : "its bytes differ"};
  }
  // Its first, middle and last stretch, each by a range.
  for (const int64_t at : {int64_t{0}, *size / 2 - kSample / 2, *size - kSample}) {
    Answer a = ask(cli, path, at, at + kSample - 1, static_cast<size_t>(kSample) + 1);
    if (!a.failed.empty()) return {a.failed, false};
    if (a.status == 200)
      return {"it sends the whole file for a range (launchers continue and repair by ranges)"};
    if (a.status != 206) return {"server said " + std::to_string(a.status)};
    if (a.length != *size)
      return {"it has " + std::to_string(a.length) + " bytes, not " + std::to_string(*size)};
    auto want = ours(at, kSample);
    if (!want) return {"the folder's own file cannot be read"};
    if (a.body != *want) return {"its bytes differ from byte " + std::to_string(at) + " on"};
  }
  return {};
}

// Sends the requests of `cli` for the mirror at `mirror` through the proxy that
// the environment names for it, as curl would (netwire::ProxyFor). Returns
// the proxy as messages show it ("" for none), or why it cannot be used.
base::Result<std::string> throughProxy(httplib::Client& cli, const std::string& mirror) {
  const std::string proxy = netwire::ProxyFor(mirror);
  if (proxy.empty()) return "";
  const std::string shown = netwire::ShownAddress(proxy);
  auto p = netwire::Address::Parse(proxy, "http");
  if (!p || p->Host().empty()) return base::Fail("the proxy " + shown + " is not an address");
  if (p->Scheme() != "http") {
    return base::Fail("the proxy " + shown +
                      " is not an http:// proxy, the only kind check-mirrors goes through");
  }
  // A proxy without a port listens on curl's default one.
  cli.set_proxy(p->Host(), p->Port().value_or(1080));
  if (p->HasUserInfo()) {
    const std::string& info = p->UserInfo();
    const size_t colon = std::min(info.find(':'), info.size());
    cli.set_proxy_basic_auth(percentDecode(info.substr(0, colon)),
                             percentDecode(info.substr(std::min(colon + 1, info.size()))));
  }
  return "the proxy " + shown;
}

}  // namespace

base::Result<std::vector<std::string>> mirrorList(const std::vector<std::string>& given) {
  std::vector<std::string> out;
  for (const auto& url : given) {
    auto base = netwire::MirrorBase(url);
    if (!base) return base::Fail("--mirror " + url + ": " + base.error().text());
    if (netwire::PlainMirror(*base)) {
      std::fprintf(stderr,
                   "ambrevast-publish: warning: the mirror %s is not https: launchers use it only "
                   "when they fetch "
                   "the update list over http\n",
                   base->c_str());
    }
    if (std::find(out.begin(), out.end(), *base) == out.end()) out.push_back(std::move(*base));
  }
  return out;
}

base::Result<bool> checkMirrors(const std::string& dir, std::vector<std::string> mirrors,
                                const std::function<void(const std::string&)>& say) {
  const std::string manifestName(netwire::kManifestName);
  auto raw = platform::readFile(platform::joinPath({dir, manifestName}), netwire::kManifestLimit);
  if (!raw) return std::unexpected(raw.error());
  auto m = netwire::DecodeManifest(*raw);
  if (!m)
    return base::Fail(dir + "/" + manifestName +
                      " is not a readable manifest: " + m.error().text());
  if (mirrors.empty()) mirrors = m->Mirrors;
  if (mirrors.empty())
    return base::Fail("the manifest in " + dir + " lists no mirrors; name them with --mirror");
  // The manifest and its signature first: a mirror with an older pair hides
  // the release however right its builds are.
  std::vector<std::pair<std::string, std::string>> files = {
      {manifestName, manifestName},
      {netwire::SignatureOf(manifestName), netwire::SignatureOf(manifestName)}};
  for (const auto& [address, rel] : listedAddresses(dir, *m)) files.emplace_back(address, rel);
  bool agree = true;
  for (const auto& mirror : mirrors) {
    const auto base = netwire::MirrorBase(mirror);
    const auto server = base ? netwire::Address::Parse(*base)
                             : base::Result<netwire::Address>(std::unexpected(base.error()));
    if (!server) {
      say(mirror + ": not a mirror address: " + server.error().text());
      agree = false;
      continue;
    }
    httplib::Client cli(server->Origin());
    const auto proxy = throughProxy(cli, *base);
    if (!proxy) {
      say(*base + ": " + proxy.error().text() + "; nothing checked");
      agree = false;
      continue;
    }
    cli.set_connection_timeout(std::chrono::seconds(10));
    cli.set_read_timeout(std::chrono::seconds(30));
    cli.set_follow_location(true);
    cli.enable_server_certificate_verification(true);
    // The manifest's addresses are already encoded, as launchers send them.
    cli.set_url_encode(false);
    for (const auto& [address, rel] : files) {
      auto url = netwire::Address::Parse(netwire::OnMirror(*base, address));
      const Verdict v = url ? compare(cli, url->Target(), dir, rel)
                            : Verdict{"its address cannot be read: " + url.error().text()};
      agree = agree && v.why.empty();
      // A mirror that does not answer at all is one line, not one a file.
      if (!v.answered && address == manifestName) {
        say(*base + ": " + v.why + (proxy->empty() ? "" : " through " + *proxy) +
            "; nothing checked");
        break;
      }
      say(*base + " " + rel + ": " + (v.why.empty() ? "ok" : "differs (" + v.why + ")"));
    }
  }
  return agree;
}

}  // namespace publish
