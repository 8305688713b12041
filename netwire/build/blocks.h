#pragma once
// Block lists: the SHA-256 of each consecutive block of a build, so that an
// installed build can be checked block by block on every core and only its
// damaged blocks fetched again. A block list file is the raw 32-byte digests in
// order, the last block possibly shorter, and nothing else.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {
class Fd;
}

namespace netwire {

struct BlockList;

inline constexpr int64_t kMinBlockSize = int64_t{64} << 10;
inline constexpr int64_t kMaxBlockSize = int64_t{64} << 20;
inline constexpr int64_t kDefaultBlockSize = int64_t{4} << 20;
// The length of one digest in a block list file.
inline constexpr size_t kBlockDigestLen = 32;

// Returns true iff `size` is a power of two from kMinBlockSize to kMaxBlockSize.
bool ValidBlockSize(int64_t size);

// Returns the number of blocks of `blockSize` bytes that `fileSize` bytes make
// (the last one possibly shorter); 0 for an empty file.
int64_t BlockCount(int64_t fileSize, int64_t blockSize);

// Returns whether `file` is a block list that the signed `list` describes for a
// build of `buildSize` bytes: a valid block size, exactly 32 bytes a block, and
// the SHA-256 the manifest signed (hex, either case).
bool BlockListMatches(std::string_view file, const BlockList& list, int64_t buildSize);

// How one file compares with its block list.
struct BlockCheck {
  int64_t blocks = 0;            // blocks in the list
  std::vector<int64_t> damaged;  // indexes of the blocks that differ, in order
  int64_t damagedBytes = 0;      // their bytes in the build
  bool intact() const { return damaged.empty(); }
};

// Checks the open file `fd` (named `path` in errors) against the block list
// `list` (raw digests) of a build of `buildSize` bytes cut in blocks of
// `blockSize`, hashing blocks on every core (at most `threads`; 0: one a core).
// A block the file does not hold whole (a truncated file) or that cannot be
// read (a failing disk) differs, and so does the last block of a file longer
// than the build. `hashed` hears the bytes hashed so far (from any of the
// threads). With `cancel` set and true, stops within a block and fails with
// "stopped" (Code::stopped).
base::Result<BlockCheck> CheckBlocks(const platform::Fd& fd, std::string_view path,
                                     std::string_view list, int64_t buildSize, int64_t blockSize,
                                     unsigned threads = 0,
                                     const std::atomic<bool>* cancel = nullptr,
                                     const std::function<void(int64_t hashed)>& hashed = {});

// Returns the block list of the open file `fd` (named `path` in errors): the raw
// digests of its blocks of `blockSize` bytes, hashed on every core.
base::Result<std::string> BlockListOf(const platform::Fd& fd, std::string_view path,
                                      int64_t blockSize, unsigned threads = 0);

// Returns the SHA-256 of `data` as raw 32 bytes.
std::string RawSha256(std::string_view data);

}  // namespace netwire
