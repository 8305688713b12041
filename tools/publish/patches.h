#pragma once
// Making patches: what `zstd --patch-from=OLD NEW -o PATCH` makes, one zstd frame
// of the new build with the old build's whole content as its prefix.

#include <string>

#include "netwire/error.h"

namespace publish {

// Writes the patch from the file `oldPath` to the file `newPath` at `outPath`,
// durably (through a temporary file, flushed, renamed). Returns its size.
netwire::Result<int64_t> makePatch(const std::string& oldPath, const std::string& newPath, const std::string& outPath);

}  // namespace publish
