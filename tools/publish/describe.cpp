/*
 * Turns the JSON description of a release into a manifest and a list of the files behind it.
 * describe() checks the top level and passes the build entries one by one to a Describer, which
 * opens, checks and hashes the files and, for a sealed build, has an encrypted copy made. What the
 * manifest does not hold, such as local paths and block lists, is left in the Describer's "last"
 * fields. The next entry overwrites them, so they must be copied right after each build() call.
 * The first problem ends the work with an error that names the description and the place in it.
 */
#include "tools/publish/describe.h"

#include <fcntl.h>

#include <nlohmann/json.hpp>
#include <set>

#include "base/hex.h"
#include "base/stamp.h"
#include "base/text.h"
#include "netwire/build/blocks.h"
#include "netwire/build/buildid.h"
#include "netwire/build/sha256.h"
#include "netwire/version.h"
#include "platform/file.h"
#include "platform/path.h"
#include "tools/publish/addresses.h"
#include "tools/publish/privatekeys.h"
#include "tools/publish/progress.h"

namespace publish {

using base::Error;
using base::Fail;
using nlohmann::json;

// Two different versions can map to one name through SafeVersion, and their installs would then
// collide. An equal version is passed over here because the caller reports it as listed twice.
// Returns the message to show, or nullopt when there is no clash.
std::optional<std::string> sharedFolder(const std::vector<netwire::Build>& list,
                                        const netwire::Build& b) {
  const std::string folder = netwire::SafeVersion(b.Version);
  for (const auto& o : list) {
    if (o.Version != b.Version && netwire::SafeVersion(o.Version) == folder) {
      return "versions \"" + o.Version + "\" and \"" + b.Version + "\" would share the folder \"" +
             folder + "\" on players' machines";
    }
  }
  return std::nullopt;
}

namespace {

// Reads one description entry into a Build, hashing its file.
class Describer {
 public:
  // The kept seal records and the key's identity are handed in once, so entries are checked
  // without reading either again.
  Describer(std::string file, std::string dir, int64_t blockSize, bool dryRun,
            std::vector<SealRecord> kept, std::optional<platform::FileIdentity> key,
            std::string keyFile)
      : file_(std::move(file)),
        dir_(std::move(dir)),
        blockSize_(blockSize),
        dryRun_(dryRun),
        kept_(std::move(kept)),
        key_(std::move(key)),
        keyFile_(std::move(keyFile)) {}

  // The order matters. The texts come first so that later errors can name the version, and the
  // lock is read before "sealed" is used. The file stays open from its check to its hashing and
  // sealing, so those steps work on the same file. Sealing comes after hashing because it needs
  // the plaintext's size, digest and block list.
  base::Result<netwire::Build> build(const json& e, const std::string& where) {
    if (!e.is_object()) return problem(where, "must be an object");
    static const std::set<std::string> known = {"version", "stage",  "short",    "notes",
                                                "file",    "url",    "sections", "patchFrom",
                                                "patches", "unlock", "sealed"};
    // Unknown keys are refused so that a misspelt one, such as "patchfrom", is reported and not
    // silently ignored.
    for (const auto& [k, v] : e.items()) {
      if (!known.contains(k)) return problem(where, "unknown key \"" + k + "\"");
    }
    netwire::Build b;
    if (auto st = readTexts(e, where, b); !st) return std::unexpected(st.error());
    const std::string at = where + " (version " + b.Version + ")";
    if (!e.contains("file") || !e["file"].is_string() || e["file"].get<std::string>().empty()) {
      return problem(at, "needs a \"file\": the build's file inside " + dir_);
    }
    if (auto st = readLock(e, b, at); !st) return std::unexpected(st.error());
    // readLock has already refused a "sealed" that is not a boolean, so get<bool> cannot throw
    // here.
    const bool sealed = e.contains("sealed") && e["sealed"].get<bool>();
    if (sealed && (e.contains("url") || e.contains("patchFrom") || e.contains("patches")))
      return problem(at, "a sealed build takes no \"url\", \"patchFrom\" or \"patches\"");
    const std::string rel = e["file"].get<std::string>();
    // front() needs a non-empty string, which the check on "file" above ensures. An absolute path
    // gets further only for a sealed build; named() refuses it otherwise.
    const std::string path = rel.front() == '/' ? rel : platform::joinPath({dir_, rel});
    auto opened = named(rel, path, sealed, at);
    if (!opened) return std::unexpected(opened.error());
    lastFile = path;
    // Cleared before the entry is read, so that a build without patches or a seal does not inherit
    // those of the entry before it.
    lastPatchFrom.clear();
    lastHandMade.clear();
    lastBlocks.clear();
    lastSealedFile.clear();
    lastSeal.reset();
    if (auto st = readPatchFrom(e, at); !st) return std::unexpected(st.error());
    if (auto st = readHandMade(e, at); !st) return std::unexpected(st.error());
    if (auto st = hashFile(*opened, path, rel, at, b); !st) return std::unexpected(st.error());
    // The default address is the file's own path inside the folder, encoded: "b c.bin" becomes
    // "b%20c.bin".
    b.URL = percentEncodePath(platform::cleanPath(rel));
    if (e.contains("url")) {
      if (!e["url"].is_string()) return problem(at, "\"url\" must be a string");
      b.URL = e["url"].get<std::string>();
    }
    // This has to follow the "url" override, because the block list's address is derived from the
    // address finally chosen. The digest is taken over the raw list bytes that hashFile left in
    // lastBlocks.
    b.Blocks = netwire::BlockList{blocksAddress(b.URL), base::ToHex(netwire::RawSha256(lastBlocks)),
                                  blockSize_};
    if (sealed) {
      if (auto st = seal(b, *opened, path, rel, at); !st) return std::unexpected(st.error());
    }
    if (auto st = readSections(e, at, b); !st) return std::unexpected(st.error());
    return b;
  }

