#include "tools/publish/release.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "base/hex.h"
#include "base/stamp.h"
#include "base/text.h"
#include "netwire/build/blocks.h"
#include "netwire/build/buildid.h"
#include "netwire/build/patchwindow.h"
#include "netwire/update/verify.h"
#include "netwire/version.h"
#include "platform/file.h"
#include "platform/path.h"
#include "tools/publish/keys.h"
#include "tools/publish/patches.h"
#include "tools/publish/progress.h"

namespace publish {

using base::Error;
using base::Fail;
using nlohmann::json;

namespace {

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

namespace {

// Returns the relative path `p` as a URL path: every byte but the unreserved ones
// and "/" as %XX, so that names with blanks, "#", "?" or "%" reach the file.
std::string percentEncodePath(std::string_view p) {
  std::string out;
  for (unsigned char c : p) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += base::HexDigit(c >> 4, true);
      out += base::HexDigit(c, true);
    }
  }
  return out;
}

// Says why `b` cannot join `list`: a version of it that is not `b`'s would be
// installed in the same folder on players' machines (one would run or remove the
// other); nullopt when none would.
std::optional<std::string> sharedFolder(const std::vector<netwire::Build>& list, const netwire::Build& b) {
  const std::string folder = netwire::SafeVersion(b.Version);
  for (const auto& o : list) {
    if (o.Version != b.Version && netwire::SafeVersion(o.Version) == folder) {
      return "versions \"" + o.Version + "\" and \"" + b.Version + "\" would share the folder \"" + folder +
             "\" on players' machines";
    }
  }
  return std::nullopt;
}

// Reads one description entry into a Build, hashing its file.
class Describer {
 public:
  Describer(std::string file, std::string dir, int64_t blockSize)
      : file_(std::move(file)), dir_(std::move(dir)), blockSize_(blockSize) {}

