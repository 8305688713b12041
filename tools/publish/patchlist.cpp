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

// The patches of one build `b` of the file `f`, with what they share: the
// release's options, the build ids of the files already hashed, and the
// sources' names for the table.
class BuildPatches {
 public:
  BuildPatches(const ReleaseOptions& o, const Release::File& f, netwire::Build& b,
               const std::map<std::string, std::string>& hashed, PatchSources& known)
      : o_(o),
        f_(f),
        b_(b),
        hashed_(hashed),
        known_(known),
        folder_(platform::cleanPath(o.dir) + "/"),
        done_{b.Build} {}

  // The path of `p` relative to the folder, when it lies in it.
  std::string relative(const std::string& p) const {
    return p.starts_with(folder_) ? p.substr(folder_.size()) : p;
  }

  // The build id of the file `src`, hashed once.
  base::Result<std::string> idOf(const std::string& src) const {
    auto cached = hashed_.find(src);
    return cached != hashed_.end() ? base::Result<std::string>(cached->second)
                                   : netwire::BuildIDOf(src);
  }

  // Patches made elsewhere come first, each checked as launchers will use it.
  base::Status addHandMade() {
    for (const auto& [patchFile, src] : f_.handMade) {
      const std::string rel = relative(patchFile);
      auto id = idOf(src);
      if (!id) return std::unexpected(id.error());
      if (auto st = checkPatch(src, patchFile, b_.Size, b_.SHA256); !st) {
        return Fail(f_.list + " version " + f_.version + ": patch \"" + rel + "\" from \"" +
                    relative(src) + "\" cannot be listed: " + st.error().text());
      }
      if (!done_.insert(*id).second) continue;
      known_.names.emplace(*id, relative(src));
      auto sum = netwire::SHA256Of(patchFile);
      if (!sum) return std::unexpected(sum.error());
      auto stamp = platform::fileStamp(patchFile);
      if (!stamp) return std::unexpected(stamp.error());
      b_.Patches.push_back(
          netwire::Patch{*id, percentEncodePath(platform::cleanPath(rel)), stamp->first, *sum});
    }
    return {};
  }

  // Makes a patch from each source (file, name) in order while the build has
  // fewer than --patches; keeps one only when smaller than half the build.
  base::Status addMade(const std::vector<std::pair<std::string, std::string>>& sources) {
    for (const auto& [src, name] : sources) {
      if (static_cast<int>(b_.Patches.size()) >= o_.maxPatches) break;
      if (auto st = plainInside(o_.dir, src); !st) return std::unexpected(st.error());
      auto id = idOf(src);
      if (!id || !done_.insert(*id).second) continue;
      known_.names.emplace(*id, name);
      if (auto st = makeOne(src, name, *id); !st) return st;
    }
    return {};
  }

  // Whatever --patches says for new builds, a build already offered keeps the
  // patches players may be downloading: a later release would not make them again.
  base::Status keep(const netwire::Build& published) {
    for (const auto& p : published.Patches) {
      auto file = fileOfAddress(o_.dir, p.URL);
      if (file) {
        if (auto st = plainInside(o_.dir, *file); !st) return std::unexpected(st.error());
      }
      auto stamp =
          file ? platform::fileStamp(*file) : base::Result<std::pair<int64_t, int64_t>>(Fail(""));
      if (stamp && stamp->first == p.Size && done_.insert(p.From).second) b_.Patches.push_back(p);
    }
    return {};
  }

 private:
  base::Status makeOne(const std::string& src, const std::string& name, const std::string& id) {
    const std::string file = "patches/" + b_.Build + "-from-" + id + ".zst";
    const std::string path = o_.dryRun ? "" : platform::joinPath({o_.dir, file});
    if (!o_.dryRun) {
      if (auto st = platform::mkdirAll(platform::dirName(path), 0755); !st)
        return std::unexpected(st.error());
    }
    if (auto o = platform::ownerOf(src, true);
        o && o->exists && !netwire::PatchReachesAll(o->size, b_.Size)) {
      known_.partial.insert(b_.Build + id);
    }
    Progress shown("patch of " + f_.version + " from " + name, b_.Size);
    auto size =
        makePatch(src, f_.file, path, o_.patch, [&](int64_t n, int64_t) { shown.update(n); });
    if (!size) return std::unexpected(size.error());
    shown.finish(humanSize(*size));
    if (*size * 2 >= b_.Size) {
      if (!o_.dryRun) (void)platform::removeFile(path);
      return {};
    }
    std::string sum(64, '0');  // a dry run writes no file to hash
    if (!o_.dryRun) {
      auto got = netwire::SHA256Of(path);
      if (!got) return std::unexpected(got.error());
      sum = *got;
    }
    b_.Patches.push_back(netwire::Patch{id, percentEncodePath(file), *size, sum});
    return {};
  }

  const ReleaseOptions& o_;
  const Release::File& f_;
  netwire::Build& b_;
  const std::map<std::string, std::string>& hashed_;
  PatchSources& known_;
  const std::string folder_;
  std::set<std::string> done_;  // the build ids patched from already, the build's own first
};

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
    BuildPatches patches(o, f, *b, hashed, known);
    std::vector<std::pair<std::string, std::string>> sources;  // file, name
    for (const auto& from : f.patchFrom) sources.emplace_back(from, patches.relative(from));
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
    if (auto st = patches.addHandMade(); !st) return std::unexpected(st.error());
    if (auto st = patches.addMade(sources); !st) return std::unexpected(st.error());
    if (published) {
      if (auto st = patches.keep(*published); !st) return std::unexpected(st.error());
    }
  }
  return known;
}

}  // namespace publish
