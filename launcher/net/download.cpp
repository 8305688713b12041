#include "launcher/net/download.h"

#include <fcntl.h>

#include <memory>
#include <optional>

#include "launcher/net/pipeline.h"
#include "launcher/store/log.h"
#include "netwire/build/blocks.h"
#include "netwire/build/buildid.h"
#include "netwire/build/sha256.h"
#include "netwire/update/address.h"

namespace launcher {

using base::Error;

namespace {

using Kind = DownloadFailure::Kind;

// How one request ended.
struct Attempt {
  enum class End { done, restart, failed } end = End::done;
  Tried tried;
  int64_t kept = 0;       // bytes on disk that the answer continued
  int64_t badBlock = -1;  // where the block starts that the block list refused
};

// Checks the blocks that one answer sends whole against the block list as they
// arrive. A block begun before the answer (by another place, or an earlier
// run) is left to the digest of the whole file.
class BlockJudge {
 public:
  BlockJudge(const DownloadRequest& req, int64_t kept)
      : list_(req.blocks), size_(req.limit), blockSize_(req.blockSize), at_(kept) {
    on_ = !list_.empty() && blockSize_ > 0 && size_ > 0;
    if (on_) next_ = (kept + blockSize_ - 1) / blockSize_ * blockSize_;
  }

  // Takes the next `n` bytes of the body from `url`; when they complete a
  // block that the list refuses, sets `bad` to where it starts and says so.
  std::optional<base::Error> take(const char* data, size_t n, const std::string& url,
                                  int64_t& bad) {
    bad = wrongBlock(data, n);
    if (bad < 0) return std::nullopt;
    return base::Error("the block at byte " + std::to_string(bad) + " from " +
                       netwire::ShownAddress(url) + " is not what the signed list says");
  }

 private:
  // Where the block starts that the next `n` bytes complete and the list
  // refuses; -1 when none.
  int64_t wrongBlock(const char* data, size_t n) {
    while (on_ && n > 0 && at_ < size_) {
      if (at_ < next_) {
        const auto skip =
            static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), next_ - at_));
        at_ += static_cast<int64_t>(skip);
        data += skip;
        n -= skip;
        continue;
      }
      const int64_t end = std::min(size_, next_ + blockSize_);
      const auto k = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), end - at_));
      hash_->update(data, k);
      at_ += static_cast<int64_t>(k);
      data += k;
      n -= k;
      if (at_ < end) continue;
      const int64_t start = next_;
      const auto i = static_cast<size_t>(start / blockSize_);
      auto got = hash_->raw();
      hash_ = std::make_unique<netwire::Sha256>();
      next_ = end;
      if (!got || *got != list_.substr(i * netwire::kBlockDigestLen, netwire::kBlockDigestLen))
        return start;
    }
    return -1;
  }

  std::string_view list_;
  int64_t size_, blockSize_, at_, next_ = 0;
  bool on_ = false;
  std::unique_ptr<netwire::Sha256> hash_ = std::make_unique<netwire::Sha256>();
};

// Where a request stands on a file: the bytes kept to continue, the validator
// of the answer they began with and the place (shown) that sent it, and how far
// the digest of the bytes on disk has come.
struct Continuing {
  int64_t from = 0;
  std::string validator, validatorFrom;
  std::optional<netwire::Sha256Midstate> hashed;
  // `hashed` goes back to a state read from the disk (DownloadRequest::hashed)
  // rather than one this process reached itself.
  bool keptState = false;
};

// Checks the file against `want` by the digest its read-back pass gave. When
// that pass went on from a kept state, the digest is not yet the file's: the
// state may be stale or forged (it says nothing the signed list vouches for),
// so the file as it lies is checked once more, by the block list on every core
// when the request has one, else by its whole digest. A kept state can so cost
// time, never correctness.
std::optional<DownloadFailure> checkOnDisk(ReadBack& readBack, const DownloadRequest& req,
                                           const Expected& want, bool keptState) {
  auto onDisk = readBack.finish();
  if (!onDisk) return DownloadFailure{Kind::wrongBuild, onDisk.error()};
  auto wrong = checkBuild(*onDisk, want);
  if (!readBack.resumed() || (!wrong && !keptState)) return wrong;
  if (!wrong && req.checkKept) {
    auto blocks = req.checkKept(req.file);
    if (blocks) return std::nullopt;
    logLine("the part " + req.path + ", continued from a kept digest state, fails its block " +
            "list (" + blocks.error().text() + "): hashing the whole file again");
  }
  if (!wrong && !req.checkKept) {
    logLine("checking " + req.path + ", continued from a kept digest state, as it lies");
  } else if (wrong) {
    logLine("the digest of " + req.path +
            " taken up from its kept state differs: hashing the whole file again");
  }
  auto whole = netwire::SHA256OfOpen(req.file, req.path);
  if (!whole) return DownloadFailure{Kind::wrongBuild, whole.error()};
  return checkBuild(*whole, want);
}

