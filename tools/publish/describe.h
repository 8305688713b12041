#pragma once
// Describing a release: the manifest that a hand-written release description asks
// for, with every build's size, SHA-256, build id and block list taken from its file.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "netwire/update/manifest.h"
#include "tools/publish/options.h"
#include "tools/publish/seal.h"

namespace publish {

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
    // Its block list (the raw digests), written beside the file as FILE.blocks
    // (for a sealed build, that of the encrypted copy, beside the copy).
    std::string blocks;
    // A sealed build: its encrypted copy in DIR, and the secret the keys file keeps.
    std::string sealedFile;
    std::optional<SealRecord> seal;
  };
  std::vector<File> files;
};

// The builds of the list `where` ("builds" or "platforms.OS") of `m`; nullptr
// when it has no such list.
template <class M>
auto listOf(M& m, const std::string& where) -> decltype(&m.Builds) {
  if (where == "builds") return &m.Builds;
  if (!where.starts_with("platforms.")) return nullptr;
  auto it = m.Platforms.find(where.substr(10));
  return it == m.Platforms.end() ? nullptr : &it->second;
}

// Says why `b` cannot join `list`: a version of it that is not `b`'s would be
// installed in the same folder on players' machines (one would run or remove the
// other); nullopt when none would.
std::optional<std::string> sharedFolder(const std::vector<netwire::Build>& list,
                                        const netwire::Build& b);

// Returns the block size that `text` names: a number of bytes, or of KiB or MiB
// with a K or M suffix (either case), that is a power of two from 64 KiB to
// 64 MiB; nullopt for anything else.
std::optional<int64_t> parseBlockSize(std::string_view text);

// Returns where the keys of the sealed builds of the release `o` describes are
// kept: kSealKeysName beside its description.
std::string sealKeysOf(const ReleaseOptions& o);

// Builds the manifest the description asks for: sizes, SHA-256, build ids and
// block lists from the files, URLs relative to the manifest. A build marked
// "sealed" (it must have "unlock") is encrypted into DIR/sealed/ (unless dry
// run) and listed only as that copy; its secret goes into the release's File. Every file it names
// must be a regular file inside DIR, reached through no symbolic link. Errors
// name the file, the entry and the problem.
base::Result<Release> describe(const ReleaseOptions& o);

}  // namespace publish