  // The file, the named patch sources and the listed patches of the build last
  // read; when sealed, its encrypted copy and its secret.
  std::string lastFile, lastSealedFile;
  // Set only for a sealed build; it holds what is needed to reuse the same key next time.
  std::optional<SealRecord> lastSeal;
  std::vector<std::string> lastPatchFrom;
  // Pairs of the patch file first, then the older build it starts from.
  std::vector<std::pair<std::string, std::string>> lastHandMade;
  // The raw block list of the published file: the plaintext's after hashing, replaced by the
  // encrypted copy's when the build is sealed.
  std::string lastBlocks;

  // Returning std::unexpected lets one helper serve methods with different result types, since it
  // converts to a Status as well as to a Result.
  std::unexpected<Error> problem(const std::string& where, const std::string& what) const {
    return std::unexpected(Error(file_ + ": " + where + ": " + what));
  }

 private:
  // The texts of the entry: version (required), stage, short and notes.
  base::Status readTexts(const json& e, const std::string& where, netwire::Build& b) const {
    // The first pair spells out the element type and the braces after it follow that. Each key is
    // tied to the field it fills.
    for (auto [key, field] : {std::pair{"version", &b.Version},
                              {"stage", &b.Stage},
                              {"short", &b.Short},
                              {"notes", &b.Notes}}) {
      // An absent text leaves its field empty, which is why the check after the loop covers both a
      // missing and an empty "version".
      if (!e.contains(key)) continue;
      if (!e[key].is_string())
        return problem(where, std::string("\"") + key + "\" must be a string");
      *field = e[key].get<std::string>();
    }
    if (b.Version.empty()) return problem(where, "needs a \"version\"");
    return {};
  }

