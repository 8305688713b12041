#pragma once
// The signed update manifest's records, their JSON form and the lookups that pick
// builds for an operating system. A Manifest never changes once decoded, so any
// number of threads may read one at once.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace netwire {

// The only manifest format version that is accepted.
inline constexpr int64_t ManifestSchema = 1;

// The operating-system name of the system this program is built for.
inline constexpr std::string_view kThisOS = "linux";

struct Section {
  std::string Heading;             // "heading"
  std::vector<std::string> Lines;  // "lines"
};

// A patch that rebuilds a build from an older one: one zstd frame made with the
// older build's whole content as its raw prefix.
struct Patch {
  std::string From;    // "from": build id of the build the patch starts from
  std::string URL;     // "url": absolute, or relative to the manifest URL
  int64_t Size = 0;    // "size": the patch file's size
  std::string SHA256;  // "sha256": the patch file's SHA-256
};

// The block list of a build: the raw 32-byte SHA-256 digests of its consecutive
// blocks of `Size` bytes, in order (the last block may be shorter), and nothing
// else. It lets a launcher find which blocks of an installed build are damaged
// and fetch only those.
struct BlockList {
  std::string URL;     // "url": absolute, or relative to the manifest URL
  std::string SHA256;  // "sha256": the block list file's SHA-256
  int64_t Size = 0;    // "size": the block size in bytes
};

// The encrypted copy of a sealed build: published ahead of its unlock, useless
// until the list that unlocks it gives the key. The stream cipher is
// AES-256-CTR (`kSealCipher`): the encrypted copy has the plaintext's length,
// and any block can be turned on its own. Launchers that do not know this key
// see a build without a digest, which they never install.
struct SealedCopy {
  std::string Cipher;               // "cipher": kSealCipher
  std::string Nonce;                // "nonce": the first counter block, 32 hex digits
  std::string URL;                  // "url": the encrypted copy
  int64_t Size = 0;                 // "size"
  std::string SHA256;               // "sha256": of the encrypted copy
  std::optional<BlockList> Blocks;  // "blocks": of the encrypted copy
  // Given by the list that unlocks the build; each omitted by the writer when
  // empty: the key (64 hex digits) and the plaintext's digest, build id and
  // block list.
  std::string Key;                       // "key"
  std::string PlainSHA256;               // "plainsha256"
  std::string PlainBuild;                // "plainbuild"
  std::optional<BlockList> PlainBlocks;  // "plainblocks"
};

inline constexpr std::string_view kSealCipher = "aes-256-ctr";

struct Build {
  std::string Version;              // "version"
  std::string Stage;                // "stage"
  std::string Short;                // "short"
  std::string Build;                // "build": 16 lowercase hex digits, or empty
  std::string SHA256;               // "sha256": 64 hex digits, either case
  int64_t Size = 0;                 // "size": 0 or less means no size is given
  std::string URL;                  // "url": absolute, or relative to the manifest URL
  std::string Notes;                // "notes"
  std::vector<Section> Sections;    // "sections", omitted by the writer when empty
  std::vector<Patch> Patches;       // "patches", omitted by the writer when empty
  std::optional<BlockList> Blocks;  // "blocks", omitted by the writer when absent
  // "unlock", omitted by the writer when empty: a stamp of the form of
  // `generated`; the build may be downloaded ahead, and played once a list whose
  // `generated` is at or past it was accepted.
  std::string Unlock;
  std::optional<SealedCopy> Sealed;  // "sealed", omitted by the writer when absent
};

bool operator==(const Section& a, const Section& b);
bool operator==(const Patch& a, const Patch& b);
bool operator==(const BlockList& a, const BlockList& b);
bool operator==(const SealedCopy& a, const SealedCopy& b);
bool operator==(const netwire::Build& a, const netwire::Build& b);

struct Manifest {
  int64_t Schema = 0;     // "schema"
  std::string Generated;  // "generated"
  // "expires", omitted by the writer when empty: a stamp after which the list
  // stays shown but nothing is installed from it (a frozen mirror shows its age).
  std::string Expires;
  std::string Server;  // "server"
  std::string Latest;  // "latest"
  // "mirrors", omitted by the writer when empty: base addresses of other places
  // that serve the release's files; relative addresses are tried on each in
  // order before the manifest's own. No trust is placed in them: every file is
  // checked against this signed list wherever it came from.
  std::vector<std::string> Mirrors;
  std::vector<netwire::Build> Builds;                              // "builds"
  std::optional<netwire::Build> Launcher;                          // "launcher"
  std::map<std::string, std::vector<netwire::Build>> Platforms;    // "platforms"
  std::map<std::string, std::optional<netwire::Build>> Launchers;  // "launchers"
  std::map<std::string, std::optional<netwire::Build>> ServerBin;  // "serverbin"

  // Returns the Platforms list for `goos` when it holds a build; otherwise the
  // top-level Builds for exactly "windows"; otherwise an empty list.
  const std::vector<netwire::Build>& BuildsFor(std::string_view goos) const;
  // Returns the game builds a launcher for `goos` lists and installs: the
  // Platforms list for `goos` when it holds a build, otherwise the top-level
  // Builds (so a manifest without such a list reads as it always did).
  const std::vector<netwire::Build>& OfferedFor(std::string_view goos) const;
  // Returns the Launchers entry for `goos` when present and not null; otherwise the
  // top-level Launcher for exactly "windows"; otherwise nullptr.
  const netwire::Build* LauncherFor(std::string_view goos) const;
  // Returns the ServerBin entry for `goos`, nullptr when absent or null.
  const netwire::Build* ServerBinFor(std::string_view goos) const;
  // Returns the first build of BuildsFor(goos) whose Version is Latest, else its
  // first build; found is false only for an empty list.
  std::pair<netwire::Build, bool> LatestBuildFor(std::string_view goos) const;
  // Returns the first build of BuildsFor(goos) whose Version is exactly `version`.
  std::pair<netwire::Build, bool> FindBuildFor(std::string_view version,
                                               std::string_view goos) const;
  std::pair<netwire::Build, bool> LatestBuild() const { return LatestBuildFor(kThisOS); }
  std::pair<netwire::Build, bool> FindBuild(std::string_view version) const {
    return FindBuildFor(version, kThisOS);
  }
};

// Decodes a manifest from JSON: unknown keys ignored, missing keys and nulls left
// empty, keys matched without regard to letter case, the last of a repeated key
// wins, and a value of the wrong type anywhere is an error.
base::Result<Manifest> DecodeManifest(std::string_view json);

// Encodes `m` as JSON with two-space indentation, keys in declaration order, and
// the optional fields left out when empty. No final line feed.
std::string EncodeManifest(const Manifest& m);

}  // namespace netwire
