#pragma once
// Sealed builds on the publisher's side: the encrypted copy of a build written
// into the folder ahead of its release, the keys kept in a file of their own
// beside the release description (never in the folder, which is served), and
// the unseal that a refresh at the unlock time adds to the list.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "netwire/build/seal.h"
#include "netwire/update/manifest.h"
#include "platform/file.h"

namespace publish {

// One sealed build's secret as the keys file keeps it, found again by the
// digest of its encrypted copy.
struct SealRecord {
  std::string version, sealedSHA256, key, nonce, plainSHA256, plainBuild;
  std::string plainBlocks;  // the plaintext's block list, raw digests
  int64_t blockSize = 0;
};

// The keys file's name: beside the release description, where `refresh
// --unseal` looks for it (in FOLDER's parent folder, then the working folder)
// unless --seal-keys names it.
inline constexpr std::string_view kSealKeysName = "seal-keys.json";

// Returns the records of the keys file at `path`; none when there is no file.
base::Result<std::vector<SealRecord>> readSealKeys(const std::string& path);

// Writes `records` to the keys file at `path`, durably and for its owner alone
// (mode 0600), keeping the records of other builds it holds already.
base::Status writeSealKeys(const std::string& path, const std::vector<SealRecord>& records);

// The encrypted copy of a build: its digest and block list.
struct SealedFile {
  std::string sha256, blocks;
};

// Encrypts the open build `plain` of `size` bytes under `key` into `out`
// (through a temporary name, durably; with `dryRun` nothing is written) and
// returns the copy's digest and its block list of `blockSize` blocks.
base::Result<SealedFile> sealFile(const platform::Fd& plain, const std::string& plainPath,
                                  int64_t size, const netwire::SealKey& key, const std::string& out,
                                  int64_t blockSize, bool dryRun);

// Unseals in `m` every sealed build whose unlock is at or before `stamp` and
// that is not unsealed yet: its key, the plaintext's digest, build id and block
// list (written into `dir` beside the encrypted copy) from the records of
// `keysPath`. A build due without a record fails. Returns the versions unsealed.
base::Result<std::vector<std::string>> unsealDue(netwire::Manifest& m, const std::string& dir,
                                                 const std::string& stamp,
                                                 const std::string& keysPath);

}  // namespace publish