  // Opens the file `rel` (at `path`) the entry `at` names as its build: a
  // regular file inside DIR reached through no link (a link could publish any
  // file of this machine, its size and digest, or have `serve` hand it out), and
  // not the key that signs the release. A sealed build's plaintext is never
  // served: it lies wherever the maker keeps it (relative paths from DIR), and
  // only its encrypted copy goes in DIR.
  base::Result<platform::Fd> named(const std::string& rel, const std::string& path, bool sealed,
                                   const std::string& at) const {
    // Judged on the text of the path alone, before anything is opened, so that the message can say
    // where the file must lie.
    if (!sealed && (rel.front() == '/' || platform::cleanPath(rel).starts_with(".."))) {
      return problem(at, "file \"" + rel + "\" must lie inside " + dir_);
    }
    auto opened = sealed ? platform::openFile(path, O_RDONLY | O_NOFOLLOW)
                         : platform::openBeneath(dir_, platform::cleanPath(rel));
    if (!opened) {
      // The open has already failed; this only picks the message. Something that is not a regular
      // file gets the plain text, while a regular file that could not be opened gets the reason
      // from the open itself.
      auto o = platform::ownerOf(path, true);
      if (!o || !o->regular) return problem(at, "file \"" + rel + "\" is not a file in " + dir_);
      return problem(at, opened.error().text());
    }
    // Works on the open descriptor, so the file compared with the key is the one that will be
    // hashed.
    if (auto st = notTheKey(*opened, rel, at); !st) return std::unexpected(st.error());
    return opened;
  }

  // Refuses the file `rel`, open as `fd`, when it is the key file (the same
  // file, whatever its name or links) that signs the release.
  base::Status notTheKey(const platform::Fd& fd, const std::string& rel,
                         const std::string& at) const {
    auto id = platform::fileIdentity(fd, rel);
    if (key_ && id && id->device == key_->device && id->inode == key_->inode) {
      return problem(at, "file \"" + rel + "\" is the key file " + keyFile_ +
                             ": a private key is never published");
    }
    return {};
  }

  // Always a failure, which is why inside() takes its error() without testing it first.
  base::Status holdsKey(const std::string& rel, const std::string& line,
                        const std::string& at) const {
    return problem(at, "file \"" + rel + "\" holds a private key (" + line +
                           "): a private key is never published");
  }

  // A file that the entry `at` names beside its build (a patch source, a
  // patch): its path inside DIR, refused when it is not a regular file there
  // reached through no link (`what` is wrong), is the key file or holds a key.
  base::Result<std::string> inside(const std::string& f, const std::string& at,
                                   const std::string& what) const {
    // The cleaned path is used for the check and the open, while messages show the name as the
    // maker wrote it.
    const std::string clean = platform::cleanPath(f);
    // A path that is empty, absolute or leads upwards becomes a failed result with an empty text.
    // It then takes the same branch as a failed open, and the empty text is never shown.
    auto fd = f.empty() || f.front() == '/' || clean.starts_with("..")
                  ? base::Result<platform::Fd>(base::Fail(""))
                  : platform::openBeneath(dir_, clean);
    if (!fd) return problem(at, what + " \"" + f + "\" is not a file in " + dir_);
    if (auto st = notTheKey(*fd, f, at); !st) return std::unexpected(st.error());
    auto key = PrivateKeyIn(*fd, f);
    if (!key) return problem(at, key.error().text());
    // An empty string means that the scan found no key.
    if (!key->empty()) return std::unexpected(holdsKey(f, *key, at).error());
    return platform::joinPath({dir_, f});
  }

  // Appends to lastPatchFrom in the order listed, as paths with the folder in front. The key is
  // optional, but an entry that is empty or not a string fails the whole build.
  base::Status readPatchFrom(const json& e, const std::string& at) {
    if (!e.contains("patchFrom")) return {};
    if (!e["patchFrom"].is_array()) return problem(at, "\"patchFrom\" must be a list of files");
    for (const auto& f : e["patchFrom"]) {
      if (!f.is_string() || f.get<std::string>().empty())
        return problem(at, "\"patchFrom\" must be a list of files");
      auto from = inside(f.get<std::string>(), at, "patch source");
      if (!from) return std::unexpected(from.error());
      lastPatchFrom.push_back(*from);
    }
    return {};
  }

  base::Status readHandMade(const json& e, const std::string& at) {
    if (!e.contains("patches")) return {};
    const std::string wanted =
        "\"patches\" must be a list of {\"file\": PATCH, \"from\": OLDER BUILD}";
    if (!e["patches"].is_array()) return problem(at, wanted);
    for (const auto& p : e["patches"]) {
      // Exactly two keys with both names present leaves no room for a third, so a stray key is
      // refused without a list of known ones.
      if (!p.is_object() || p.size() != 2 || !p.contains("file") || !p.contains("from") ||
          !p["file"].is_string() || !p["from"].is_string()) {
        return problem(at, wanted);
      }
      auto file = inside(p["file"].get<std::string>(), at, "patch");
      if (!file) return std::unexpected(file.error());
      auto from = inside(p["from"].get<std::string>(), at, "patch source");
      if (!from) return std::unexpected(from.error());
      // Stored only after both files have passed, so a pair is never half filled.
      lastHandMade.emplace_back(*file, *from);
    }
    return {};
  }

