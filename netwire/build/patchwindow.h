#pragma once
// The window of a patch: how far back its matches may reach, shared by the
// publisher that makes patches and the launcher that refuses a patch asking for
// more than its builds justify.

#include <cstdint>

namespace netwire {

// The largest window a patch may have (2 GiB), what every decoder accepts.
inline constexpr int kPatchWindowLogMax = 31;

// Returns the log2 of the window of a patch from a build of `oldSize` bytes to one
// of `newSize`: the larger size with a block's room to spare (a match reaches from
// a place in the new build back to the same place in the old one), rounded up to
// a power of two, at most kPatchWindowLogMax.
int PatchWindowLog(int64_t oldSize, int64_t newSize);

// Returns true iff a patch between these sizes reaches all of the older build:
// false for builds too large for the largest window.
bool PatchReachesAll(int64_t oldSize, int64_t newSize);

}  // namespace netwire
