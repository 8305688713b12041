#include "netwire/build/blocks.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "base/text.h"
#include "netwire/build/sha256.h"
#include "netwire/update/manifest.h"
#include "platform/file.h"

namespace netwire {

bool ValidBlockSize(int64_t size) {
  return size >= kMinBlockSize && size <= kMaxBlockSize && (size & (size - 1)) == 0;
}

int64_t BlockCount(int64_t fileSize, int64_t blockSize) {
  if (fileSize <= 0 || blockSize <= 0) return 0;
  return fileSize / blockSize + (fileSize % blockSize ? 1 : 0);
}

std::string RawSha256(std::string_view data) {
  Sha256 h;
  h.update(data.data(), data.size());
  return h.raw().value_or(std::string());
}

bool BlockListMatches(std::string_view file, const BlockList& list, int64_t buildSize) {
  if (!ValidBlockSize(list.Size) || buildSize <= 0) return false;
  if (static_cast<int64_t>(file.size()) !=
      BlockCount(buildSize, list.Size) * static_cast<int64_t>(kBlockDigestLen)) {
    return false;
  }
  Sha256 h;
  h.update(file.data(), file.size());
  auto got = h.hex();
  return got && base::EqualFoldASCII(*got, list.SHA256);
}

namespace {

// Hashes the blocks of a file on several threads, each taking the next block
// not yet taken, so that every core stays busy whatever the blocks cost.
class BlockHasher {
 public:
  BlockHasher(const platform::Fd& fd, std::string_view path, int64_t size, int64_t blockSize,
              const std::atomic<bool>* cancel, const std::function<void(int64_t)>& hashed)
      : fd_(fd),
        path_(path),
        size_(size),
        blockSize_(blockSize),
        count_(BlockCount(size, blockSize)),
        cancel_(cancel),
        hashed_(hashed),
        digests_(static_cast<size_t>(count_)) {}

  // Hashes every block; a digest is empty for a block the file does not hold
  // whole or cannot be read.
  base::Status run(unsigned threads) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<int64_t>(threads, std::max<int64_t>(1, count_)));
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back([this] { work(); });
    work();
    for (auto& w : workers) w.join();
    if (cancel_ && cancel_->load()) return base::Stopped();
    return {};
  }

  const std::vector<std::string>& digests() const { return digests_; }
  int64_t count() const { return count_; }

 private:
  void work() {
    constexpr int64_t kChunk = 1 << 20;
    auto buf =
        std::make_unique_for_overwrite<char[]>(static_cast<size_t>(std::min(kChunk, blockSize_)));
    while (!(cancel_ && cancel_->load())) {
      const int64_t i = next_.fetch_add(1);
      if (i >= count_) return;
      const int64_t from = i * blockSize_, to = std::min(size_, from + blockSize_);
      Sha256 h;
      bool whole = true;
      for (int64_t at = from; at < to && whole;) {
        const size_t want = static_cast<size_t>(std::min(kChunk, to - at));
        auto n = platform::readAt(fd_, buf.get(), want, at, path_);
        // An unreadable stretch (a failing disk) or the end of a truncated file:
        // the block is not there.
        if (!n || *n == 0) {
          whole = false;
          break;
        }
        h.update(buf.get(), *n);
        at += static_cast<int64_t>(*n);
        if (hashed_) hashed_(done_.fetch_add(static_cast<int64_t>(*n)) + static_cast<int64_t>(*n));
      }
      if (whole) digests_[static_cast<size_t>(i)] = h.raw().value_or(std::string());
    }
  }

  const platform::Fd& fd_;
  const std::string_view path_;
  const int64_t size_, blockSize_, count_;
  const std::atomic<bool>* cancel_;
  // A copy: callers may pass a temporary (BlockListOf passes none), which a
  // reference would outlive.
  const std::function<void(int64_t)> hashed_;
  std::atomic<int64_t> next_{0}, done_{0};
  // Each slot is written by the one thread that took its block.
  std::vector<std::string> digests_;
};

}  // namespace

base::Result<BlockCheck> CheckBlocks(const platform::Fd& fd, std::string_view path,
                                     std::string_view list, int64_t buildSize, int64_t blockSize,
                                     unsigned threads, const std::atomic<bool>* cancel,
                                     const std::function<void(int64_t)>& hashed) {
  if (!ValidBlockSize(blockSize) || buildSize < 0 ||
      static_cast<int64_t>(list.size()) !=
          BlockCount(buildSize, blockSize) * static_cast<int64_t>(kBlockDigestLen)) {
    return base::Fail("the block list does not fit the build");
  }
  auto size = platform::fileSize(fd, path);
  if (!size) return std::unexpected(size.error());
  BlockHasher hasher(fd, path, buildSize, blockSize, cancel, hashed);
  if (auto st = hasher.run(threads); !st) return std::unexpected(st.error());
  BlockCheck c;
  c.blocks = hasher.count();
  for (int64_t i = 0; i < c.blocks; ++i) {
    const auto& got = hasher.digests()[static_cast<size_t>(i)];
    // A file longer than the build does not end where its last block should.
    const bool tooLong = i == c.blocks - 1 && *size > buildSize;
    if (tooLong || got != list.substr(static_cast<size_t>(i) * kBlockDigestLen, kBlockDigestLen)) {
      c.damaged.push_back(i);
      c.damagedBytes += std::min(buildSize, (i + 1) * blockSize) - i * blockSize;
    }
  }
  return c;
}

base::Result<std::string> BlockListOf(const platform::Fd& fd, std::string_view path,
                                      int64_t blockSize, unsigned threads) {
  auto size = platform::fileSize(fd, path);
  if (!size) return std::unexpected(size.error());
  BlockHasher hasher(fd, path, *size, blockSize, nullptr, {});
  if (auto st = hasher.run(threads); !st) return std::unexpected(st.error());
  std::string out;
  out.reserve(hasher.digests().size() * kBlockDigestLen);
  for (const auto& d : hasher.digests()) {
    if (d.size() != kBlockDigestLen)
      return base::Fail("read " + std::string(path) + ": the file changed while it was read");
    out += d;
  }
  return out;
}

}  // namespace netwire
