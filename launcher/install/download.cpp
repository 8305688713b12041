#include "launcher/install/download.h"

#include <fcntl.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "netwire/build/buildid.h"
#include "netwire/build/sha256.h"
#include "netwire/hex.h"

namespace launcher {

using netwire::Error;

namespace {

using Kind = DownloadFailure::Kind;

// Reads the file back from the disk as the writer fills it and hashes what it
// reads: the one SHA-256 pass of a download, running while the next pieces
// arrive, over exactly the bytes that will later run. Runs on its own thread; the
// writer says how far the file is written.
class ReadBack {
 public:
  // The first `onDisk` bytes of the file are already written.
  ReadBack(std::string path, int64_t onDisk)
      : path_(std::move(path)), written_(onDisk), thread_([this] { run(); }) {}
  ~ReadBack() {
    {
      std::lock_guard lock(mu_);
      abandoned_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  // The first `upTo` bytes of the file are written.
  void written(int64_t upTo) {
    {
      std::lock_guard lock(mu_);
      written_ = upTo;
    }
    cv_.notify_all();
  }

  // Returns the SHA-256 of the whole file once nothing more will be written.
  netwire::Result<std::string> finish() {
    std::unique_lock lock(mu_);
    complete_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return result_.has_value(); });
    return *result_;
  }

 private:
  void run() {
    auto r = hashFile();
    std::lock_guard lock(mu_);
    result_ = std::move(r);
    cv_.notify_all();
  }

  netwire::Result<std::string> hashFile() {
    auto fd = platform::openFile(path_, O_RDONLY);
    if (!fd) return std::unexpected(fd.error());
    constexpr size_t kChunk = 1 << 20;
    auto buf = std::make_unique_for_overwrite<char[]>(kChunk);
    netwire::Sha256 h;
    int64_t at = 0;
    while (true) {
      int64_t until;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return abandoned_ || complete_ || written_ > at; });
        if (abandoned_) return netwire::fail("abandoned");
        // Once complete, read to the end of the file as a plain pass would.
        until = complete_ ? INT64_MAX : written_;
      }
      while (at < until) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(kChunk, until - at));
        auto n = platform::readAt(*fd, buf.get(), want, at, path_);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return h.hex();
        h.update(buf.get(), *n);
        at += static_cast<int64_t>(*n);
      }
    }
  }

  std::string path_;
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t written_ = 0;
  bool complete_ = false, abandoned_ = false;
  std::optional<netwire::Result<std::string>> result_;
  std::thread thread_;  // last: starts once everything above exists
};

// Writes the body on its own thread while the client receives the next piece.
// Pieces are gathered into a few fixed buffers; a buffer goes to the writer when
// it is full or when no other buffer waits, so a slow download still shows its
// progress at once.
class Writer {
 public:
  Writer(const platform::Fd& fd, const std::string& path, const DownloadHooks& hooks, ReadBack& readBack)
      : fd_(fd), path_(path), hooks_(hooks), readBack_(readBack) {
    for (auto& b : buffers_) {
      b = std::make_unique_for_overwrite<char[]>(kDownloadBuffer);
      free_.push_back(b.get());
    }
    thread_ = std::thread([this] { run(); });
  }
  ~Writer() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  // Queues a copy of `data`; false once a write has failed.
  bool put(const char* data, size_t n) {
    while (n > 0) {
      std::unique_lock lock(mu_);
      if (!filling_) {
        cv_.wait(lock, [this] { return !free_.empty() || err_; });
        if (err_) return false;
        filling_ = free_.back();
        free_.pop_back();
        fill_ = 0;
      }
      lock.unlock();
      const size_t k = std::min(n, kDownloadBuffer - fill_);
      std::copy_n(data, k, filling_ + fill_);
      fill_ += k;
      data += k;
      n -= k;
      lock.lock();
      if (fill_ == kDownloadBuffer || full_.empty()) handOver();
    }
    return true;
  }

  // Waits until everything queued is written; returns the first write failure.
  netwire::Status finish() {
    std::unique_lock lock(mu_);
    if (filling_) handOver();
    cv_.wait(lock, [this] { return (full_.empty() && !writing_) || err_; });
    if (err_) return std::unexpected(*err_);
    return {};
  }

  // The error that stopped the writer, if any.
  std::optional<Error> failure() {
    std::lock_guard lock(mu_);
    return err_;
  }

 private:
  void handOver() {  // mu_ held
    full_.push_back({filling_, fill_});
    filling_ = nullptr;
    cv_.notify_all();
  }

