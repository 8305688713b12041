#pragma once
// Addresses of the files of a release's folder: the address a manifest gives a
// file, and the file that an address in a manifest names.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "netwire/update/manifest.h"

namespace publish {

// Returns the relative path `p` as a URL path: every byte but the unreserved ones
// and "/" as %XX, so that names with blanks, "#", "?" or "%" reach the file.
std::string percentEncodePath(std::string_view p);

// Returns `s` with its %XX escapes decoded; any other "%" stays as it is.
std::string percentDecode(std::string_view s);

// Returns the path inside `dir` of the file that the manifest address `url`
// names, resolved as launchers resolve it against DIR/manifest.json; nullopt for
// an absolute address and for one that leads out of `dir`.
std::optional<std::string> fileOfAddress(const std::string& dir, std::string_view url);

// Returns every address by which the manifest `m` in `dir` lists a file inside
// it (builds, patches, block lists and launchers), each with the file's path
// relative to `dir`.
std::map<std::string, std::string> listedAddresses(const std::string& dir,
                                                   const netwire::Manifest& m);

// Returns the paths, relative to `dir`, of every file that the manifest `m` in
// `dir` lists by an address inside it: builds, patches and launchers.
std::set<std::string> listedFiles(const std::string& dir, const netwire::Manifest& m);

// Returns the address of the block list of the build at `url`: ".blocks" added
// to its path (before a query or fragment).
std::string blocksAddress(std::string_view url);

}  // namespace publish
