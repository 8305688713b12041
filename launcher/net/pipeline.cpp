#include "launcher/net/pipeline.h"

#include <algorithm>
#include <climits>

#include "netwire/build/sha256.h"

namespace launcher {

namespace {

// The hash to start from: `from` when it can be one and covers no more than the
// `onDisk` bytes, else a fresh one.
netwire::ResumableSha256 startFrom(const std::optional<netwire::Sha256Midstate>& from,
                                   int64_t onDisk) {
  if (from && from->at > 0 && from->at <= onDisk) {
    if (auto h = netwire::ResumableSha256::From(*from)) return std::move(*h);
  }
  return {};
}

}  // namespace

ReadBack::ReadBack(const platform::Fd& fd, std::string path, int64_t onDisk,
                   std::optional<netwire::Sha256Midstate> from)
    : fd_(fd), path_(std::move(path)), written_(onDisk) {
  netwire::ResumableSha256 h = startFrom(from, onDisk);
  resumed_ = h.fed() > 0;
  thread_ = std::thread([this, h = std::move(h)]() mutable { run(std::move(h)); });
}

ReadBack::~ReadBack() {
  {
    platform::MutexLock lock(mu_);
    abandoned_ = true;
  }
  cv_.notifyAll();
  thread_.join();
}

void ReadBack::written(int64_t upTo) {
  {
    platform::MutexLock lock(mu_);
    written_ = upTo;
  }
  cv_.notifyAll();
}

base::Result<std::string> ReadBack::finish() {
  platform::MutexLock lock(mu_);
  complete_ = true;
  cv_.notifyAll();
  while (!result_) cv_.wait(mu_);
  return *result_;
}

netwire::Sha256Midstate ReadBack::halt() {
  platform::MutexLock lock(mu_);
  halting_ = true;
  cv_.notifyAll();
  while (!result_) cv_.wait(mu_);
  return reached_;
}

void ReadBack::run(netwire::ResumableSha256 h) {
  auto r = hashFile(h);
  platform::MutexLock lock(mu_);
  // A pass that ended with the digest has no state left to go on from.
  if (!r) reached_ = h.midstate();
  result_ = std::move(r);
  cv_.notifyAll();
}

base::Result<std::string> ReadBack::hashFile(netwire::ResumableSha256& h) {
  constexpr size_t kChunk = 1 << 20;
  auto buf = std::make_unique_for_overwrite<char[]>(kChunk);
  int64_t at = h.fed();
  while (true) {
    int64_t until;
    {
      platform::MutexLock lock(mu_);
      while (!abandoned_ && !complete_ && !halting_ && written_ <= at) cv_.wait(mu_);
      if (abandoned_) return base::Fail("abandoned");
      // Halted: what is written is hashed first, for the next pass to go on from.
      if (halting_ && written_ <= at) return base::Fail("halted");
      // Once complete, read to the end of the file as a plain pass would.
      until = complete_ ? INT64_MAX : written_;
    }
    while (at < until) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(kChunk, until - at));
      auto n = platform::readAt(fd_, buf.get(), want, at, path_);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return h.hex();
      h.update(buf.get(), *n);
      at += static_cast<int64_t>(*n);
    }
  }
}

Writer::Writer(const platform::Fd& fd, const std::string& path, int64_t kept,
               std::function<void(size_t)> onWritten, ReadBack& readBack)
    : fd_(fd), path_(path), kept_(kept), onWritten_(std::move(onWritten)), readBack_(readBack) {
  {
    platform::MutexLock lock(mu_);
    for (auto& b : buffers_) {
      b = std::make_unique_for_overwrite<char[]>(kDownloadBuffer);
      free_.push_back(b.get());
    }
  }
  thread_ = std::thread([this] { run(); });
}

Writer::~Writer() {
  {
    platform::MutexLock lock(mu_);
    if (filling_) handOver();
    closing_ = true;
  }
  cv_.notifyAll();
  thread_.join();
}

bool Writer::put(const char* data, size_t n) {
  while (n > 0) {
    platform::MutexLock lock(mu_);
    if (!filling_) {
      while (free_.empty() && !err_) cv_.wait(mu_);
      if (err_) return false;
      filling_ = free_.back();
      free_.pop_back();
      fill_ = 0;
    }
    // While copying, the buffer is the receiver's alone: the writer leaves it.
    copying_ = true;
    const size_t k = std::min(n, kDownloadBuffer - fill_);
    char* to = filling_ + fill_;
    mu_.unlock();
    std::copy_n(data, k, to);
    mu_.lock();
    copying_ = false;
    fill_ += k;
    data += k;
    n -= k;
    if (fill_ == kDownloadBuffer || full_.empty()) handOver();
  }
  return true;
}

base::Status Writer::finish() {
  platform::MutexLock lock(mu_);
  if (filling_) handOver();
  while (!(full_.empty() && !writing_) && !err_) cv_.wait(mu_);
  if (err_) return std::unexpected(*err_);
  return {};
}

std::optional<base::Error> Writer::failure() {
  platform::MutexLock lock(mu_);
  return err_;
}

void Writer::handOver() {
  full_.push_back({filling_, fill_});
  filling_ = nullptr;
  cv_.notifyAll();
}

void Writer::run() {
  constexpr int64_t kWritebackStep = 8 << 20;
  // Offsets in the file, so that the read-back and the write-back cover what
  // this transfer adds after the kept bytes.
  int64_t written = kept_, flushed = kept_;
  platform::MutexLock lock(mu_);
  while (true) {
    while (full_.empty() && !closing_) cv_.wait(mu_);
    if (full_.empty()) return;
    auto [buf, n] = full_.front();
    full_.pop_front();
    writing_ = true;
    mu_.unlock();
    auto st = platform::writeAll(fd_, std::string_view(buf, n), path_);
    if (st) {
      written += static_cast<int64_t>(n);
      readBack_.written(written);
      if (onWritten_) onWritten_(n);
      // Start putting the data on the disk now, so that the final flush has
      // little left to do.
      if (written - flushed >= kWritebackStep) {
        platform::startWriteback(fd_, flushed, written - flushed);
        flushed = written;
      }
    }
    mu_.lock();
    writing_ = false;
    free_.push_back(buf);
    if (!st && !err_) err_ = st.error();
    // Out of work while bytes wait in a partly filled buffer: take them now,
    // not when the next piece arrives (a server that pauses would leave them).
    if (full_.empty() && filling_ && !copying_ && fill_ > 0) handOver();
    cv_.notifyAll();
  }
}

}  // namespace launcher
