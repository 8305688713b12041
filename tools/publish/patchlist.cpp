#include "tools/publish/patchlist.h"

#include <algorithm>
#include <vector>

#include "netwire/build/buildid.h"
#include "netwire/build/patchwindow.h"
#include "platform/file.h"
#include "platform/path.h"
#include "tools/publish/addresses.h"
#include "tools/publish/patches.h"
#include "tools/publish/progress.h"

namespace publish {

using base::Fail;

namespace {

// Refuses a file of the folder `dir` that is reached through a symbolic link or
// is not a regular file; one that is missing is no concern here.
base::Status plainInside(const std::string& dir, const std::string& path) {
  auto o = platform::ownerOf(path, false);
  if (!o || !o->exists) return {};
  const std::string folder = platform::cleanPath(dir) + "/", clean = platform::cleanPath(path);
  if (!clean.starts_with(folder))
    return Fail("refusing to publish: " + path + " lies outside " + dir);
  if (auto fd = platform::openBeneath(platform::cleanPath(dir), clean.substr(folder.size())); !fd) {
    return Fail("refusing to publish: " + fd.error().text());
  }
  return {};
}

}  // namespace

base::Result<PatchSources> addPatches(const ReleaseOptions& o, Release& rel,
                                      const netwire::Manifest* prev) {
  PatchSources known;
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
    auto b = std::find_if(list->begin(), list->end(),
                          [&](const netwire::Build& x) { return x.Version == f.version; });
    // A patch would give away what a sealed build holds.
    if (b == list->end() || b->Size <= 0 || b->Sealed) continue;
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
    auto relative = [&](const std::string& p) {
      return p.starts_with(folder) ? p.substr(folder.size()) : p;
    };
    for (const auto& [patchFile, src] : f.handMade) {
      const std::string rel = relative(patchFile);
      auto cached = hashed.find(src);
      auto id = cached != hashed.end() ? base::Result<std::string>(cached->second)
                                       : netwire::BuildIDOf(src);
      if (!id) return std::unexpected(id.error());
      if (auto st = checkPatch(src, patchFile, b->Size, b->SHA256); !st) {
        return Fail(f.list + " version " + f.version + ": patch \"" + rel + "\" from \"" +
                    relative(src) + "\" cannot be listed: " + st.error().text());
      }
      if (!done.insert(*id).second) continue;
      known.names.emplace(*id, relative(src));
      auto sum = netwire::SHA256Of(patchFile);
      if (!sum) return std::unexpected(sum.error());
      auto stamp = platform::fileStamp(patchFile);
      if (!stamp) return std::unexpected(stamp.error());
      b->Patches.push_back(
          netwire::Patch{*id, percentEncodePath(platform::cleanPath(rel)), stamp->first, *sum});
    }
    for (const auto& [src, name] : sources) {
      if (static_cast<int>(b->Patches.size()) >= o.maxPatches) break;
      if (auto st = plainInside(o.dir, src); !st) return std::unexpected(st.error());
      auto cached = hashed.find(src);
      auto id = cached != hashed.end() ? base::Result<std::string>(cached->second)
                                       : netwire::BuildIDOf(src);
      if (!id || !done.insert(*id).second) continue;
      known.names.emplace(*id, name);
      const std::string file = "patches/" + b->Build + "-from-" + *id + ".zst";
      const std::string path = o.dryRun ? "" : platform::joinPath({o.dir, file});
      if (!o.dryRun) {
        if (auto st = platform::mkdirAll(platform::dirName(path), 0755); !st)
          return std::unexpected(st.error());
      }
      if (auto o = platform::ownerOf(src, true);
          o && o->exists && !netwire::PatchReachesAll(o->size, b->Size)) {
        known.partial.insert(b->Build + *id);
      }
      Progress shown("patch of " + f.version + " from " + name, b->Size);
      auto size =
          makePatch(src, f.file, path, o.patch, [&](int64_t n, int64_t) { shown.update(n); });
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
      auto stamp =
          file ? platform::fileStamp(*file) : base::Result<std::pair<int64_t, int64_t>>(Fail(""));
      if (stamp && stamp->first == p.Size && done.insert(p.From).second) b->Patches.push_back(p);
    }
  }
  return known;
}

}  // namespace publish