  void run() {
    constexpr int64_t kWritebackStep = 8 << 20;
    int64_t written = 0, flushed = 0;
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, [this] { return !full_.empty() || closing_; });
      if (full_.empty()) return;
      auto [buf, n] = full_.front();
      full_.pop_front();
      writing_ = true;
      lock.unlock();
      auto st = platform::writeAll(fd_, std::string_view(buf, n), path_);
      if (st) {
        written += static_cast<int64_t>(n);
        readBack_.written(written);
        if (hooks_.onWritten) hooks_.onWritten(n);
        // Start putting the data on the disk now, so that the final flush has
        // little left to do.
        if (written - flushed >= kWritebackStep) {
          platform::startWriteback(fd_, flushed, written - flushed);
          flushed = written;
        }
      }
      lock.lock();
      writing_ = false;
      free_.push_back(buf);
      if (!st && !err_) err_ = st.error();
      cv_.notify_all();
    }
  }

  static constexpr int kBuffers = 4;
  const platform::Fd& fd_;
  const std::string& path_;
  const DownloadHooks& hooks_;
  ReadBack& readBack_;
  std::unique_ptr<char[]> buffers_[kBuffers];
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<char*> free_;
  std::deque<std::pair<char*, size_t>> full_;
  char* filling_ = nullptr;  // owned by the receiving thread while set
  size_t fill_ = 0;
  bool writing_ = false, closing_ = false;
  std::optional<Error> err_;
  std::thread thread_;
};

}  // namespace

namespace {

// One request for the file from byte `from` on. Returns nullopt when the server
// cannot continue there, so that the file must be fetched from its start.
std::optional<std::expected<void, DownloadFailure>> fetchFrom(DownloadRequest& req, int64_t from,
                                                              const Expected& want, const DownloadHooks& hooks,
                                                              std::chrono::milliseconds timeout) {
  std::optional<DownloadFailure> failed;
  bool restart = false;
  std::optional<ReadBack> readBack;
  std::optional<Writer> writer;
  int64_t received = 0;
  auto stop = [&](Kind kind, Error e) {
    failed = DownloadFailure{kind, std::move(e)};
    return false;
  };
  HttpExtras extras;
  extras.rangeFrom = from;
  extras.ifRange = from > 0 ? req.validator : "";
  extras.stall = req.stall;
  auto r = httpGet(
      req.url, timeout,
      [&](const HttpHead& h) {
        int64_t kept = 0;
        if (from > 0 && h.code == 206 && h.rangeStart == from) {
          kept = from;
        } else if (from > 0 && (h.code == 206 || h.code == 416)) {
          restart = true;  // a range from elsewhere, or none left to serve
          return false;
        } else if (h.code != 200) {
          return stop(Kind::badStatus, Error("server said " + h.status));
        }
        if (!req.file.valid()) {
          auto fd = platform::openFile(req.path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
          if (!fd) return stop(Kind::openFailed, fd.error());
          req.file = std::move(*fd);
        }
        // A whole file replaces whatever was kept.
        if (auto st = platform::truncateFile(req.file, kept, req.path); !st) return stop(Kind::writeFailed, st.error());
        if (hooks.onOK) {
          if (auto st = hooks.onOK(h, kept); !st) return stop(Kind::openFailed, st.error());
        }
        readBack.emplace(req.path, kept);
        writer.emplace(req.file, req.path, hooks, *readBack);
        received = kept;
        return true;
      },
      [&](const char* data, size_t n) {
        received += static_cast<int64_t>(n);
        if (req.limit > 0 && received > req.limit) {
          return stop(Kind::writeFailed, Error(shownURL(req.url) + " is larger than the " + std::to_string(req.limit) +
                                               " bytes it should have"));
        }
        if (writer->put(data, n)) return true;
        return stop(Kind::writeFailed, *writer->failure());
      },
      kDownloadBuffer, extras);
  if (restart) return std::nullopt;
  if (failed) return std::unexpected(*failed);
  if (!r) {
    return std::unexpected(DownloadFailure{r.error().responded ? Kind::interrupted : Kind::noResponse, r.error().error});
  }
  if (!writer) return std::unexpected(DownloadFailure{Kind::noResponse, Error("get " + shownURL(req.url) + ": no response")});
  if (auto st = writer->finish(); !st) return std::unexpected(DownloadFailure{Kind::writeFailed, st.error()});
  if (auto st = platform::syncFile(req.file, req.path); !st) {
    return std::unexpected(DownloadFailure{Kind::closeFailed, st.error()});
  }
  if (auto st = req.file.close(req.path); !st) return std::unexpected(DownloadFailure{Kind::closeFailed, st.error()});
  if (hooks.onReceived) hooks.onReceived();

  // One digest serves both checks: it is taken of the file as it lies on the
  // disk, which is what will run, and its first digits are the build id.
  auto onDisk = readBack->finish();
  if (onDisk && !netwire::equalFoldASCII(*onDisk, want.sha256)) {
    return std::unexpected(
        DownloadFailure{Kind::wrongDigest, Error("the download does not match what the signed manifest describes")});
  }
  if (!onDisk) return std::unexpected(DownloadFailure{Kind::wrongBuild, onDisk.error()});
  const std::string id = onDisk->substr(0, netwire::BuildIDLen);
  if (!want.buildMatches(id)) return std::unexpected(DownloadFailure{Kind::wrongBuild, Error("the file's build id is " + id)});
  return std::expected<void, DownloadFailure>();
}

}  // namespace

std::expected<void, DownloadFailure> downloadVerified(DownloadRequest req, const Expected& want,
                                                      const DownloadHooks& hooks) {
  const auto deadline = std::chrono::steady_clock::now() + req.timeout;
  if (auto got = fetchFrom(req, req.resumeFrom, want, hooks, req.timeout)) return *got;
  // The second request has what is left of the same time-out.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return *fetchFrom(req, 0, want, hooks, std::max(left, std::chrono::milliseconds(1)));
}

}  // namespace launcher