  base::Result<netwire::Build> build(const json& e, const std::string& where) {
    if (!e.is_object()) return problem(where, "must be an object");
    static const std::set<std::string> known = {"version", "stage", "short",     "notes",  "file",
                                                "url",     "sections", "patchFrom", "patches"};
    for (const auto& [k, v] : e.items()) {
      if (!known.contains(k)) return problem(where, "unknown key \"" + k + "\"");
    }
    netwire::Build b;
    for (auto [key, field] : {std::pair{"version", &b.Version}, {"stage", &b.Stage}, {"short", &b.Short},
                              {"notes", &b.Notes}}) {
      if (!e.contains(key)) continue;
      if (!e[key].is_string()) return problem(where, std::string("\"") + key + "\" must be a string");
      *field = e[key].get<std::string>();
    }
    const std::string at = where + (b.Version.empty() ? "" : " (version " + b.Version + ")");
    if (b.Version.empty()) return problem(where, "needs a \"version\"");
    if (!e.contains("file") || !e["file"].is_string() || e["file"].get<std::string>().empty()) {
      return problem(at, "needs a \"file\": the build's file inside " + dir_);
    }
    const std::string rel = e["file"].get<std::string>();
    if (rel.front() == '/' || platform::cleanPath(rel).starts_with("..")) {
      return problem(at, "file \"" + rel + "\" must lie inside " + dir_);
    }
    const std::string path = platform::joinPath({dir_, rel});
    // Only what lies in the folder itself: a link could publish any file of this
    // machine (its size, its digest) or hand it out.
    auto opened = platform::openBeneath(dir_, platform::cleanPath(rel));
    if (!opened) {
      auto o = platform::ownerOf(path, true);
      if (!o || !o->regular) return problem(at, "file \"" + rel + "\" is not a file in " + dir_);
      return problem(at, opened.error().text());
    }
    lastFile = path;
    lastPatchFrom.clear();
    lastHandMade.clear();
    lastBlocks.clear();
    // A file named by the description, a regular file inside DIR reached
    // through no link: its path, or nullopt.
    auto inside = [&](const std::string& f) -> std::optional<std::string> {
      if (f.empty() || f.front() == '/' || platform::cleanPath(f).starts_with("..")) return std::nullopt;
      if (!platform::openBeneath(dir_, platform::cleanPath(f))) return std::nullopt;
      return platform::joinPath({dir_, f});
    };
    if (e.contains("patchFrom")) {
      if (!e["patchFrom"].is_array()) return problem(at, "\"patchFrom\" must be a list of files");
      for (const auto& f : e["patchFrom"]) {
        if (!f.is_string() || f.get<std::string>().empty()) return problem(at, "\"patchFrom\" must be a list of files");
        const std::string from = f.get<std::string>();
        auto fromPath = inside(from);
        if (!fromPath) return problem(at, "patch source \"" + from + "\" is not a file in " + dir_);
        lastPatchFrom.push_back(*fromPath);
      }
    }
    if (e.contains("patches")) {
      const std::string wanted = "\"patches\" must be a list of {\"file\": PATCH, \"from\": OLDER BUILD}";
      if (!e["patches"].is_array()) return problem(at, wanted);
      for (const auto& p : e["patches"]) {
        if (!p.is_object() || p.size() != 2 || !p.contains("file") || !p.contains("from") || !p["file"].is_string() ||
            !p["from"].is_string()) {
          return problem(at, wanted);
        }
        auto file = inside(p["file"].get<std::string>());
        if (!file) return problem(at, "patch \"" + p["file"].get<std::string>() + "\" is not a file in " + dir_);
        auto from = inside(p["from"].get<std::string>());
        if (!from) return problem(at, "patch source \"" + p["from"].get<std::string>() + "\" is not a file in " + dir_);
        lastHandMade.emplace_back(*file, *from);
      }
    }
    auto size = platform::fileSize(*opened, path);
    if (!size) return problem(at, size.error().text());
    Progress shown("hashing " + rel, *size);
    auto sum = netwire::SHA256OfOpen(*opened, path, [&](int64_t n) { shown.update(n); });
    if (!sum) return problem(at, sum.error().text());
    shown.finish();
    b.SHA256 = *sum;
    b.Build = b.SHA256.substr(0, netwire::BuildIDLen);
    b.Size = *size;
    b.URL = percentEncodePath(platform::cleanPath(rel));
    if (e.contains("url")) {
      if (!e["url"].is_string()) return problem(at, "\"url\" must be a string");
      b.URL = e["url"].get<std::string>();
    }
    // The block list of the same file, read again from the page cache on every
    // core; it goes beside the build, where the build's address leads.
    auto list = netwire::BlockListOf(*opened, path, blockSize_);
    if (!list) return problem(at, list.error().text());
    lastBlocks = std::move(*list);
    b.Blocks = netwire::BlockList{blocksAddress(b.URL), base::ToHex(netwire::RawSha256(lastBlocks)),
                                  blockSize_};
    if (e.contains("sections")) {
      if (!e["sections"].is_array()) return problem(at, "\"sections\" must be a list");
      for (size_t i = 0; i < e["sections"].size(); ++i) {
        const json& s = e["sections"][i];
        const std::string sw = at + " sections[" + std::to_string(i) + "]";
        if (!s.is_object()) return problem(sw, "must be an object");
        netwire::Section sec;
        for (const auto& [k, v] : s.items()) {
          if (k == "heading" && v.is_string()) {
            sec.Heading = v.get<std::string>();
          } else if (k == "lines" && v.is_array()) {
            for (const auto& l : v) {
              if (!l.is_string()) return problem(sw, "\"lines\" must hold strings");
              sec.Lines.push_back(l.get<std::string>());
            }
          } else {
            return problem(sw, "unknown or malformed key \"" + k + "\"");
          }
        }
        b.Sections.push_back(std::move(sec));
      }
    }
    return b;
  }

  // The file, the named patch sources and the listed patches of the build last read.
  std::string lastFile;
  std::vector<std::string> lastPatchFrom;
  std::vector<std::pair<std::string, std::string>> lastHandMade;
  std::string lastBlocks;

  std::unexpected<Error> problem(const std::string& where, const std::string& what) const {
    return std::unexpected(Error(file_ + ": " + where + ": " + what));
  }

 private:
  std::string file_, dir_;
  int64_t blockSize_;
};

}  // namespace

