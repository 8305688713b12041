#pragma once
// Installing one game build: download into "ambrevast.part" in the version's
// directory while hashing, check SHA-256 and build id against the signed manifest,
// make it executable and rename it into place. Progress is shared with the window
// loop through atomics only.

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "launcher/net/download.h"
#include "launcher/net/mirrors.h"
#include "netwire/update/manifest.h"
#include "platform/file.h"

namespace launcher {

// One install's progress. Written only by its install task, read by the window
// loop without locks; every field is atomic and the writer publishes total before
// the stage "downloading", each chunk after it is written, and "done" before ok.
struct progress {
  std::atomic<int64_t> done{0};   // bytes written to the part file; only grows
  std::atomic<int64_t> total{0};  // expected bytes; -1 when unknown, 0 until a response
  std::atomic<bool> ok{false};    // the build is in place; never together with an error
  // Set by the reader to pause: the task stops the transfer within a second,
  // keeps what can be continued, stores the stage "paused" and then sets `paused`
  // (never together with ok or an error).
  std::atomic<bool> stopAsked{false};
  std::atomic<bool> paused{false};
  // While the download waits to try the server again: when it will (the steady
  // time of the settings' clock, milliseconds since its epoch); 0 otherwise.
  std::atomic<int64_t> retryAt{0};
  // Bytes a second over the last few seconds of the transfer, once a few
  // seconds are known (0 before), and when it was last measured (steady
  // milliseconds of the settings' clock, as retryAt).
  std::atomic<int64_t> rate{0};
  std::atomic<int64_t> rateAt{0};

  // Called by the writer after bytes arrived (`done` grown): measures `rate` by
  // `clock` from a sample of `done` at most once a second. A count that went
  // back (a transfer begun afresh) or a wait to try again starts it over.
  void measure(const base::Clock& clock);
  // Starts the speed over (after a wait, the transfer is a new one).
  void restartRate() { restart_.store(true); }

  // Stores the note of a move to another place ("mirror A failed (REASON);
  // continuing from B"); each note set stays readable as long as the record.
  void setNote(std::string n);
  // The last note set; empty before the first.
  std::string_view Note() const {
    const std::string* n = note_.load();
    return n ? *n : std::string_view();
  }

  // Stores `s`, which must be a string with static storage (a stage name).
  void setStage(const char* s) { stage_.store(s); }
  // The current stage; empty before the first.
  std::string_view Stage() const {
    const char* s = stage_.load();
    return s ? s : "";
  }
  // Publishes the failure; only the first call has an effect.
  void setErr(base::Error e);
  // The failure, or nullptr. Once set it never changes.
  const base::Error* Err() const { return err_.load(); }
  // The part done: 0 when total is 0 or less, else done / total capped at 1.
  double frac() const;

 private:
  std::atomic<const char*> stage_{nullptr};
  std::optional<base::Error> errStore_;
  std::atomic<const base::Error*> err_{nullptr};
  // Every note set, never moved (a deque keeps its elements in place), so that
  // the reader holds a note while the writer adds the next.
  std::deque<std::string> notes_;
  std::atomic<const std::string*> note_{nullptr};
  // The writer's own samples of `done` for measure(): (steady ms, bytes), one a
  // second at most, oldest first, the last kSamples.
  static constexpr size_t kSamples = 6;
  std::array<std::pair<int64_t, int64_t>, kSamples> samples_{};
  size_t sampled_ = 0;
  std::atomic<bool> restart_{false};
};

// Shows on `p` how long a download waits, by `clock`, to try the server again
// (zero: it does not wait).
void showWaiting(progress& p, std::chrono::milliseconds pause, const base::Clock& clock);

// Opens the file `path` afresh for the player alone: whatever had its name (a
// stale file, a planted link) is removed first, and a link is never followed.
base::Result<platform::Fd> openFresh(const std::string& path, int flags);

// Room asked for beyond the bytes still to come: 1% of them, at least a MiB
// (the file system's own records, the part's record, the log).
uint64_t spaceMargin(uint64_t bytes);

// The failure of a disk that filled up while `stillToCome` bytes were yet to
// be written in `folder`: "the disk is full: N MB more needed in FOLDER", N
// being what is missing beyond the free space now (with the margin, at least
// 1), of Code::noSpace.
base::Error diskFull(const std::string& folder, int64_t stillToCome);

// What an install would download, and by which way: the whole build, the rest
// of a kept part, a patch from an installed build, or the damaged blocks of a
// repair. `bytes` -1: not known (the build's size stands for it).
struct Fetch {
  enum class Way : uint8_t { whole, rest, patch, repair };
  int64_t bytes = -1;
  Way way = Way::whole;
  bool operator==(const Fetch&) const = default;
};

// Returns what an install of `b` (from the places of `from`) would download now:
// what the kept part still lacks, else the patch from an installed build, else
// the whole build (0 or less bytes when it has no size). With `mayHash` false,
// installed builds not hashed yet in this run are not hashed, and count as no
// source.
Fetch bytesToFetch(const Sources& from, const netwire::Build& b, bool mayHash);

// Installs `b` as version b.Version from the places of `from` (its URL on each
// mirror, then resolved against the manifest URL), reporting only through `p`;
// a move from a place that failed to the next is noted on `p` too. A transfer
// that breaks off, or a busy server, is retried, each time continuing the part
// file; when the install still fails in the transfer (any status included), the
// part file and its record stay for the next install of the same build. Any
// other failure leaves no part file behind. A version that another launcher is
// installing or removing is left alone. With `preload`, the build is a preload
// (locked, or a sealed build's encrypted copy, which is never made runnable):
// its record is written before the build is published.
struct PreloadRecord;
void install(const Sources& from, netwire::Build b, progress& p, const Settings& s,
             const PreloadRecord* preload = nullptr);

}  // namespace launcher
