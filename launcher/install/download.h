#pragma once
// One streamed download: a GET whose body goes, piece by piece, into a SHA-256
// digest and a file, with nothing but the client's buffer in memory. Shared by the
// game install and the launcher's self-update, which differ only in what they do
// around it.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "launcher/install/http.h"
#include "netwire/build/sha256.h"
#include "netwire/error.h"

namespace launcher {

struct DownloadSink {
  // Runs once when a response with status 200 arrives, before any body byte; it
  // may open the file. An error from it stops the download.
  std::function<netwire::Status(const HttpHead&)> onOK;
  // The file the body is written to; must be open once onOK has returned.
  const int* fd = nullptr;
  // The path of that file, for error texts.
  std::string path;
  netwire::Sha256* digest = nullptr;
  // Runs after each piece has been written, with its size.
  std::function<void(size_t)> onWritten;
};

struct DownloadResult {
  enum class End { ok, noResponse, badStatus, readFailed, writeFailed, openFailed };
  End end = End::ok;
  // The client's error (noResponse, readFailed), "server said CODE REASON"
  // (badStatus), the write error (writeFailed) or onOK's error (openFailed).
  std::optional<netwire::Error> err;
};

// The size of the one buffer the body passes through.
inline constexpr size_t kDownloadBuffer = 256 * 1024;

DownloadResult download(const std::string& url, std::chrono::milliseconds timeout, DownloadSink& sink);

}  // namespace launcher
