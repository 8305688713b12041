#include "launcher/install/download.h"

#include <fcntl.h>

#include <optional>

#include "launcher/install/pipeline.h"
#include "launcher/store/log.h"
#include "netwire/build/buildid.h"

namespace launcher {

using base::Error;

namespace {

using Kind = DownloadFailure::Kind;

// How one request ended.
struct Attempt {
  enum class End { done, restart, failed } end = End::done;
  std::optional<DownloadFailure> failure;
  long status = 0;          // the status of the answer, when one came
  int64_t retryAfter = -1;  // its Retry-After in seconds; -1: none
};

// Checks the file against `want` by the digest its read-back pass gave. When
// that pass went on from an earlier one, a differing digest is not yet the
// file's: the whole file is hashed once more from the disk, so that a kept state
// that was not of these bytes never refuses a good build (nor accepts a bad
// one: it is always the signed digest that decides).
std::optional<DownloadFailure> checkOnDisk(ReadBack& readBack, const DownloadRequest& req,
                                           const Expected& want) {
  auto onDisk = readBack.finish();
  if (!onDisk) return DownloadFailure{Kind::wrongBuild, onDisk.error()};
  auto wrong = checkBuild(*onDisk, want);
  if (!wrong || !readBack.resumed()) return wrong;
  logLine("the digest of " + req.path +
          " taken up from its kept state differs: hashing the whole file again");
  auto whole = netwire::SHA256OfOpen(req.file, req.path);
  if (!whole) return DownloadFailure{Kind::wrongBuild, whole.error()};
  return checkBuild(*whole, want);
}

// One request for the file from byte `from` on (asked on the condition
// `validator`, when not empty). `validator` becomes what a later request may
// continue this answer with. `hashed` is how far the digest of the bytes on
// disk has come: taken up when they are kept, and where it got to when the
// attempt fails.
Attempt fetchFrom(DownloadRequest& req, int64_t from, std::string& validator,
                  std::optional<netwire::Sha256Midstate>& hashed, const Expected& want,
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
    if (readBack) {
      // Whatever was written before the failure is on disk (the writer is done
      // with it first); the digest's state covers a part of it.
      writer.reset();
      hashed = readBack->halt();
    }
    return a;
  };
  HttpExtras extras;
  extras.rangeFrom = from;
  extras.ifRange = from > 0 ? validator : "";
  extras.stall = req.settings.stall;
  extras.maxRate = req.settings.maxRate;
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
        // A whole file replaces whatever was kept, and what was hashed of it.
        if (kept == 0) hashed.reset();
        if (auto st = platform::truncateFile(req.file, kept, req.path); !st) return stop(Kind::writeFailed, st.error());
        if (kept == 0) validator = rangeValidator(h);
        if (hooks.onOK) {
          if (auto st = hooks.onOK(h, kept); !st) return stop(Kind::hookFailed, st.error());
        }
        readBack.emplace(req.file, req.path, kept, kept > 0 ? hashed : std::nullopt);
        writer.emplace(req.file, req.path, kept, hooks.onWritten, *readBack);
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
  if (auto wrong = checkOnDisk(*readBack, req, want)) return failed(wrong->kind, wrong->error);
  return a;
}

}  // namespace

namespace {

// The statuses that say the server is busy for now: worth trying again.
bool busyStatus(long code) {
  return code == 408 || code == 429 || code == 500 || code == 502 || code == 503 || code == 504;
}

}  // namespace

bool transient(DownloadFailure::Kind kind, long status) {
  return kind == Kind::noResponse || kind == Kind::interrupted || (kind == Kind::badStatus && busyStatus(status));
}

std::chrono::milliseconds retryPause(const DownloadSettings& s, int retry, int64_t retryAfter) {
  auto step = s.backoff;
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
  const DownloadSettings& s = req.settings;
  const bool capped = s.timeout.count() > 0;
  const auto deadline = capped ? Clock::now() + s.timeout : Clock::time_point::max();
  auto left = [&] {
    if (!capped) return std::chrono::milliseconds(0);
    return std::max(std::chrono::milliseconds(1), std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
  };
  int64_t from = req.resumeFrom;
  std::string validator = req.validator;
  std::optional<netwire::Sha256Midstate> hashed = req.hashed;
  auto fail = [&](DownloadFailure f) {
    if (hooks.onHashed) hooks.onHashed(hashed.value_or(netwire::Sha256Midstate{}));
    return std::unexpected(std::move(f));
  };
  for (int attempt = 1;; ++attempt) {
    Attempt a = fetchFrom(req, from, validator, hashed, want, hooks, left());
    if (a.end == Attempt::End::restart) {
      // The server cannot continue there: the whole file, at once.
      a = fetchFrom(req, 0, validator, hashed, want, hooks, left());
    }
    if (a.end == Attempt::End::done) return std::move(req.file);
    const auto pause = retryPause(s, attempt - 1, a.retryAfter);
    if (!transient(a.failure->kind, a.status) || attempt >= s.attempts ||
        (capped && Clock::now() + pause >= deadline)) {
      return fail(*a.failure);
    }
    logLine("retrying " + shownURL(req.url) + " in " + std::to_string(std::chrono::ceil<std::chrono::seconds>(pause).count()) +
            " s (attempt " + std::to_string(attempt + 1) + " of " + std::to_string(s.attempts) +
            "): " + a.failure->error.text());
    if (hooks.onWaiting) hooks.onWaiting(pause);
    // A pause asked for meanwhile ends the wait at once.
    const bool waited = waitUntil(Clock::now() + pause, req.cancel);
    if (hooks.onWaiting) hooks.onWaiting({});
    if (!waited) return fail(DownloadFailure{Kind::cancelled, Error("the download was paused")});
    // What is on the disk is what the next request continues.
    from = 0;
    if (req.file.valid()) {
      auto size = platform::fileSize(req.file, req.path);
      if (!size) return fail(DownloadFailure{Kind::writeFailed, size.error()});
      from = *size;
    }
  }
}

}  // namespace launcher
