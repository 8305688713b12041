#include "tools/publish/release.h"

#include <cstdio>
#include <optional>

#include "base/stamp.h"
#include "netwire/update/files.h"
#include "platform/file.h"
#include "platform/path.h"
#include "tools/publish/describe.h"
#include "tools/publish/downloads.h"
#include "tools/publish/keys.h"
#include "tools/publish/patchlist.h"
#include "tools/publish/seal.h"

namespace publish {

using base::Fail;

namespace {

// Refuses a stamp that is not greater than the one of `prev`, which players
// may have accepted already.
base::Status newerThan(const netwire::Manifest& prev, const std::string& generated,
                       const std::string& dir, std::string_view verb) {
  // As times where both are stamps (the form a launcher holds a list to), else as
  // the texts they are.
  const auto old = base::Stamp::Parse(prev.Generated), next = base::Stamp::Parse(generated);
  const bool newer = old && next ? *next > *old : generated > prev.Generated;
  if (!prev.Generated.empty() && !newer) {
    return Fail("refusing to " + std::string(verb) + ": the manifest in " + dir +
                " was generated at " + prev.Generated + " and the new one at " + generated +
                " would not be newer, so players would refuse it");
  }
  return {};
}

// Keeps the keys of the release's sealed builds beside its description, before
// the manifest that lists their copies: never in DIR, which is served.
base::Status keepSeals(const ReleaseOptions& o, const Release& rel) {
  std::vector<SealRecord> seals;
  for (const auto& f : rel.files) {
    if (f.seal) seals.push_back(*f.seal);
  }
  if (seals.empty() || o.dryRun) return {};
  const std::string keys = sealKeysOf(o);
  auto dir = platform::realPath(o.dir), beside = platform::realPath(platform::dirName(keys));
  if (!dir || !beside) return Fail("cannot tell where " + keys + " lies");
  if (*beside == *dir || beside->starts_with(*dir + "/")) {
    return Fail("refusing to publish: the keys of sealed builds would be kept in " + keys +
                ", inside " + o.dir + ", which is served; keep the description outside it");
  }
  return writeSealKeys(keys, seals);
}

}  // namespace

base::Result<netwire::Manifest> publishRelease(const ReleaseOptions& o) {
  // The stamp is checked before any build is hashed.
  const std::string stamp = o.generated.empty() ? base::Stamp::Now().Text() : o.generated;
  if (auto st = checkStamp(stamp, o.allowFuture, "publish"); !st)
    return std::unexpected(st.error());
  const std::string out = platform::joinPath({o.dir, netwire::kManifestName});
  auto pub = publicKeyOf(o.signing.keyFile);
  if (!pub) return std::unexpected(pub.error());
  auto keyChange = checkKeyChange(o.signing, *pub, out, true, "publish");
  if (!keyChange) return std::unexpected(keyChange.error());
  ReleaseOptions fixed = o;
  fixed.generated = stamp;
  auto rel = describe(fixed);
  if (!rel) return std::unexpected(rel.error());
  netwire::Manifest* m = &rel->manifest;
  m->Mirrors = o.mirrors;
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
      if (auto st = newerThan(*prev, m->Generated, o.dir, "publish"); !st)
        return std::unexpected(st.error());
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
          return Fail("refusing to publish: in " + f.list + " of the manifest it replaces, " +
                      *clash);
        }
      }
    }
  }
  // Written before the manifest that lists them.
  auto patched = addPatches(o, *rel, prev ? &*prev : nullptr);
  if (!patched) return std::unexpected(patched.error());
  const PatchSources& known = *patched;
  if (auto st = keepSeals(o, *rel); !st) return std::unexpected(st.error());
  // Block lists go beside their builds before the manifest that lists them.
  if (!o.dryRun) {
    for (const auto& f : rel->files) {
      const std::string list =
          (f.sealedFile.empty() ? f.file : f.sealedFile) + std::string(netwire::kBlockListSuffix);
      if (auto st = platform::writeFileDurably(list, f.blocks); !st)
        return std::unexpected(st.error());
    }
  }
  auto showDownloads = [&] {
    std::fputs(downloads(*m, known, o.blockSize).c_str(), stdout);
    std::fflush(stdout);
  };
  auto written = writeSigned(o.signing.keyFile, o.dir, *m, o.dryRun, showDownloads, "publish");
  if (!written) return std::unexpected(written.error());
  return *m;
}

base::Result<netwire::Manifest> refreshManifest(
    const Signing& s, const std::string& dir, const std::string& generated, int64_t expires,
    const std::optional<std::vector<std::string>>& mirrors, const std::string& sealKeys) {
  const std::string stamp = generated.empty() ? base::Stamp::Now().Text() : generated;
  if (auto st = checkStamp(stamp, false, "refresh"); !st) return std::unexpected(st.error());
  const std::string path = platform::joinPath({dir, netwire::kManifestName});
  auto old = platform::readFile(path, netwire::kManifestLimit);
  if (!old) return std::unexpected(old.error());
  auto m = netwire::DecodeManifest(*old);
  if (!m) return Fail(path + " is not a readable manifest: " + m.error().text());
  // Only the stamps may change: a manifest this writer would write otherwise
  // (keys it does not know, another layout) is left to the tool that made it.
  if (netwire::EncodeManifest(*m) + "\n" != *old) {
    return Fail("refusing to refresh: " + path +
                " was not written by ambrevast-publish, and rewriting it would "
                "change more than its stamps");
  }
  auto pub = publicKeyOf(s.keyFile);
  if (!pub) return std::unexpected(pub.error());
  auto keyChange = checkKeyChange(s, *pub, path, true, "refresh");
  if (!keyChange) return std::unexpected(keyChange.error());
  if (auto st = checkLaunchers(launchersOf(*m, dir), *pub, s.force, "refresh"); !st)
    return std::unexpected(st.error());
  if (!*keyChange) {
    if (auto st = newerThan(*m, stamp, dir, "refresh"); !st) return std::unexpected(st.error());
  }
  m->Generated = stamp;
  if (expires > 0) m->Expires = base::Stamp{base::Stamp::Parse(stamp)->seconds + expires}.Text();
  if (mirrors) m->Mirrors = *mirrors;
  if (!sealKeys.empty()) {
    auto opened = unsealDue(*m, dir, stamp, sealKeys);
    if (!opened) return std::unexpected(opened.error());
  }
  auto written = writeSigned(s.keyFile, dir, *m, false, {}, "refresh");
  if (!written) return std::unexpected(written.error());
  return m;
}

}  // namespace publish
