#pragma once
// Making patches: one standard zstd frame of the new build with the old build's
// whole content as its prefix, what `zstd -d --patch-from=OLD --long=31` decodes.

#include <functional>
#include <string>

#include "base/error.h"

namespace publish {

// The level of a patch unless the maker asks for another: with long-distance
// matching on every core it comes within a percent of the strongest level's size
// in a small part of its time (docs/PERFORMANCE.md has the table that chose it).
inline constexpr int kDefaultPatchLevel = 12;
// The strongest level, made as `zstd -19 --patch-from` makes it (one worker).
inline constexpr int kPatchLevelMax = 19;

struct PatchOptions {
  int level = kDefaultPatchLevel;
  // Compression workers; 0: one per core (the strongest level always uses one).
  int workers = 0;
};

// Hears how many bytes of the new build are done, of how many.
using PatchProgress = std::function<void(int64_t done, int64_t total)>;

// Makes the patch from the file `oldPath` to the file `newPath` and writes it at
// `outPath` durably (through a temporary file, flushed, renamed); with an empty
// `outPath` nothing is written and only its size counted. Returns its size.
base::Result<int64_t> makePatch(const std::string& oldPath, const std::string& newPath,
                                const std::string& outPath, const PatchOptions& opts = {},
                                const PatchProgress& progress = {});

// Checks a patch made elsewhere as launchers will use it: decoded with the file
// `oldPath` as its prefix, in the window launchers allow, it must make exactly
// `size` bytes whose SHA-256 is `sha256` (hex, either case). The error says why
// not.
base::Status checkPatch(const std::string& oldPath, const std::string& patchPath, int64_t size,
                        const std::string& sha256);

}  // namespace publish
