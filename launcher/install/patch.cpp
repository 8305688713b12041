/*
 * Finds an installed executable that one of a build's patches starts from, and decodes a patch
 * against such a file into an open output. findPatchSource asks installedBuildID about each
 * installed version; that answers from a map shared under knownMu and hashes only when the map has
 * no current entry. applyPatch uses only the files it is given and leaves the map alone.
 */
#include "launcher/install/patch.h"

#include <map>
#include <tuple>

#include "base/text.h"
#include "launcher/store/store.h"
#include "netwire/build/buildid.h"
#include "netwire/build/patch.h"
#include "platform/mapping.h"
#include "platform/mutex.h"

namespace launcher {

using base::Error;

namespace {

// The build ids of installed executables, each with the size and modification
// time it had when its id was taken.
struct Known {
  std::pair<int64_t, int64_t> stamp;
  std::string id;
};
platform::Mutex knownMu;
std::map<std::string, Known> known GUARDED_BY(knownMu);

}  // namespace

base::Result<std::string> installedBuildID(const std::string& exe, bool mayHash) {
  // Taken before hashing: if the file changes meanwhile, the id is stored under the old stamp and
  // the next call hashes again.
  auto stamp = platform::fileStamp(exe);
  if (!stamp) return std::unexpected(stamp.error());
  {
    // The lock ends with this block, so a long hash does not hold up other threads; two of them
    // may hash the same file at once.
    platform::MutexLock lock(knownMu);
    if (auto it = known.find(exe); it != known.end() && it->second.stamp == *stamp)
      return it->second.id;
  }
  if (!mayHash) return base::Fail(exe + " has not been hashed yet");
  auto id = netwire::BuildIDOf(exe);
  if (!id) return id;
  platform::MutexLock lock(knownMu);
  known[exe] = Known{*stamp, *id};
  return id;
}

void rememberBuildID(const std::string& exe, const std::string& id) {
  auto stamp = platform::fileStamp(exe);
  if (!stamp) return;
  platform::MutexLock lock(knownMu);
  known[exe] = Known{*stamp, id};
}

std::optional<PatchSource> findPatchSource(const netwire::Build& b, bool mayHash) {
  if (b.Patches.empty()) return std::nullopt;
  for (const auto& v : installed()) {
    const std::string exe = exePath(v);
    auto id = installedBuildID(exe, mayHash);
    // An executable that cannot be hashed, or may not be yet, is passed over and the next version
    // tried.
    if (!id) continue;
    for (const auto& p : b.Patches) {
      if (base::EqualFoldASCII(p.From, *id)) return PatchSource{p, exe};
    }
  }
  return std::nullopt;
}

base::Status applyPatch(const std::string& sourcePath, const std::string& patchPath,
                        const platform::Fd& out, const std::string& outPath, int64_t size,
                        const std::function<void(int64_t)>& rebuilt) {
  auto source = platform::Mapping::read(sourcePath);
  if (!source) return std::unexpected(source.error());
  auto patch = platform::Mapping::read(patchPath);
  if (!patch) return std::unexpected(patch.error());
  auto dst = platform::Mapping::write(out, static_cast<size_t>(size), outPath);
  if (!dst) return std::unexpected(dst.error());

  // The output is the whole mapped file: no window buffer as large as the build.
  if (auto st = netwire::DecodePatchInto(source->view(), patch->view(), dst->chars(), rebuilt);
      !st) {
    return std::unexpected(Error::wrap("the patch cannot be applied: %w", st.error()));
  }
  return dst->flush(outPath);
}

}  // namespace launcher
