#pragma once
// One download-and-verify step, shared by the game install and the launcher's
// self-update: a GET whose body is written to a file on a second thread while the
// next piece arrives, and hashed on a third as it is read back from the disk
// right behind the writer; that one SHA-256 gives both the digest and the build
// id. Memory stays a few fixed buffers whatever the size.

#include <chrono>
#include <functional>
#include <string>

#include "launcher/install/http.h"
#include "netwire/error.h"
#include "platform/file.h"

namespace launcher {

// What the downloaded file must turn out to be.
struct Expected {
  // Its SHA-256 as hex digits, compared ignoring case; empty never matches.
  std::string sha256;
  // Says whether the build id read back from the file is the right one.
  std::function<bool(const std::string& id)> buildMatches;
};

// Callbacks of one download; every one may be empty.
struct DownloadHooks {
  // Runs once when a response with status 200 arrives, before any body byte.
  std::function<void(const HttpHead&)> onOK;
  // Runs after each piece has been written, with its size (on the writer thread).
  std::function<void(size_t)> onWritten;
  // Runs once the whole body is on disk, before the digests are compared.
  std::function<void()> onReceived;
};

// How a download failed; each caller words it in its own way.
struct DownloadFailure {
  enum class Kind {
    noResponse,   // the client's error
    badStatus,    // "server said CODE REASON"
    openFailed,   // creating the file, unchanged
    interrupted,  // reading the body, the client's error
    writeFailed,  // writing the file, unchanged
    closeFailed,  // flushing or closing the file, unchanged
    wrongDigest,  // the SHA-256 differs (the error says so)
    wrongBuild,   // the build id differs or could not be read (the error says so)
  };
  Kind kind;
  netwire::Error error;
};

// The size of one buffer the body passes through.
inline constexpr size_t kDownloadBuffer = 256 * 1024;

// Downloads `url` into `path` and checks it against `want`. `file` is the open
// file to write from its start; when it is not open, `path` is created (or
// truncated) with mode 0666 once the 200 has arrived. On success the file is
// flushed to the disk and closed. On failure whatever was written stays at
// `path`: the caller removes it.
std::expected<void, DownloadFailure> downloadVerified(const std::string& url, const std::string& path,
                                                      platform::Fd file, const Expected& want,
                                                      const DownloadHooks& hooks,
                                                      std::chrono::milliseconds timeout);

}  // namespace launcher
