#pragma once
// Patch updates: a build rebuilt from an installed older build and a small patch
// (one zstd frame made with the older build's whole content as its prefix),
// instead of downloading the whole build.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "netwire/update/manifest.h"
#include "platform/file.h"

namespace launcher {

// Returns the build id of the executable at `exe`. Each file is hashed at most
// once per run: the answer is kept while its size and modification time stay.
// With `mayHash` false, a file not known yet is not hashed: an error.
base::Result<std::string> installedBuildID(const std::string& exe, bool mayHash = true);

// Remembers `id` as the build id of the executable now at `exe` (just checked
// by an install), so that it is not hashed again.
void rememberBuildID(const std::string& exe, const std::string& id);

// A patch of a build together with the installed executable it starts from.
struct PatchSource {
  netwire::Patch patch;
  std::string exe;
};

// Returns the first patch of `b` whose source build is installed as some version's
// executable (compared by build id, ignoring case), or nullopt. `mayHash` as for
// installedBuildID.
std::optional<PatchSource> findPatchSource(const netwire::Build& b, bool mayHash = true);

// Rebuilds into `out` (the open file `outPath`), which becomes exactly `size`
// bytes: the patch file `patchPath` decoded with the file `sourcePath` as its
// prefix. Every file is mapped, so memory stays small for builds of any size.
// `rebuilt` hears how many bytes are done. Fails on a damaged patch, on a patch
// whose window is larger than the two builds justify (netwire::PatchWindowLog), on
// output that is larger or smaller than `size`, and on any file error.
base::Status applyPatch(const std::string& sourcePath, const std::string& patchPath,
                        const platform::Fd& out, const std::string& outPath, int64_t size,
                        const std::function<void(int64_t)>& rebuilt);

}  // namespace launcher