// Makes the request's file when it has none: afresh (whatever had its name
// goes first, and a link is never followed), the player's alone until it is
// checked and published.
base::Status makeFileIfNone(DownloadRequest& req) {
  if (req.file.valid()) return {};
  if (auto st = platform::removeFile(req.path); !st) return st;
  auto fd = platform::openFile(req.path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND, 0600);
  if (!fd) return std::unexpected(fd.error());
  req.file = std::move(*fd);
  return {};
}

// The request for the file at `url` from byte `c.from` on: continued on the
// condition of `c.validator` where `url` sent it, under the stall rule and the
// speed cap of `req`, and the slow rule's `floor`.
HttpExtras extrasOf(const DownloadRequest& req, const std::string& url, const Continuing& c,
                    int64_t floor) {
  HttpExtras extras;
  extras.rangeFrom = c.from;
  extras.ifRange = c.from > 0 && netwire::AddressKey(url) == c.validatorFrom ? c.validator : "";
  extras.stall = req.settings.stall;
  extras.maxRate = req.settings.maxRate;
  extras.cancel = req.cancel;
  // A place far slower than the others gives way to the next (keeping its
  // bytes); every whole span measured tells the run what a line can do.
  extras.minRate = floor;
  extras.slowFor = kSlowSpan;
  extras.onRate = noteRate;
  return extras;
}

// One request to `url` for the file from byte `c.from` on (asked on the
// condition of `c.validator` when `url` sent it). A whole file that arrives
// becomes what a later request may continue. The digest goes on from
// `c.hashed` over kept bytes, and `c.hashed` is where it got to when the
// request fails.
Attempt fetchFrom(DownloadRequest& req, const std::string& url, Continuing& c, const Expected& want,
                  const DownloadHooks& hooks, std::chrono::milliseconds timeout, int64_t floor) {
  Attempt a;
  std::optional<ReadBack> readBack;
  std::optional<Writer> writer;
  std::optional<BlockJudge> judge;
  int64_t received = 0;
  const int64_t from = c.from;
  auto stop = [&](Kind kind, Error e) {
    a.tried.failure = DownloadFailure{kind, std::move(e)};
    return false;
  };
  auto failed = [&](Kind kind, Error e) {
    a.end = Attempt::End::failed;
    a.tried.failure = DownloadFailure{kind, std::move(e)};
    if (readBack) {
      // Whatever was written before the failure is on disk (the writer is done
      // with it first); the digest's state covers a part of it.
      writer.reset();
      c.hashed = readBack->halt();
    }
    return a;
  };
  auto r = httpGet(
      req.settings, url, timeout,
      [&](const HttpHead& h) {
        a.tried.status = h.code;
        a.tried.retryAfter = h.retryAfter;
        int64_t kept = 0;
        // A 416 that says the file is exactly as long as the bytes on disk: they
        // are all there (a transfer cut after its last byte); checked as they are.
        const bool complete = from > 0 && h.code == 416 && h.completeLength == from;
        if (from > 0 && ((h.code == 206 && h.rangeStart == from) || complete)) {
          kept = from;
          a.kept = kept;
        } else if (from > 0 && (h.code == 206 || h.code == 416)) {
          a.end = Attempt::End::restart;  // a range from elsewhere, or none left to serve
          return false;
        } else if (h.code != 200) {
          return stop(Kind::badStatus, Error("server said " + h.status));
        }
        if (auto st = makeFileIfNone(req); !st) return stop(Kind::openFailed, st.error());
        // A whole file replaces whatever was kept, and what was hashed of it.
        if (kept == 0) {
          c.hashed.reset();
          c.keptState = false;
        }
        if (auto st = platform::truncateFile(req.file, kept, req.path); !st)
          return stop(Kind::writeFailed, st.error());
        if (kept == 0) {
          c.validator = rangeValidator(h);
          c.validatorFrom = netwire::AddressKey(url);
        }
        if (hooks.onOK) {
          if (auto st = hooks.onOK(h, kept, url); !st) return stop(Kind::hookFailed, st.error());
        }
        readBack.emplace(req.file, req.path, kept, kept > 0 ? c.hashed : std::nullopt);
        writer.emplace(req.file, req.path, kept, hooks.onWritten, *readBack);
        judge.emplace(req, kept);
        received = kept;
        return !complete;  // a 416's body is the server's page, not the file's
      },
      [&](const char* data, size_t n) {
        // Counted without overflow, whatever the server sends.
        if (__builtin_add_overflow(received, static_cast<int64_t>(n), &received) ||
            (req.limit > 0 && received > req.limit)) {
          return stop(Kind::tooLarge,
                      Error("the download is larger than the signed manifest says"));
        }
        if (auto wrong = judge->take(data, n, url, a.badBlock))
          return stop(Kind::wrongDigest, *wrong);
        if (writer->put(data, n)) return true;
        return stop(Kind::writeFailed, *writer->failure());
      },
      kDownloadBuffer, extrasOf(req, url, c, floor));
  if (!r && r.error().error.is(Error::Code::stopped))
    return failed(Kind::cancelled, pausedDownload().error);
  if (a.end == Attempt::End::restart) return a;
  if (a.tried.failure) return failed(a.tried.failure->kind, a.tried.failure->error);
  if (!r) {
    a.tried.stalled = r.error().stalled;
    a.tried.slow = r.error().slow;
    return failed(r.error().responded ? Kind::interrupted : Kind::noResponse, r.error().error);
  }
  if (!writer)
    return failed(Kind::noResponse, Error("get " + netwire::ShownAddress(url) + ": no response"));
  if (auto st = writer->finish(); !st) return failed(Kind::writeFailed, st.error());
  if (auto st = platform::syncFile(req.file, req.path); !st)
    return failed(Kind::closeFailed, st.error());
  if (hooks.onReceived) hooks.onReceived();

  // One digest serves both checks: it is taken of the file as it lies on the
  // disk, which is what will run, and its first digits are the build id.
  if (auto wrong = checkOnDisk(*readBack, req, want, c.keptState))
    return failed(wrong->kind, wrong->error);
  return a;
}