std::optional<int64_t> parseBlockSize(std::string_view text) {
  int64_t scale = 1;
  if (!text.empty() && (text.back() == 'k' || text.back() == 'K')) scale = 1024;
  if (!text.empty() && (text.back() == 'm' || text.back() == 'M')) scale = 1024 * 1024;
  if (scale > 1) text.remove_suffix(1);
  auto n = base::ParseDecimal(text, netwire::kMaxBlockSize);
  if (!n || !netwire::ValidBlockSize(*n * scale)) return std::nullopt;
  return *n * scale;
}

std::string blocksAddress(std::string_view url) {
  const size_t end = std::min(url.find_first_of("?#"), url.size());
  return std::string(url.substr(0, end)) + ".blocks" + std::string(url.substr(end));
}

base::Result<Release> describe(const ReleaseOptions& o) {
  auto text = platform::readFile(o.description, 16 << 20);
  if (!text) return std::unexpected(text.error());
  json d;
  try {
    d = json::parse(*text);
  } catch (const json::exception& e) {
    return Fail(o.description + ": not valid JSON: " + e.what());
  }
  Describer r(o.description, o.dir, o.blockSize);
  if (!d.is_object()) return r.problem("top level", "must be an object");
  static const std::set<std::string> known = {"latest", "server", "builds", "platforms", "launchers"};
  for (const auto& [k, v] : d.items()) {
    if (!known.contains(k)) return r.problem("top level", "unknown key \"" + k + "\"");
  }
  Release rel;
  netwire::Manifest& m = rel.manifest;
  m.Schema = netwire::ManifestSchema;
  m.Generated = o.generated.empty() ? base::Stamp{now()}.Text() : o.generated;
  if (o.expires > 0) {
    if (auto at = base::Stamp::Parse(m.Generated)) m.Expires = base::Stamp{at->seconds + o.expires}.Text();
  }
  for (auto [key, field] : {std::pair{"latest", &m.Latest}, {"server", &m.Server}}) {
    if (!d.contains(key)) continue;
    if (!d[key].is_string()) return r.problem(key, "must be a string");
    *field = d[key].get<std::string>();
  }
  auto list = [&](const json& arr, const std::string& where) -> base::Result<std::vector<netwire::Build>> {
    if (!arr.is_array()) return r.problem(where, "must be a list");
    std::vector<netwire::Build> out;
    std::set<std::string> seen;
    for (size_t i = 0; i < arr.size(); ++i) {
      auto b = r.build(arr[i], where + "[" + std::to_string(i) + "]");
      if (!b) return std::unexpected(b.error());
      rel.files.push_back(Release::File{where, b->Version, r.lastFile, r.lastPatchFrom,
                                        r.lastHandMade, r.lastBlocks});
      if (!seen.insert(b->Version).second) {
        return r.problem(where + "[" + std::to_string(i) + "]", "version " + b->Version + " is listed twice");
      }
      if (auto clash = sharedFolder(out, *b)) {
        return r.problem(where + "[" + std::to_string(i) + "]", *clash);
      }
      out.push_back(std::move(*b));
    }
    return out;
  };
  if (d.contains("builds")) {
    auto b = list(d["builds"], "builds");
    if (!b) return std::unexpected(b.error());
    m.Builds = std::move(*b);
  }
  if (d.contains("platforms")) {
    if (!d["platforms"].is_object()) return r.problem("platforms", "must be an object");
    for (const auto& [os, arr] : d["platforms"].items()) {
      auto b = list(arr, "platforms." + os);
      if (!b) return std::unexpected(b.error());
      m.Platforms[os] = std::move(*b);
    }
  }
  if (d.contains("launchers")) {
    if (!d["launchers"].is_object()) return r.problem("launchers", "must be an object");
    for (const auto& [os, e] : d["launchers"].items()) {
      auto b = r.build(e, "launchers." + os);
      if (!b) return std::unexpected(b.error());
      rel.files.push_back(
          Release::File{"launchers." + os, b->Version, r.lastFile, {}, {}, r.lastBlocks});
      m.Launchers[os] = std::move(*b);
    }
  }
  if (!m.Latest.empty() && !m.Builds.empty()) {
    bool found = false;
    for (const auto& b : m.Builds) found = found || b.Version == m.Latest;
    if (!found) return r.problem("latest", "version " + m.Latest + " is not among the builds");
  }
  return rel;
}

