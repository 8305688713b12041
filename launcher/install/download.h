#pragma once
// One download-and-verify step, shared by the game install and the launcher's
// self-update: a GET whose body is written to a file on a second thread while the
// next piece arrives, and hashed on a third as it is read back from the disk
// right behind the writer; that one SHA-256 gives both the digest and the build
// id. Memory stays a few fixed buffers whatever the size.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "launcher/install/http.h"
#include "base/error.h"
#include "platform/file.h"

namespace launcher {

// What a finished file (a download, a rebuilt build) must turn out to be.
struct Expected {
  // Its SHA-256 as hex digits, compared ignoring case; empty never matches.
  std::string sha256;
  // Its build id, compared as `id` says.
  std::string build;
  enum class Id {
    exactUnlessEmpty,  // a game build: exactly, and not at all when the manifest names none
    ignoringCase,      // the launcher: ignoring case; an empty one never matches
    none,              // a patch, which has no build id
  } id = Id::exactUnlessEmpty;
};

// Callbacks of one download; every one may be empty.
struct DownloadHooks {
  // Runs when an answer to use has arrived (a 200, or the 206 that continues the
  // bytes on disk), once per attempt, before any body byte is written; `kept` is
  // how many bytes of the file stay. An error from it stops the download.
  std::function<base::Status(const HttpHead&, int64_t kept)> onOK;
  // Runs after each piece has been written, with its size (on the writer thread).
  std::function<void(size_t)> onWritten;
  // Runs once the whole body is on disk, before the digests are compared.
  std::function<void()> onReceived;
  // Runs when a failed attempt will be tried again after `pause`, before the
  // wait, and with zero when the wait is over.
  std::function<void(std::chrono::milliseconds pause)> onWaiting;
};

// How a download failed; each caller words it in its own way.
struct DownloadFailure {
  enum class Kind {
    noResponse,   // the client's error
    badStatus,    // "server said CODE REASON"
    openFailed,   // creating the file, unchanged
    hookFailed,   // the error of a hook, unchanged
    interrupted,  // reading the body, the client's error
    writeFailed,  // writing the file, unchanged
    closeFailed,  // flushing or closing the file, unchanged
    wrongDigest,  // the SHA-256 differs (the error says so)
    wrongBuild,   // the build id differs or could not be read (the error says so)
    cancelled,    // the caller asked the transfer to stop
    tooLarge,     // more bytes came than the signed size ("the download is larger than ...")
  };
  Kind kind;
  base::Error error;
  // The bytes on disk still belong to the file asked for: the failure was in the
  // transfer (no answer, a cut or a stall, any status), not on the disk or in a check.
  bool keepsBytes() const {
    return kind == Kind::noResponse || kind == Kind::interrupted || kind == Kind::badStatus || kind == Kind::cancelled;
  }
};

// The one check of a finished file whose SHA-256 is `digest` (hex, as read back
// from the disk): nullopt when it is what `want` describes, else a wrongDigest or
// wrongBuild failure.
std::optional<DownloadFailure> checkBuild(const std::string& digest, const Expected& want);

// What a failed download is called, to the player: the game install and the
// self-update word most failures alike and differ where their own texts say so.
enum class Downloading { game, launcher };
base::Error shownFailure(const DownloadFailure& f, Downloading what);

// How a download may go: one value that travels from the options to the HTTP
// call. A transient failure (no connection, a cut or a stall, or one of the
// statuses 408, 429, 500, 502, 503 and 504) is tried again, continuing the bytes
// on disk, after a pause that starts at `backoff` and doubles up to 30 s, or what
// the server's Retry-After asks (up to 60 s) when that is longer.
struct DownloadSettings {
  DownloadSettings() = default;
  // A download with the whole time-out `t` and the rest as by default.
  template <class Rep, class Period>
  DownloadSettings(std::chrono::duration<Rep, Period> t)
      : timeout(std::chrono::duration_cast<std::chrono::milliseconds>(t)) {}
  // For the whole download, every attempt and pause included; 0: no limit, so
  // that an honest download of many gigabytes on a slow line can take hours.
  std::chrono::milliseconds timeout{0};
  // A transfer that receives fewer than kStallBytes in this long (or makes no
  // connection in it) counts as a dropped connection; 0: never.
  std::chrono::milliseconds stall = std::chrono::seconds(60);
  // Attempts for one download, and the first pause between them.
  int attempts = 6;
  std::chrono::milliseconds backoff = std::chrono::seconds(1);
  // The most bytes a second to receive; 0: no cap.
  int64_t maxRate = 0;
};
inline constexpr std::chrono::milliseconds kMaxBackoff = std::chrono::seconds(30);
inline constexpr std::chrono::milliseconds kMaxRetryAfter = std::chrono::seconds(60);

// Returns the pause before retry number `retry` (0 for the first): the backoff
// step of `s`, or what the server's Retry-After asked in seconds (-1: nothing)
// when that is longer.
std::chrono::milliseconds retryPause(const DownloadSettings& s, int retry, int64_t retryAfter);

// Returns true iff a failure of this kind (with this status, for a badStatus)
// may be tried again: the server or the connection failed, not the disk and not
// a check.
bool transient(DownloadFailure::Kind kind, long status);

// The size of one buffer the body passes through.
inline constexpr size_t kDownloadBuffer = 256 * 1024;

// One download.
struct DownloadRequest {
  std::string url;
  // The file the body goes to. `file` is it, open for reading and appending;
  // when it is not open, `path` is made afresh (never through a link) with mode
  // 0600 once the 200 arrives. A retried attempt continues from the file's size.
  std::string path;
  platform::Fd file;
  // Bytes of `file` already downloaded from this same build: they are asked to be
  // continued (with `validator` as the condition, when not empty). A server that
  // answers with the whole file instead, or that cannot serve the rest, gets the
  // file from its start.
  int64_t resumeFrom = 0;
  std::string validator;
  // The most bytes the whole file may have (its signed size); 0: no limit. Past
  // it the transfer ends as tooLarge: a hostile mirror cannot fill the disk.
  int64_t limit = 0;
  DownloadSettings settings;
  // When set and true, the download stops within a second (a pause), keeping
  // what it wrote; it fails as cancelled.
  const std::atomic<bool>* cancel = nullptr;
};

// Downloads into the request's file, trying transient failures again as
// `req.retry` allows, and checks the whole file against `want`, reading it back
// through the same descriptor. On success the file is flushed to the disk and
// returned open, so that the very file checked is the one published
// (platform::publishFd). On failure whatever was written stays: the caller
// decides what to keep (see DownloadFailure::keepsBytes).
std::expected<platform::Fd, DownloadFailure> downloadVerified(DownloadRequest req, const Expected& want,
                                                              const DownloadHooks& hooks);

}  // namespace launcher
