#pragma once
// Publishing a release: its manifest, patches and block lists written into the
// folder, and refreshing the stamps of a manifest already there.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "netwire/update/manifest.h"
#include "tools/publish/options.h"
#include "tools/publish/signing.h"

namespace publish {

// describe(), then makes the builds' patches under DIR/patches (from the builds
// of the manifest it replaces, and from the sources the description names), prints
// what players will download (every build's size, every patch's size and share of
// its build), writes each build's block list beside its file (FILE.blocks), then
// writes DIR/manifest.json and DIR/manifest.json.sig (each
// durably, through a temporary file and a rename). Refuses what checkStamp
// refuses, a key change that is not meant (checkKeyChange), a launcher that would
// not trust the key (checkLaunchers), and a stamp that is not greater than the
// one of a manifest already in DIR (unless the key changes on purpose). With
// `dryRun` the patches are made only to be measured and nothing is written.
base::Result<netwire::Manifest> publishRelease(const ReleaseOptions& o);

// Signs DIR/manifest.json again with the stamp `generated` (empty: now), when
// `expires` is above 0 the expiry that many seconds after it, and when
// `mirrors` is given the list of mirrors (each a folder ending in "/"); changes
// nothing else. Refuses what checkStamp refuses, a key change that is not meant, a
// launcher that would not trust the key, a stamp not greater than the old one
// (unless the key changes on purpose), and a manifest that this tool's writer
// would not reproduce byte for byte (its other content would change). With
// `sealKeys` (a keys file) it also unseals the sealed builds whose unlock is at
// or before the stamp (unsealDue), and refuses when none is.
base::Result<netwire::Manifest> refreshManifest(
    const Signing& s, const std::string& dir, const std::string& generated, int64_t expires,
    const std::optional<std::vector<std::string>>& mirrors = std::nullopt,
    const std::string& sealKeys = "");

}  // namespace publish