// A failure that another place may mend: one of the transfer or of a check.
bool movesOn(Kind kind) {
  return kind == Kind::noResponse || kind == Kind::badStatus || kind == Kind::interrupted ||
         kind == Kind::tooLarge || kind == Kind::wrongDigest || kind == Kind::wrongBuild ||
         kind == Kind::noRanges;
}

// The place sent something other than the file: its bytes are worth nothing.
bool wrongFile(Kind kind) {
  return kind == Kind::tooLarge || kind == Kind::wrongDigest || kind == Kind::wrongBuild;
}

// A few words on why a place failed, for the notice.
std::string reasonOf(const Tried& t) {
  if (t.stalled) return "timed out";
  if (t.slow) return "too slow";
  switch (t.failure->kind) {
    case Kind::noResponse: return "no answer";
    case Kind::interrupted: return "the transfer broke off";
    case Kind::badStatus: return t.failure->error.text();
    case Kind::noRanges: return "sends no ranges";
    default: return "sent a wrong file";
  }
}

}  // namespace

namespace {

// The statuses that say the server is busy for now: worth trying again.
bool busyStatus(long code) {
  return code == 408 || code == 429 || code == 500 || code == 502 || code == 503 || code == 504;
}

}  // namespace

bool transient(DownloadFailure::Kind kind, long status) {
  return kind == Kind::noResponse || kind == Kind::interrupted ||
         (kind == Kind::badStatus && busyStatus(status));
}

std::chrono::milliseconds retryPause(const Settings& s, int retry, int64_t retryAfter) {
  auto step = s.backoff;
  for (int i = 0; i < retry && step < kMaxBackoff; ++i) step *= 2;
  step = std::min(step, kMaxBackoff);
  // The server may ask for longer, never for less: a busy server that says "now"
  // every time must not get every attempt in the same second.
  if (retryAfter < 0) return step;
  const auto asked = std::min<std::chrono::milliseconds>(
      std::chrono::seconds(std::min<int64_t>(retryAfter, 3600)), kMaxRetryAfter);
  return std::max(step, asked);
}