  // The build's size, SHA-256 and build id, read once (a private key in it is
  // looked for on the way), and its block list, read again from the page cache
  // on every core: it goes beside the build, where the build's address leads.
  base::Status hashFile(const platform::Fd& fd, const std::string& path, const std::string& rel,
                        const std::string& at, netwire::Build& b) {
    auto size = platform::fileSize(fd, path);
    if (!size) return problem(at, size.error().text());
    Progress shown("hashing " + rel, *size);
    netwire::Sha256 hash;
    PrivateKeyScan scan;
    int64_t done = 0;
    // Chunks of 1 << 20 bytes (1 MiB) feed the digest and the key scan in one pass, so a large
    // build is never held whole in memory. The scan keeps its own state between chunks.
    auto read = platform::readChunks(fd, path, 1 << 20, [&](const char* data, size_t n) {
      hash.update(data, n);
      scan.feed({data, n});
      done += static_cast<int64_t>(n);
      shown.update(done);
    });
    // The digest is finished only after a complete read; a read error takes its place and is
    // reported by the next line.
    auto sum = read ? hash.hex() : base::Result<std::string>(std::unexpected(read.error()));
    if (!sum) return problem(at, sum.error().text());
    shown.finish();
    // Comes before the build's fields are filled, so a file with a private key in it never reaches
    // the manifest.
    if (!scan.found().empty()) return holdsKey(rel, scan.found(), at);
    b.SHA256 = *sum;
    // The build id is derived from the digest just computed, not from a second read.
    b.Build = netwire::BuildIDOfDigest(b.SHA256);
    b.Size = *size;
    auto list = netwire::BlockListOf(fd, path, blockSize_);
    if (!list) return problem(at, list.error().text());
    lastBlocks = std::move(*list);
    return {};
  }

