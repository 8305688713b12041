#include "launcher/install/download.h"

#include <fcntl.h>

#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "launcher/install/log.h"
#include "netwire/build/buildid.h"
#include "netwire/build/sha256.h"
#include "base/text.h"
#include "platform/mutex.h"

namespace launcher {

using base::Error;

namespace {

using Kind = DownloadFailure::Kind;

// Reads the file back from the disk as the writer fills it and hashes what it
// reads: the one SHA-256 pass of a download, running while the next pieces
// arrive, over exactly the bytes that will later run. Runs on its own thread; the
// writer says how far the file is written.
class ReadBack {
 public:
  // The first `onDisk` bytes of the file open as `fd` are already written.
  ReadBack(const platform::Fd& fd, std::string path, int64_t onDisk)
      : fd_(fd), path_(std::move(path)), written_(onDisk), thread_([this] { run(); }) {}
  ~ReadBack() {
    {
      platform::MutexLock lock(mu_);
      abandoned_ = true;
    }
    cv_.notifyAll();
    thread_.join();
  }

  // The first `upTo` bytes of the file are written.
  void written(int64_t upTo) {
    {
      platform::MutexLock lock(mu_);
      written_ = upTo;
    }
    cv_.notifyAll();
  }

  // Returns the SHA-256 of the whole file once nothing more will be written.
  base::Result<std::string> finish() {
    platform::MutexLock lock(mu_);
    complete_ = true;
    cv_.notifyAll();
    while (!result_) cv_.wait(mu_);
    return *result_;
  }

 private:
  void run() {
    auto r = hashFile();
    platform::MutexLock lock(mu_);
    result_ = std::move(r);
    cv_.notifyAll();
  }