std::optional<DownloadFailure> acrossPlaces(
    Failover& places, const Settings& s, const std::atomic<bool>* cancel,
    const DownloadHooks& hooks,
    const std::function<Tried(const std::string& url, std::chrono::milliseconds timeout)>& ask) {
  const base::Clock& clock = *s.clock;
  // Without a time-out only a stall ends an attempt, and the attempts are counted.
  const bool capped = s.timeout.count() > 0;
  const auto deadline = capped ? clock.now() + s.timeout : base::Clock::TimePoint::max();
  auto left = [&] {
    if (!capped) return std::chrono::milliseconds(0);
    return std::max(std::chrono::milliseconds(1),
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.now()));
  };
  for (int attempt = 1;; ++attempt) {
    // One round: each place in turn until one succeeds.
    Tried t;
    std::string url;
    bool again = false;  // a failure of this round may pass when tried again
    while (true) {
      url = places.current().url;
      t = ask(url, left());
      if (!t.failure) return std::nullopt;
      const Kind kind = t.failure->kind;
      if (!movesOn(kind)) return t.failure;
      again = again || (!wrongFile(kind) && transient(kind, t.status));
      // A place that cannot serve this request at all is asked it no more.
      const auto fault = wrongFile(kind) || kind == Kind::noRanges ? Failover::Fault::wrongFile
                         : t.slow                                  ? Failover::Fault::slow
                                                                   : Failover::Fault::failed;
      auto note = places.failed(reasonOf(t), t.failure->error, fault);
      if (!note) break;
      if (hooks.onNote) hooks.onNote(*note);
    }
    const auto pause = retryPause(s, attempt - 1, t.retryAfter);
    if (!again || attempt >= s.attempts || (capped && clock.now() + pause >= deadline) ||
        !places.again()) {
      return t.failure;
    }
    logLine("retrying " + netwire::ShownAddress(url) + " in " +
            std::to_string(std::chrono::ceil<std::chrono::seconds>(pause).count()) +
            " s (attempt " + std::to_string(attempt + 1) + " of " + std::to_string(s.attempts) +
            "): " + t.failure->error.text());
    if (hooks.onWaiting) hooks.onWaiting(pause);
    // A pause asked for meanwhile ends the wait at once.
    const bool waited = clock.waitUntil(clock.now() + pause, cancel);
    if (hooks.onWaiting) hooks.onWaiting({});
    if (!waited) return pausedDownload();
  }
}

std::expected<platform::Fd, DownloadFailure> downloadVerified(DownloadRequest req,
                                                              const Expected& want,
                                                              const DownloadHooks& hooks) {
  Continuing c{req.resumeFrom, req.validator, req.validatorFrom, req.hashed,
               req.hashed.has_value()};
  bool first = true;
  Failover places(req.places, *req.settings.clock);
  auto failure = acrossPlaces(
      places, req.settings, req.cancel, hooks, [&](const std::string& url, auto timeout) {
        // What is on the disk is what a later request continues.
        if (!first) {
          c.from = 0;
          if (req.file.valid()) {
            auto size = platform::fileSize(req.file, req.path);
            if (!size) return Tried{DownloadFailure{Kind::writeFailed, size.error()}};
            c.from = *size;
          }
        }
        first = false;
        const int64_t floor = places.slowFloor();
        Attempt a = fetchFrom(req, url, c, want, hooks, timeout, floor);
        if (a.end == Attempt::End::restart) {
          // The place cannot continue there: the whole file, at once.
          c.from = 0;
          a = fetchFrom(req, url, c, want, hooks, timeout, floor);
        }
        // A block the list refused is this place's alone: the bytes before it
        // passed, and stay for the next place to continue.
        if (a.badBlock >= 0) {
          c.hashed.reset();
          c.keptState = false;
          if (auto st = platform::truncateFile(req.file, a.badBlock, req.path); !st)
            return Tried{DownloadFailure{Kind::writeFailed, st.error()}};
          return a.tried;
        }
        // A continued file that fails the check may owe it to the bytes kept
        // (another place's, a cut mirror's that lied): this place is not blamed
        // before it has sent the whole file itself.
        if (a.tried.failure && a.kept > 0 &&
            (a.tried.failure->kind == Kind::wrongDigest ||
             a.tried.failure->kind == Kind::wrongBuild)) {
          logLine("the file continued at byte " + std::to_string(a.kept) + " from " +
                  netwire::ShownAddress(url) +
                  " does not match the signed digest: fetching it whole from there");
          c.from = 0;
          a = fetchFrom(req, url, c, want, hooks, timeout, floor);
        }
        // Another file's bytes are worth nothing to the next place.
        if (a.tried.failure && wrongFile(a.tried.failure->kind) && req.file.valid()) {
          c.hashed.reset();
          if (auto st = platform::truncateFile(req.file, 0, req.path); !st) {
            return Tried{DownloadFailure{Kind::writeFailed, st.error()}};
          }
        }
        return a.tried;
      });
  if (!failure) return std::move(req.file);
  if (hooks.onHashed) hooks.onHashed(c.hashed.value_or(netwire::Sha256Midstate{}));
  return std::unexpected(*failure);
}

}  // namespace launcher
