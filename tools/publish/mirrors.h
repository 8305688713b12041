#pragma once
// Mirrors of a release: the addresses a manifest lists (`--mirror`), and the
// check that each mirror serves every file the manifest in a folder lists.

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace publish {

// Returns the mirror addresses `given` as a manifest lists them (each a folder
// ending in "/", see netwire::MirrorBase), or an error that names the first that
// cannot be one: "--mirror URL: WHY". Warns on standard error of an http one,
// which launchers use only when they fetch the manifest over http.
base::Result<std::vector<std::string>> mirrorList(const std::vector<std::string>& given);

// Fetches from each mirror of `mirrors` (empty: those the manifest in `dir`
// lists) the manifest, its signature and every file the manifest lists inside
// `dir`, at the address a launcher would ask for, and compares each with the
// file in `dir`: a file of up to 1 MiB whole, a larger one by ranges (its first,
// middle and last 64 KiB, its length from the answer). Says one line a mirror
// and file through `say`, as it goes: "MIRROR FILE: ok", or "MIRROR FILE:
// differs (WHY)". Returns whether every file of every mirror agrees; fails when
// the folder has no readable manifest or there is no mirror to check.
base::Result<bool> checkMirrors(const std::string& dir, std::vector<std::string> mirrors,
                                const std::function<void(const std::string&)>& say);

}  // namespace publish
