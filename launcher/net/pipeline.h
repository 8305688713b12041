#pragma once
// The write-and-hash pipeline of one transfer: the body is written to the file
// on a second thread while the next piece arrives, and hashed on a third as it
// is read back from the disk right behind the writer; that one SHA-256 gives
// both the digest and the build id. Memory stays a few fixed buffers whatever
// the size.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "netwire/build/sha256.h"
#include "platform/file.h"
#include "platform/mutex.h"

namespace launcher {

// The size of one buffer the body passes through.
inline constexpr size_t kDownloadBuffer = 256 * 1024;

// Reads the file back from the disk as the writer fills it and hashes what it
// reads: the one SHA-256 pass of a download, running while the next pieces
// arrive, over exactly the bytes that will later run. Runs on its own thread; the
// writer says how far the file is written.
class ReadBack {
 public:
  // The first `onDisk` bytes of the file open as `fd` are already written. With
  // `from` (how far an earlier pass over these same bytes came, not beyond
  // `onDisk`), hashing goes on from there instead of from the first byte.
  ReadBack(const platform::Fd& fd, std::string path, int64_t onDisk,
           std::optional<netwire::Sha256Midstate> from = std::nullopt);
  ~ReadBack();

  // The first `upTo` bytes of the file are written.
  void written(int64_t upTo);

  // Returns the SHA-256 of the whole file once nothing more will be written.
  base::Result<std::string> finish();

  // Hashes what is written, stops and returns how far it came over the file's
  // first bytes: what a later pass over them may go on from.
  netwire::Sha256Midstate halt();

  // Whether hashing went on from an earlier pass (the digest then also depends
  // on that pass having been over these bytes).
  bool resumed() const { return resumed_; }

 private:
  void run(netwire::ResumableSha256 h);
  // Reads through the writer's own descriptor: the digest is of exactly the
  // file that will be put in place, whatever its name names meanwhile.
  base::Result<std::string> hashFile(netwire::ResumableSha256& h);

  const platform::Fd& fd_;
  std::string path_;
  platform::Mutex mu_;
  platform::CondVar cv_;
  int64_t written_ GUARDED_BY(mu_) = 0;
  bool complete_ GUARDED_BY(mu_) = false;
  bool abandoned_ GUARDED_BY(mu_) = false;
  bool halting_ GUARDED_BY(mu_) = false;
  std::optional<base::Result<std::string>> result_ GUARDED_BY(mu_);
  netwire::Sha256Midstate reached_ GUARDED_BY(mu_);
  bool resumed_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

// Writes the body on its own thread while the client receives the next piece.
// Pieces are gathered into a few fixed buffers; a buffer goes to the writer when
// it is full or when no other buffer waits, and a writer that runs out of work
// takes the partly filled one itself: whenever the client waits for the network,
// every byte received is written (and shown).
class Writer {
 public:
  // The first `kept` bytes of the file are already written. `onWritten` hears
  // the size of each piece once it is written (on the writer thread).
  Writer(const platform::Fd& fd, const std::string& path, int64_t kept,
         std::function<void(size_t)> onWritten, ReadBack& readBack);
  // What arrived before a transfer broke off is written too: the next attempt
  // continues after it.
  ~Writer();

  // Queues a copy of `data`; false once a write has failed.
  bool put(const char* data, size_t n);
  // Waits until everything queued is written; returns the first write failure.
  base::Status finish();
  // The error that stopped the writer, if any.
  std::optional<base::Error> failure();

 private:
  void handOver() REQUIRES(mu_);
  void run();

  static constexpr int kBuffers = 4;
  const platform::Fd& fd_;
  const std::string& path_;
  const int64_t kept_;
  const std::function<void(size_t)> onWritten_;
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
  std::optional<base::Error> err_ GUARDED_BY(mu_);
  std::thread thread_;
};

}  // namespace launcher