  // Reads through the writer's own descriptor: the digest is of exactly the
  // file that will be put in place, whatever its name names meanwhile.
  base::Result<std::string> hashFile() {
    constexpr size_t kChunk = 1 << 20;
    auto buf = std::make_unique_for_overwrite<char[]>(kChunk);
    netwire::Sha256 h;
    int64_t at = 0;
    while (true) {
      int64_t until;
      {
        platform::MutexLock lock(mu_);
        while (!abandoned_ && !complete_ && written_ <= at) cv_.wait(mu_);
        if (abandoned_) return base::Fail("abandoned");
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

  const platform::Fd& fd_;
  std::string path_;
  platform::Mutex mu_;
  platform::CondVar cv_;
  int64_t written_ GUARDED_BY(mu_) = 0;
  bool complete_ GUARDED_BY(mu_) = false;
  bool abandoned_ GUARDED_BY(mu_) = false;
  std::optional<base::Result<std::string>> result_ GUARDED_BY(mu_);
  std::thread thread_;  // last: starts once everything above exists
};

// Writes the body on its own thread while the client receives the next piece.
// Pieces are gathered into a few fixed buffers; a buffer goes to the writer when
// it is full or when no other buffer waits, and a writer that runs out of work
// takes the partly filled one itself: whenever the client waits for the network,
// every byte received is written (and shown).
class Writer {
 public:
  // The first `kept` bytes of the file are already written.
  Writer(const platform::Fd& fd, const std::string& path, int64_t kept, const DownloadHooks& hooks,
         ReadBack& readBack)
      : fd_(fd), path_(path), kept_(kept), hooks_(hooks), readBack_(readBack) {
    {
      platform::MutexLock lock(mu_);
      for (auto& b : buffers_) {
        b = std::make_unique_for_overwrite<char[]>(kDownloadBuffer);
        free_.push_back(b.get());
      }
    }
    thread_ = std::thread([this] { run(); });
  }
  ~Writer() {
    {
      platform::MutexLock lock(mu_);
      // What arrived before a transfer broke off is written too: the next attempt
      // continues after it.
      if (filling_) handOver();
      closing_ = true;
    }
    cv_.notifyAll();
    thread_.join();
  }

  // Queues a copy of `data`; false once a write has failed.
  bool put(const char* data, size_t n) {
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

  // Waits until everything queued is written; returns the first write failure.
  base::Status finish() {
    platform::MutexLock lock(mu_);
    if (filling_) handOver();
    while (!(full_.empty() && !writing_) && !err_) cv_.wait(mu_);
    if (err_) return std::unexpected(*err_);
    return {};
  }

  // The error that stopped the writer, if any.
  std::optional<Error> failure() {
    platform::MutexLock lock(mu_);
    return err_;
  }

 private:
  void handOver() REQUIRES(mu_) {
    full_.push_back({filling_, fill_});
    filling_ = nullptr;
    cv_.notifyAll();
  }

  void run() {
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
        if (hooks_.onWritten) hooks_.onWritten(n);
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

  static constexpr int kBuffers = 4;
  const platform::Fd& fd_;
  const std::string& path_;
  const int64_t kept_;
  const DownloadHooks& hooks_;
  ReadBack& readBack_;
  std::unique_ptr<char[]> buffers_[kBuffers];
  platform::Mutex mu_;
  platform::CondVar cv_;
  std::vector<char*> free_ GUARDED_BY(mu_);
  std::deque<std::pair<char*, size_t>> full_ GUARDED_BY(mu_);
  // Filled by the receiving thread (outside mu_ while `copying_`); handed over under mu_.
  char* filling_ GUARDED_BY(mu_) = nullptr;
  size_t fill_ GUARDED_BY(mu_) = 0;
  bool copying_ GUARDED_BY(mu_) = false;
  bool writing_ GUARDED_BY(mu_) = false;
  bool closing_ GUARDED_BY(mu_) = false;
  std::optional<Error> err_ GUARDED_BY(mu_);
  std::thread thread_;
};

}  // namespace

namespace {

// How one request ended.
struct Attempt {
  enum class End { done, restart, failed } end = End::done;
  std::optional<DownloadFailure> failure;
  long status = 0;          // the status of the answer, when one came
  int64_t retryAfter = -1;  // its Retry-After in seconds; -1: none
};

// One request for the file from byte `from` on (asked on the condition
// `validator`, when not empty). `validator` becomes what a later request may
// continue this answer with.
Attempt fetchFrom(DownloadRequest& req, int64_t from, std::string& validator, const Expected& want,
                  const DownloadHooks& hooks, std::chrono::milliseconds timeout) {
  Attempt a;
  std::optional<ReadBack> readBack;
  std::optional<Writer> writer;
  int64_t received = 0;
  auto stop = [&](Kind kind, Error e) {
    a.failure = DownloadFailure{kind, std::move(e)};
    return false;
  };
  auto failed = [&](Kind kind, Error e) {
    a.end = Attempt::End::failed;
    a.failure = DownloadFailure{kind, std::move(e)};
    return a;
  };
  HttpExtras extras;
  extras.rangeFrom = from;
  extras.ifRange = from > 0 ? validator : "";
  extras.stall = req.stall;
  extras.maxRate = req.maxRate;
  extras.cancel = req.cancel;
  auto r = httpGet(
      req.url, timeout,
      [&](const HttpHead& h) {
        a.status = h.code;
        a.retryAfter = h.retryAfter;
        int64_t kept = 0;
        // A 416 that says the file is exactly as long as the bytes on disk: they
        // are all there (a transfer cut after its last byte); checked as they are.
        const bool complete = from > 0 && h.code == 416 && h.completeLength == from;
        if (from > 0 && ((h.code == 206 && h.rangeStart == from) || complete)) {
          kept = from;
        } else if (from > 0 && (h.code == 206 || h.code == 416)) {
          a.end = Attempt::End::restart;  // a range from elsewhere, or none left to serve
          return false;
        } else if (h.code != 200) {
          return stop(Kind::badStatus, Error("server said " + h.status));
        }
        if (!req.file.valid()) {
          // Made afresh and the player's alone until it is checked and published.
          if (auto st = platform::removeFile(req.path); !st) return stop(Kind::openFailed, st.error());
          auto fd = platform::openFile(req.path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND, 0600);
          if (!fd) return stop(Kind::openFailed, fd.error());
          req.file = std::move(*fd);
        }
        // A whole file replaces whatever was kept.
        if (auto st = platform::truncateFile(req.file, kept, req.path); !st) return stop(Kind::writeFailed, st.error());
        if (kept == 0) validator = rangeValidator(h);
        if (hooks.onOK) {
          if (auto st = hooks.onOK(h, kept); !st) return stop(Kind::hookFailed, st.error());
        }
        readBack.emplace(req.file, req.path, kept);
        writer.emplace(req.file, req.path, kept, hooks, *readBack);
        received = kept;
        return !complete;  // a 416's body is the server's page, not the file's
      },
      [&](const char* data, size_t n) {
        // Counted without overflow, whatever the server sends.
        if (__builtin_add_overflow(received, static_cast<int64_t>(n), &received) ||
            (req.limit > 0 && received > req.limit)) {
          return stop(Kind::tooLarge, Error("the download is larger than the signed manifest says"));
        }
        if (writer->put(data, n)) return true;
        return stop(Kind::writeFailed, *writer->failure());
      },
      kDownloadBuffer, extras);
  if (!r && r.error().cancelled) return failed(Kind::cancelled, Error("the download was paused"));
  if (a.end == Attempt::End::restart) return a;
  if (a.failure) return failed(a.failure->kind, a.failure->error);
  if (!r) return failed(r.error().responded ? Kind::interrupted : Kind::noResponse, r.error().error);
  if (!writer) return failed(Kind::noResponse, Error("get " + shownURL(req.url) + ": no response"));
  if (auto st = writer->finish(); !st) return failed(Kind::writeFailed, st.error());
  if (auto st = platform::syncFile(req.file, req.path); !st) return failed(Kind::closeFailed, st.error());
  if (hooks.onReceived) hooks.onReceived();

  // One digest serves both checks: it is taken of the file as it lies on the
  // disk, which is what will run, and its first digits are the build id.
  auto onDisk = readBack->finish();
  if (!onDisk) return failed(Kind::wrongBuild, onDisk.error());
  if (auto wrong = checkBuild(*onDisk, want)) return failed(wrong->kind, wrong->error);
  return a;
}

// Whether `a` may be tried again: the server or the connection failed, not the
// disk and not a check.
bool transient(const Attempt& a) {
  const Kind k = a.failure->kind;
  return k == Kind::noResponse || k == Kind::interrupted || (k == Kind::badStatus && busyStatus(a.status));
}

}  // namespace

bool busyStatus(long code) {
  return code == 408 || code == 429 || code == 500 || code == 502 || code == 503 || code == 504;
}

std::chrono::milliseconds retryPause(const RetryPolicy& policy, int retry, int64_t retryAfter) {
  auto step = policy.backoff;
  for (int i = 0; i < retry && step < kMaxBackoff; ++i) step *= 2;
  step = std::min(step, kMaxBackoff);
  // The server may ask for longer, never for less: a busy server that says "now"
  // every time must not get every attempt in the same second.
  if (retryAfter < 0) return step;
  const auto asked = std::min<std::chrono::milliseconds>(std::chrono::seconds(std::min<int64_t>(retryAfter, 3600)),
                                                         kMaxRetryAfter);
  return std::max(step, asked);
}

std::expected<platform::Fd, DownloadFailure> downloadVerified(DownloadRequest req, const Expected& want,
                                                              const DownloadHooks& hooks) {
  using Clock = std::chrono::steady_clock;
  // Without a time-out only a stall ends an attempt, and the attempts are counted.
  const bool capped = req.timeout.count() > 0;
  const auto deadline = capped ? Clock::now() + req.timeout : Clock::time_point::max();
  auto left = [&] {
    if (!capped) return std::chrono::milliseconds(0);
    return std::max(std::chrono::milliseconds(1), std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
  };
  int64_t from = req.resumeFrom;
  std::string validator = req.validator;
  for (int attempt = 1;; ++attempt) {
    Attempt a = fetchFrom(req, from, validator, want, hooks, left());
    if (a.end == Attempt::End::restart) {
      // The server cannot continue there: the whole file, at once.
      a = fetchFrom(req, 0, validator, want, hooks, left());
    }
    if (a.end == Attempt::End::done) return std::move(req.file);
    const auto pause = retryPause(req.retry, attempt - 1, a.retryAfter);
    if (!transient(a) || attempt >= req.retry.attempts || (capped && Clock::now() + pause >= deadline)) {
      return std::unexpected(*a.failure);
    }
    logLine("retrying " + shownURL(req.url) + " in " + std::to_string(std::chrono::ceil<std::chrono::seconds>(pause).count()) +
            " s (attempt " + std::to_string(attempt + 1) + " of " + std::to_string(req.retry.attempts) +
            "): " + a.failure->error.text());
    if (hooks.onWaiting) hooks.onWaiting(pause);
    // A pause asked for meanwhile ends the wait at once.
    const bool waited = waitUntil(Clock::now() + pause, req.cancel);
    if (hooks.onWaiting) hooks.onWaiting({});
    if (!waited) return std::unexpected(DownloadFailure{Kind::cancelled, Error("the download was paused")});
    // What is on the disk is what the next request continues.
    from = 0;
    if (req.file.valid()) {
      auto size = platform::fileSize(req.file, req.path);
      if (!size) return std::unexpected(DownloadFailure{Kind::writeFailed, size.error()});
      from = *size;
    }
  }
}

std::optional<DownloadFailure> checkBuild(const std::string& digest, const Expected& want) {
  if (!base::EqualFoldASCII(digest, want.sha256)) {
    return DownloadFailure{Kind::wrongDigest, Error("the download does not match what the signed manifest describes")};
  }
  const std::string id = netwire::BuildIDOfDigest(digest);
  bool matches = true;
  switch (want.id) {
    case Expected::Id::exactUnlessEmpty: matches = want.build.empty() || id == want.build; break;
    case Expected::Id::ignoringCase: matches = base::EqualFoldASCII(id, want.build); break;
    case Expected::Id::none: break;
  }
  if (!matches) return DownloadFailure{Kind::wrongBuild, Error("the file's build id is " + id)};
  return std::nullopt;
}

Error shownFailure(const DownloadFailure& f, Downloading what) {
  switch (f.kind) {
    case Kind::noResponse:
    case Kind::badStatus: return Error::wrap("download failed: %w", f.error);
    case Kind::interrupted: return Error::wrap("download interrupted: %w", f.error);
    // The self-update names a failed write as a broken download; the install
    // passes the disk's own text on.
    case Kind::writeFailed:
      return what == Downloading::launcher ? Error::wrap("download interrupted: %w", f.error) : f.error;
    case Kind::wrongBuild:
      return Error(what == Downloading::launcher ? "the download is not the launcher the manifest names"
                                                 : "the download is not the build the manifest names");
    case Kind::tooLarge:
    case Kind::openFailed:
    case Kind::hookFailed:
    case Kind::closeFailed:
    case Kind::wrongDigest:
    case Kind::cancelled: break;
  }
  return f.error;
}

}  // namespace launcher
