#pragma once
// The table that a maker sees before a release goes live: what players will
// download.

#include <cstdint>
#include <string>

#include "netwire/update/manifest.h"
#include "tools/publish/patchlist.h"

namespace publish {

// Returns the table a store shows a maker before a release goes live: for every
// build, its size; for every patch, its size and its share of the build.
// `known` names the patches' sources; `blockSize` above 0 adds the line on
// repairs by blocks.
std::string downloads(const netwire::Manifest& m, const PatchSources& known, int64_t blockSize);

}  // namespace publish