namespace {

// Decodes the %XX escapes of a URL path.
std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const int hi = s[i] == '%' && i + 2 < s.size() ? base::HexValue(s[i + 1]) : -1;
    const int lo = hi >= 0 ? base::HexValue(s[i + 2]) : -1;
    if (lo >= 0) {
      out += static_cast<char>(hi << 4 | lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> fileOfAddress(const std::string& dir, std::string_view url) {
  if (url.starts_with("http://") || url.starts_with("https://")) return std::nullopt;
  if (url.starts_with('/')) url.remove_prefix(1);
  url = url.substr(0, std::min(url.find_first_of("?#"), url.size()));
  const std::string decoded = percentDecode(url);
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  const std::string rel = platform::cleanPath(decoded);
  if (rel == "." || rel == ".." || rel.starts_with("../") || rel.starts_with('/')) return std::nullopt;
  return platform::joinPath({dir, rel});
}

std::set<std::string> listedFiles(const std::string& dir, const netwire::Manifest& m) {
  std::set<std::string> out;
  const std::string folder = platform::cleanPath(dir) + "/";
  auto addAddress = [&](std::string_view url) {
    if (auto f = fileOfAddress(dir, url); f && f->starts_with(folder)) out.insert(f->substr(folder.size()));
  };
  auto add = [&](const netwire::Build& b) {
    addAddress(b.URL);
    for (const auto& p : b.Patches) addAddress(p.URL);
    if (b.Blocks) addAddress(b.Blocks->URL);
  };
  for (const auto& b : m.Builds) add(b);
  for (const auto& [os, list] : m.Platforms) {
    for (const auto& b : list) add(b);
  }
  if (m.Launcher) add(*m.Launcher);
  for (const auto* map : {&m.Launchers, &m.ServerBin}) {
    for (const auto& [os, b] : *map) {
      if (b) add(*b);
    }
  }
  return out;
}

namespace {

// Refuses a file of the folder `dir` that is reached through a symbolic link or
// is not a regular file; one that is missing is no concern here.
base::Status plainInside(const std::string& dir, const std::string& path) {
  auto o = platform::ownerOf(path, false);
  if (!o || !o->exists) return {};
  const std::string folder = platform::cleanPath(dir) + "/", clean = platform::cleanPath(path);
  if (!clean.starts_with(folder)) return Fail("refusing to publish: " + path + " lies outside " + dir);
  if (auto fd = platform::openBeneath(platform::cleanPath(dir), clean.substr(folder.size())); !fd) {
    return Fail("refusing to publish: " + fd.error().text());
  }
  return {};
}

// The builds of the list `where` ("builds" or "platforms.OS") of `m`; nullptr
// when it has no such list.
template <class M>
auto listOf(M& m, const std::string& where) -> decltype(&m.Builds) {
  if (where == "builds") return &m.Builds;
  if (!where.starts_with("platforms.")) return nullptr;
  auto it = m.Platforms.find(where.substr(10));
  return it == m.Platforms.end() ? nullptr : &it->second;
}

// What the table of downloads says of the patches' sources: the version or file
// each build id came from, and the patches (new id + source id) that cannot reach
// all of their old build.
struct Sources {
  std::map<std::string, std::string> names;
  std::set<std::string> partial;
};

// Makes the patches of every build: from the sources the description names, then,
// for a build new in this release, from the builds of the replaced manifest's same
// list whose files are still in the folder (what players have installed); a build
// the replaced manifest offered keeps its patches whose files are still there. At
// most `o.maxPatches` a build, each made kept only when smaller than half its
// build. A dry run only measures them.
base::Result<Sources> addPatches(const ReleaseOptions& o, Release& rel, const netwire::Manifest* prev) {
  Sources known;
  // The build ids of the files this release describes, hashed already: an older
  // build still listed is not hashed again as a patch source.
  std::map<std::string, std::string> hashed;
  for (const auto& f : rel.files) {
    const auto* list = listOf(rel.manifest, f.list);
    if (!list) continue;
    for (const auto& b : *list) {
      if (b.Version == f.version) hashed.emplace(f.file, b.Build);
    }
  }
  for (const auto& f : rel.files) {
    auto* list = listOf(rel.manifest, f.list);
    if (!list) continue;
    auto b = std::find_if(list->begin(), list->end(), [&](const netwire::Build& x) { return x.Version == f.version; });
    if (b == list->end() || b->Size <= 0) continue;
    std::vector<std::pair<std::string, std::string>> sources;  // file, name
    const std::string folder = platform::cleanPath(o.dir) + "/";
    for (const auto& from : f.patchFrom) {
      sources.emplace_back(from, from.starts_with(folder) ? from.substr(folder.size()) : from);
    }
    // A build the replaced manifest already offered keeps the patches made for it
    // then; only a new build gets patches from the builds before it.
    const netwire::Build* published = nullptr;
    if (const auto* before = prev ? listOf(*prev, f.list) : nullptr) {
      for (const auto& old : *before) {
        if (old.Version == b->Version && old.Build == b->Build) published = &old;
      }
      for (const auto& old : *before) {
        // Only files inside the folder: the replaced manifest is not trusted to
        // name which files of this machine are hashed and published.
        auto file = fileOfAddress(o.dir, old.URL);
        if (old.URL.empty() || !file || old.Build.empty()) continue;
        known.names.emplace(old.Build, old.Version);
        if (!published) sources.emplace_back(*file, old.Version);
      }
    }
    std::set<std::string> done{b->Build};
    // Patches made elsewhere come first, each checked as launchers will use it.
    auto relative = [&](const std::string& p) { return p.starts_with(folder) ? p.substr(folder.size()) : p; };
    for (const auto& [patchFile, src] : f.handMade) {
      const std::string rel = relative(patchFile);
      auto cached = hashed.find(src);
      auto id = cached != hashed.end() ? base::Result<std::string>(cached->second) : netwire::BuildIDOf(src);
      if (!id) return std::unexpected(id.error());
      if (auto st = checkPatch(src, patchFile, b->Size, b->SHA256); !st) {
        return Fail(f.list + " version " + f.version + ": patch \"" + rel + "\" from \"" + relative(src) +
                    "\" cannot be listed: " + st.error().text());
      }
      if (!done.insert(*id).second) continue;
      known.names.emplace(*id, relative(src));
      auto sum = netwire::SHA256Of(patchFile);
      if (!sum) return std::unexpected(sum.error());
      auto stamp = platform::fileStamp(patchFile);
      if (!stamp) return std::unexpected(stamp.error());
      b->Patches.push_back(netwire::Patch{*id, percentEncodePath(platform::cleanPath(rel)), stamp->first, *sum});
    }
    for (const auto& [src, name] : sources) {
      if (static_cast<int>(b->Patches.size()) >= o.maxPatches) break;
      if (auto st = plainInside(o.dir, src); !st) return std::unexpected(st.error());
      auto cached = hashed.find(src);
      auto id = cached != hashed.end() ? base::Result<std::string>(cached->second) : netwire::BuildIDOf(src);
      if (!id || !done.insert(*id).second) continue;
      known.names.emplace(*id, name);
      const std::string file = "patches/" + b->Build + "-from-" + *id + ".zst";
      const std::string path = o.dryRun ? "" : platform::joinPath({o.dir, file});
      if (!o.dryRun) {
        if (auto st = platform::mkdirAll(platform::dirName(path), 0755); !st) return std::unexpected(st.error());
      }
      if (auto o = platform::ownerOf(src, true); o && o->exists && !netwire::PatchReachesAll(o->size, b->Size)) {
        known.partial.insert(b->Build + *id);
      }
      Progress shown("patch of " + f.version + " from " + name, b->Size);
      auto size = makePatch(src, f.file, path, o.patch, [&](int64_t n, int64_t) { shown.update(n); });
      if (!size) return std::unexpected(size.error());
      shown.finish(humanSize(*size));
      if (*size * 2 >= b->Size) {
        if (!o.dryRun) (void)platform::removeFile(path);
        continue;
      }
      std::string sum(64, '0');  // a dry run writes no file to hash
      if (!o.dryRun) {
        auto got = netwire::SHA256Of(path);
        if (!got) return std::unexpected(got.error());
        sum = *got;
      }
      b->Patches.push_back(netwire::Patch{*id, percentEncodePath(file), *size, sum});
    }
    // Whatever --patches says for new builds, a build already offered keeps the
    // patches players may be downloading: a later release would not make them again.
    for (const auto& p : published ? published->Patches : std::vector<netwire::Patch>{}) {
      auto file = fileOfAddress(o.dir, p.URL);
      if (file) {
        if (auto st = plainInside(o.dir, *file); !st) return std::unexpected(st.error());
      }
      auto stamp = file ? platform::fileStamp(*file) : base::Result<std::pair<int64_t, int64_t>>(Fail(""));
      if (stamp && stamp->first == p.Size && done.insert(p.From).second) b->Patches.push_back(p);
    }
  }
  return known;
}

// Returns the table a store shows a maker before a release goes live: for every
// build, its size; for every patch, its size and its share of the build.
std::string downloads(const netwire::Manifest& m, const Sources& known, int64_t blockSize) {
  std::string out = "what players will download:\n";
  char line[512];
  auto list = [&](const std::string& where, const std::vector<netwire::Build>& builds) {
    for (const auto& b : builds) {
      std::snprintf(line, sizeof line, "  %s %s: the whole build, %s (%lld bytes)\n", where.c_str(), b.Version.c_str(),
                    humanSize(b.Size).c_str(), static_cast<long long>(b.Size));
      out += line;
      for (const auto& p : b.Patches) {
        auto name = known.names.find(p.From);
        std::snprintf(line, sizeof line, "    from %s: a patch, %s (%lld bytes), %.2f%% of the build%s\n",
                      name == known.names.end() ? p.From.c_str() : name->second.c_str(), humanSize(p.Size).c_str(),
                      static_cast<long long>(p.Size), b.Size > 0 ? 100.0 * p.Size / b.Size : 0.0,
                      known.partial.contains(b.Build + p.From)
                          ? "; too large for a patch to reach all of the old build, so it reaches only the last 2 GiB"
                          : "");
        out += line;
      }
    }
  };
  list("builds", m.Builds);
  for (const auto& [os, builds] : m.Platforms) list("platforms." + os, builds);
  for (const auto& [os, b] : m.Launchers) {
    if (b) list("launchers." + os, std::vector<netwire::Build>{*b});
  }
  if (blockSize > 0) {
    out += "  a damaged install downloads only its damaged blocks of " + humanSize(blockSize) +
           " (block lists beside the builds)\n";
  }
  return out;
}

}  // namespace

namespace {

// Refuses a stamp that is not greater than the one of `prev`, which players
// may have accepted already.
base::Status newerThan(const netwire::Manifest& prev, const std::string& generated, const std::string& dir,
                          std::string_view verb) {
  if (!prev.Generated.empty() && !(generated > prev.Generated)) {
    return Fail("refusing to " + std::string(verb) + ": the manifest in " + dir + " was generated at " +
                prev.Generated + " and the new one at " + generated + " would not be newer, so players would refuse it");
  }
  return {};
}

}  // namespace

base::Result<netwire::Manifest> publishRelease(const ReleaseOptions& o) {
  // The stamp is checked before any build is hashed.
  const std::string stamp = o.generated.empty() ? base::Stamp{now()}.Text() : o.generated;
  if (auto st = checkStamp(stamp, o.allowFuture, "publish"); !st) return std::unexpected(st.error());
  const std::string out = platform::joinPath({o.dir, "manifest.json"});
  auto pub = publicKeyOf(o.signing.keyFile);
  if (!pub) return std::unexpected(pub.error());
  auto keyChange = checkKeyChange(o.signing, *pub, out, true, "publish");
  if (!keyChange) return std::unexpected(keyChange.error());
  ReleaseOptions fixed = o;
  fixed.generated = stamp;
  auto rel = describe(fixed);
  if (!rel) return std::unexpected(rel.error());
  netwire::Manifest* m = &rel->manifest;
  if (auto st = checkLaunchers(launchersOf(*m, o.dir), *pub, o.signing.force, "publish"); !st) {
    return std::unexpected(st.error());
  }
  std::optional<netwire::Manifest> prev;
  if (auto old = platform::readFile(out); old) {
    // The stamp of the manifest being replaced, whatever key signed it; a key
    // change on purpose starts afresh (a stamp signed far ahead is recovered from
    // so), and keeps its patches all the same.
    if (auto decoded = netwire::DecodeManifest(*old)) prev = std::move(*decoded);
    if (prev && !*keyChange) {
      if (auto st = newerThan(*prev, m->Generated, o.dir, "publish"); !st) return std::unexpected(st.error());
    }
  }
  // A player who installed a version of the replaced manifest keeps it in its
  // folder: a new version that reduces to that folder would take its place.
  if (prev) {
    for (const auto& f : rel->files) {
      const auto *now = listOf(*m, f.list), *before = listOf(*prev, f.list);
      if (!now || !before) continue;
      for (const auto& b : *now) {
        if (b.Version != f.version) continue;
        if (auto clash = sharedFolder(*before, b)) {
          return Fail("refusing to publish: in " + f.list + " of the manifest it replaces, " + *clash);
        }
      }
    }
  }
  // Written before the manifest that lists them.
  auto patched = addPatches(o, *rel, prev ? &*prev : nullptr);
  if (!patched) return std::unexpected(patched.error());
  const Sources& known = *patched;
  // Block lists go beside their builds before the manifest that lists them.
  if (!o.dryRun) {
    for (const auto& f : rel->files) {
      if (auto st = platform::writeFileDurably(f.file + ".blocks", f.blocks); !st) return std::unexpected(st.error());
    }
  }
  auto written = writeSigned(o.signing.keyFile, o.dir, *m, o.dryRun, [&] {
    std::fputs(downloads(*m, known, o.blockSize).c_str(), stdout);
    std::fflush(stdout);
  });
  if (!written) return std::unexpected(written.error());
  return *m;
}

base::Result<netwire::Manifest> refreshManifest(const Signing& s, const std::string& dir, const std::string& generated,
                                                int64_t expires) {
  const std::string stamp = generated.empty() ? base::Stamp{now()}.Text() : generated;
  if (auto st = checkStamp(stamp, false, "refresh"); !st) return std::unexpected(st.error());
  const std::string path = platform::joinPath({dir, "manifest.json"});
  auto old = platform::readFile(path, 4 << 20);
  if (!old) return std::unexpected(old.error());
  auto m = netwire::DecodeManifest(*old);
  if (!m) return Fail(path + " is not a readable manifest: " + m.error().text());
  // Only the stamps may change: a manifest this writer would write otherwise
  // (keys it does not know, another layout) is left to the tool that made it.
  if (netwire::EncodeManifest(*m) + "\n" != *old) {
    return Fail("refusing to refresh: " + path + " was not written by ambrevast-publish, and rewriting it would "
                "change more than its stamps");
  }
  auto pub = publicKeyOf(s.keyFile);
  if (!pub) return std::unexpected(pub.error());
  auto keyChange = checkKeyChange(s, *pub, path, true, "refresh");
  if (!keyChange) return std::unexpected(keyChange.error());
  if (auto st = checkLaunchers(launchersOf(*m, dir), *pub, s.force, "refresh"); !st) return std::unexpected(st.error());
  if (!*keyChange) {
    if (auto st = newerThan(*m, stamp, dir, "refresh"); !st) return std::unexpected(st.error());
  }
  m->Generated = stamp;
  if (expires > 0) m->Expires = base::Stamp{base::Stamp::Parse(stamp)->seconds + expires}.Text();
  auto written = writeSigned(s.keyFile, dir, *m, false, {});
  if (!written) return std::unexpected(written.error());
  return m;
}

}  // namespace publish
