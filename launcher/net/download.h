#pragma once
// One download-and-verify step, shared by the game install, the repair and the
// launcher's self-update: requests for the file at the places that serve it
// (mirrors.h), moving to the next place when one fails, continued after a break
// and tried again on a busy server as its settings say, each streamed through
// the write-and-hash pipeline (pipeline.h) and the file checked as failure.h
// says.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "launcher/net/failure.h"
#include "launcher/net/http.h"
#include "launcher/net/mirrors.h"
#include "launcher/net/settings.h"
#include "netwire/build/sha256.h"
#include "platform/file.h"

namespace launcher {

// Callbacks of one download; every one may be empty.
struct DownloadHooks {
  // Runs when an answer to use has arrived (a 200, or the 206 that continues the
  // bytes on disk), once per attempt, before any body byte is written; `kept` is
  // how many bytes of the file stay, and `url` the address of the place that
  // answered. An error from it stops the download.
  std::function<base::Status(const HttpHead&, int64_t kept, const std::string& url)> onOK;
  // Runs after each piece has been written, with its size (on the writer thread).
  std::function<void(size_t)> onWritten;
  // Runs once the whole body is on disk, before the digests are compared.
  std::function<void()> onReceived;
  // Runs when a failed attempt will be tried again after `pause`, before the
  // wait, and with zero when the wait is over.
  std::function<void(std::chrono::milliseconds pause)> onWaiting;
  // Runs when the download moves on from a place that failed, with the note that
  // says so ("mirror A failed (REASON); continuing from B").
  std::function<void(const std::string& note)> onNote;
  // Runs when the download fails, with how far the SHA-256 of the file's first
  // bytes had come (`at` 0: nowhere): what a later download that keeps those
  // bytes may go on from (DownloadRequest::hashed).
  std::function<void(const netwire::Sha256Midstate&)> onHashed;
};

inline constexpr std::chrono::milliseconds kMaxBackoff = std::chrono::seconds(30);
inline constexpr std::chrono::milliseconds kMaxRetryAfter = std::chrono::seconds(60);

// Returns the pause before retry number `retry` (0 for the first): the backoff
// step of `s`, or what the server's Retry-After asked in seconds (-1: nothing)
// when that is longer.
std::chrono::milliseconds retryPause(const Settings& s, int retry, int64_t retryAfter);

// Returns true iff a failure of this kind (with this status, for a badStatus)
// may be tried again: the server or the connection failed, not the disk and not
// a check.
bool transient(DownloadFailure::Kind kind, long status);

// One download.
struct DownloadRequest {
  // Where the file may be fetched, in order (placesOf); at least one.
  std::vector<Place> places;
  // The file the body goes to. `file` is it, open for reading and appending;
  // when it is not open, `path` is made afresh (never through a link) with mode
  // 0600 once the 200 arrives. A retried attempt continues from the file's size.
  std::string path;
  platform::Fd file;
  // Bytes of `file` already downloaded from this same build: they are asked to be
  // continued (with `validator` as the condition, when not empty and the place
  // asked is `validatorFrom`, the netwire::AddressKey of the address that sent
  // it: a validator means nothing elsewhere). A server that answers with the
  // whole file instead, or that cannot serve the rest, gets the file from its
  // start.
  int64_t resumeFrom = 0;
  std::string validator, validatorFrom;
  // The most bytes the whole file may have (its signed size); 0: no limit. Past
  // it the transfer ends as tooLarge: a hostile mirror cannot fill the disk.
  int64_t limit = 0;
  Settings settings;
  // When set and true, the download stops within a second (a pause), keeping
  // what it wrote; it fails as cancelled.
  const std::atomic<bool>* cancel = nullptr;
  // How far an earlier pass hashed the kept bytes (`resumeFrom`; never beyond
  // them): the check goes on from there instead of reading them again. Should
  // the digest then differ from the signed one, the whole file is hashed once
  // more from the disk before it counts as wrong.
  std::optional<netwire::Sha256Midstate> hashed{};
  // When set, checks the finished file (continued from `hashed`) block by block
  // against the release's block list: an error when a block is not what the
  // list says, or the check could not be made.
  std::function<base::Status(const platform::Fd&)> checkKept{};
  // The file's block list (the raw digests of its blocks of `blockSize` bytes),
  // when known: each block a place sends whole is checked as it arrives, so that
  // a wrong one is pinned on that place, dropped from the file, and fetched from
  // the next. Needs `limit`.
  std::string blocks{};
  int64_t blockSize = 0;
};

// Downloads into the request's file from its places, moving on and trying
// again as its Settings say, and checks the whole file against `want`,
// reading it back through the same descriptor. A place that fails in the
// transfer leaves the bytes it sent to be continued at the next one (by a range
// without a condition); a place that sends more than `limit` or a file that
// fails the check is asked for this file no more, and the file is fetched
// whole from the next place. On success the file is flushed to the disk and
// returned open, so that the very file checked is the one published
// (platform::publishFd). On failure whatever was written stays: the caller
// decides what to keep (see DownloadFailure::keepsBytes).
std::expected<platform::Fd, DownloadFailure> downloadVerified(DownloadRequest req,
                                                              const Expected& want,
                                                              const DownloadHooks& hooks);

// How one request at one place ended.
struct Tried {
  std::optional<DownloadFailure> failure;  // nullopt: what was asked for is in place
  long status = 0;                         // the status of the answer, when one came
  int64_t retryAfter = -1;                 // its Retry-After in seconds; -1: none
  bool stalled = false;                    // the transfer stalled
  bool slow = false;                       // it came far slower than other places may
};

// Asks the places of `places` with `ask` (given a place's address and the time
// left for the request) until one request succeeds, as downloadVerified moves
// on and tries again: a failure of the transfer or of a check moves to the next
// place at once, noted through `hooks.onNote` (a place that sent a wrong file
// is asked no more); once every place of a round has failed, a round of them
// all starts again after a pause (`hooks.onWaiting`) while one of the failures
// was transient and `s` allows. A failure that no place can mend (the disk, a
// hook, a pause) ends it at once. Returns the failure that ended it; nullopt
// on success.
std::optional<DownloadFailure> acrossPlaces(
    Failover& places, const Settings& s, const std::atomic<bool>* cancel,
    const DownloadHooks& hooks,
    const std::function<Tried(const std::string& url, std::chrono::milliseconds timeout)>& ask);

}  // namespace launcher
