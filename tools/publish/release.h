#pragma once
// Turning a folder of builds and a hand-written release description into a signed
// manifest.

#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "netwire/build/blocks.h"
#include "netwire/update/manifest.h"
#include "tools/publish/patches.h"
#include "tools/publish/signing.h"

namespace publish {

struct ReleaseOptions {
  Signing signing;          // the publisher's private key, and whether a key change is meant
  std::string dir;          // the folder that holds the builds; the manifest is written here
  std::string description;  // the release description (JSON)
  std::string generated;    // the stamp; empty means the current UTC time
  int64_t expires = 0;      // seconds from the stamp to the list's expiry; 0: none
  int maxPatches = 3;       // patches made for each build at the most; 0: none
  PatchOptions patch;       // how each patch is made
  bool dryRun = false;      // print what players would download, write nothing
  bool allowFuture = false;  // accept a stamp more than a day ahead of the clock
  // The block size of every build's block list (a power of two from 64 KiB to 64 MiB).
  int64_t blockSize = netwire::kDefaultBlockSize;
};

// A described release: the manifest, and for each build of its lists the file it
// was made from and the patch sources the description names.
struct Release {
  netwire::Manifest manifest;
  struct File {
    std::string list;  // "builds" or "platforms.OS" (or "launchers.OS")
    std::string version;
    std::string file;
    std::vector<std::string> patchFrom;
    // Patches made elsewhere that the description lists: the patch file and the
    // older build's file it starts from, both inside DIR.
    std::vector<std::pair<std::string, std::string>> handMade;
    // Its block list (the raw digests), written beside the file as FILE.blocks.
    std::string blocks;
  };
  std::vector<File> files;
};

// Returns the path inside `dir` of the file that the manifest address `url`
// names, resolved as launchers resolve it against DIR/manifest.json; nullopt for
// an absolute address and for one that leads out of `dir`.
std::optional<std::string> fileOfAddress(const std::string& dir, std::string_view url);

// Returns the paths, relative to `dir`, of every file that the manifest `m` in
// `dir` lists by an address inside it: builds, patches and launchers.
std::set<std::string> listedFiles(const std::string& dir, const netwire::Manifest& m);

// Returns the block size that `text` names: a number of bytes, or of KiB or MiB
// with a K or M suffix (either case), that is a power of two from 64 KiB to
// 64 MiB; nullopt for anything else.
std::optional<int64_t> parseBlockSize(std::string_view text);

// Returns the address of the block list of the build at `url`: ".blocks" added
// to its path (before a query or fragment).
std::string blocksAddress(std::string_view url);

// Builds the manifest the description asks for: sizes, SHA-256, build ids and
// block lists from the files, URLs relative to the manifest. Every file it names
// must be a regular file inside DIR, reached through no symbolic link. Errors
// name the file, the entry and the problem.
base::Result<Release> describe(const ReleaseOptions& o);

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

// Signs DIR/manifest.json again with the stamp `generated` (empty: now) and, when
// `expires` is above 0, the expiry that many seconds after it; changes nothing
// else. Refuses what checkStamp refuses, a key change that is not meant, a
// launcher that would not trust the key, a stamp not greater than the old one
// (unless the key changes on purpose), and a manifest that this tool's writer
// would not reproduce byte for byte (its other content would change).
base::Result<netwire::Manifest> refreshManifest(const Signing& s, const std::string& dir, const std::string& generated,
                                                int64_t expires);

}  // namespace publish