  base::Status readSections(const json& e, const std::string& at, netwire::Build& b) const {
    if (!e.contains("sections")) return {};
    if (!e["sections"].is_array()) return problem(at, "\"sections\" must be a list");
    for (size_t i = 0; i < e["sections"].size(); ++i) {
      const json& s = e["sections"][i];
      // Builds places such as "builds[0] (version 1.2) sections[1]", so that an error points at
      // one section.
      const std::string sw = at + " sections[" + std::to_string(i) + "]";
      if (!s.is_object()) return problem(sw, "must be an object");
      netwire::Section sec;
      for (const auto& [k, v] : s.items()) {
        // The type is part of the condition: a "heading" that is a number falls through to the
        // last branch and is reported as malformed, together with unknown keys.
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
    return {};
  }

  // Reads "unlock" and "sealed" of the entry `e` into `b`.
  base::Status readLock(const json& e, netwire::Build& b, const std::string& at) const {
    // "unlock" is read first because the check on "sealed" looks at b.Unlock. The stamp is parsed
    // to test it, but stored as it was written.
    if (e.contains("unlock")) {
      if (!e["unlock"].is_string() || !base::Stamp::Parse(e["unlock"].get<std::string>()))
        return problem(at, "\"unlock\" must be a stamp such as 2027-01-15T18:00:00Z");
      b.Unlock = e["unlock"].get<std::string>();
    }
    if (e.contains("sealed")) {
      if (!e["sealed"].is_boolean()) return problem(at, "\"sealed\" must be true or false");
      if (e["sealed"].get<bool>() && b.Unlock.empty())
        return problem(at, "a sealed build needs an \"unlock\"");
    }
    return {};
  }

  // Publishes `b`, the plaintext open as `plain`, as its encrypted copy only:
  // DIR/sealed/NAME under the key kept for exactly this build, else a fresh one.
  base::Status seal(netwire::Build& b, const platform::Fd& plain, const std::string& path,
                    const std::string& rel, const std::string& at) {
    // A kept key is reused only when both the version and the plaintext digest match. Repeating a
    // publish thus gives the same key and nonce, while changed contents do not find the old pair.
    // A record whose key or nonce does not parse is passed over.
    std::optional<netwire::SealKey> key;
    for (const auto& r : kept_) {
      if (r.version == b.Version && base::EqualFoldASCII(r.plainSHA256, b.SHA256)) {
        if (auto k = netwire::SealKey::Parse(r.key, r.nonce)) key = *k;
      }
    }
    if (!key) {
      auto fresh = netwire::SealKey::Fresh();
      if (!fresh) return problem(at, fresh.error().text());
      key = *fresh;
    }
    // Takes the part after the last slash: "builds/game.bin" gives "game.bin". Without a slash
    // rfind returns npos, npos + 1 wraps to 0 and the whole name is kept.
    const std::string name = rel.substr(rel.rfind('/') + 1);
    const std::string out = platform::joinPath({dir_, "sealed", name});
    // The dry-run flag goes along with the call; the digest and block list of the copy are needed
    // below in either case.
    auto copy = sealFile(plain, path, b.Size, *key, out, blockSize_, dryRun_);
    if (!copy) return problem(at, copy.error().text());
    // The address carries the encoded name while the path on disk keeps the plain one. It is
    // relative, like the default address of an unsealed build.
    const std::string url = "sealed/" + percentEncodePath(name);
    // Must be filled before lastBlocks is replaced and the digests are cleared below. It joins the
    // encrypted copy's digest with the plaintext's digest, build id and block list.
    lastSeal = SealRecord{b.Version, copy->sha256, key->keyHex(), key->nonceHex(),
                          b.SHA256,  b.Build,      lastBlocks,    blockSize_};
    lastSealedFile = out;
    lastBlocks = copy->blocks;
    netwire::SealedCopy& c = b.Sealed.emplace();
    c.Cipher = netwire::kSealCipher;
    c.Nonce = key->nonceHex();
    c.URL = url;
    // The copy is listed with the plaintext's size, so the cipher must not add or remove bytes.
    c.Size = b.Size;
    c.SHA256 = copy->sha256;
    c.Blocks = netwire::BlockList{blocksAddress(url), base::ToHex(netwire::RawSha256(copy->blocks)),
                                  blockSize_};
    // What launchers that know no seal read: no digest, so nothing they install.
    b.SHA256.clear();
    b.Build.clear();
    b.URL.clear();
    b.Blocks.reset();
    return {};
  }

  // The description's path, which starts each error message, and the release folder that relative
  // paths are joined to.
  std::string file_, dir_;
  int64_t blockSize_;
  bool dryRun_;
  // Records of earlier seals, searched by seal() for a key to reuse.
  std::vector<SealRecord> kept_;
  // The key file that signs the release, when it can be told (its device and inode).
  std::optional<platform::FileIdentity> key_;
  // Used only in the text of the error; the comparison goes by key_.
  std::string keyFile_;
};

}  // namespace

// The seal keys lie beside the description, not in the release folder unless the two are the same
// place.
std::string sealKeysOf(const ReleaseOptions& o) {
  return platform::joinPath({platform::dirName(o.description), kSealKeysName});
}

// A suffix k or K multiplies by 1024 and m or M by 1024 * 1024. For "64k" the scale is 1024 and
// the rest is "64", so 65536 is what ValidBlockSize judges.
std::optional<int64_t> parseBlockSize(std::string_view text) {
  int64_t scale = 1;
  if (!text.empty() && (text.back() == 'k' || text.back() == 'K')) scale = 1024;
  if (!text.empty() && (text.back() == 'm' || text.back() == 'M')) scale = 1024 * 1024;
  if (scale > 1) text.remove_suffix(1);
  // The limit applies to the number before scaling, which also keeps the product below from
  // overflowing.
  auto n = base::ParseDecimal(text, netwire::kMaxBlockSize);
  if (!n || !netwire::ValidBlockSize(*n * scale)) return std::nullopt;
  return *n * scale;
}

base::Result<Release> describe(const ReleaseOptions& o) {
  // At most 16 << 20 bytes (16 MiB) are asked for.
  auto text = platform::readFile(o.description, 16 << 20);
  if (!text) return std::unexpected(text.error());
  json d;
  try {
    d = json::parse(*text);
  } catch (const json::exception& e) {
    return Fail(o.description + ": not valid JSON: " + e.what());
  }
  // Read before any entry, so that unreadable seal records stop the run before a build could be
  // sealed under a fresh key.
  auto kept = readSealKeys(sealKeysOf(o));
  if (!kept) return std::unexpected(kept.error());
  auto key = platform::fileIdentity(o.signing.keyFile);
  Describer r(o.description, o.dir, o.blockSize, o.dryRun, std::move(*kept),
              key ? std::optional<platform::FileIdentity>(*key) : std::nullopt, o.signing.keyFile);
  // Checked before the loop over the keys, because items() on a JSON array would yield indexes as
  // if they were keys.
  if (!d.is_object()) return r.problem("top level", "must be an object");
  static const std::set<std::string> known = {"latest", "server", "builds", "platforms",
                                              "launchers"};
  for (const auto& [k, v] : d.items()) {
    if (!known.contains(k)) return r.problem("top level", "unknown key \"" + k + "\"");
  }
  Release rel;
  netwire::Manifest& m = rel.manifest;
  m.Schema = netwire::ManifestSchema;
  // A given stamp is taken as it is, so a release can be described again with the same time.
  m.Generated = o.generated.empty() ? base::Stamp::Now().Text() : o.generated;
  if (o.expires > 0) {
    // Counted from the Generated stamp and not from the clock: 86400 seconds after
    // 2027-01-15T18:00:00Z is the same time on the 16th.
    if (auto at = base::Stamp::Parse(m.Generated))
      m.Expires = base::Stamp{at->seconds + o.expires}.Text();
  }
  for (auto [key, field] : {std::pair{"latest", &m.Latest}, {"server", &m.Server}}) {
    if (!d.contains(key)) continue;
    if (!d[key].is_string()) return r.problem(key, "must be a string");
    *field = d[key].get<std::string>();
  }
  // Reads one array of builds, for the top level or for one platform. The place name goes into
  // both the errors and the file records.
  auto list = [&](const json& arr,
                  const std::string& where) -> base::Result<std::vector<netwire::Build>> {
    if (!arr.is_array()) return r.problem(where, "must be a list");
    std::vector<netwire::Build> out;
    // A fresh set for each list, so one version may appear under several platforms but not twice
    // in one of them.
    std::set<std::string> seen;
    for (size_t i = 0; i < arr.size(); ++i) {
      auto b = r.build(arr[i], where + "[" + std::to_string(i) + "]");
      if (!b) return std::unexpected(b.error());
      // Copies the "last" fields now, because the next turn of the loop overwrites them.
      rel.files.push_back(Release::File{where, b->Version, r.lastFile, r.lastPatchFrom,
                                        r.lastHandMade, r.lastBlocks, r.lastSealedFile,
                                        r.lastSeal});
      if (!seen.insert(b->Version).second) {
        return r.problem(where + "[" + std::to_string(i) + "]",
                         "version " + b->Version + " is listed twice");
      }
      // Comparing with the builds already accepted is enough: each pair is met when its later
      // member is read.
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
      // A platform has one launcher entry, not a list, so the duplicate and folder checks of
      // list() do not apply.
      auto b = r.build(e, "launchers." + os);
      if (!b) return std::unexpected(b.error());
      if (b->Sealed) return r.problem("launchers." + os, "a launcher build is never sealed");
      rel.files.push_back(
          Release::File{"launchers." + os, b->Version, r.lastFile, {}, {}, r.lastBlocks, "", {}});
      m.Launchers[os] = std::move(*b);
    }
  }
  // The check needs both a "latest" and a top-level list. A release that lists builds only under
  // platforms skips it.
  if (!m.Latest.empty() && !m.Builds.empty()) {
    bool found = false;
    for (const auto& b : m.Builds) found = found || b.Version == m.Latest;
    if (!found) return r.problem("latest", "version " + m.Latest + " is not among the builds");
  }
  return rel;
}

}  // namespace publish
