#pragma once
// Decoding a patch: one standard zstd frame of a newer build made with an older
// build's whole content as its prefix (what `zstd --patch-from=OLD` makes). The
// launcher rebuilds a build from it; the publisher checks a patch made elsewhere
// before it lists it. Both decode it here, under the same limits.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "base/error.h"

namespace netwire {

// Decodes `patch` with `prefix` (the older build) as its prefix into `out`, which
// is exactly as large as the newer build. The decoder writes in place and reads
// its window back from `out`, so it keeps no window buffer as large as the build.
// `decoded`, when given, hears how many bytes are done after each step. Fails on
// a damaged patch, on one whose window is larger than the two builds justify
// (PatchWindowLog), on one with data after its frame, and on output larger or
// smaller than `out`; the error says what the patch does wrong ("it ends early").
base::Status DecodePatchInto(std::string_view prefix, std::string_view patch, std::span<char> out,
                             const std::function<void(int64_t done)>& decoded = {});

// Decodes `patch` with `prefix` as its prefix as DecodePatchInto does, for a newer
// build of `size` bytes, and hands each decoded piece to `piece` in order; nothing
// is kept. A piece beyond `size` bytes is never handed on.
base::Status DecodePatch(std::string_view prefix, std::string_view patch, int64_t size,
                         const std::function<void(std::string_view piece)>& piece);

}  // namespace netwire
