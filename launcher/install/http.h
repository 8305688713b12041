#pragma once
// The one HTTP client of the launcher, over libcurl. Every transport setting lives
// here: system CA roots with certificate and host checks, at most 10 redirects and
// only to http or https, proxies from the environment, gzip bodies decoded (sizes
// and limits then count decoded bytes), one whole-request time-out that also covers
// reading the body, and no request headers of our own.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "netwire/error.h"

namespace launcher {

struct HttpHead {
  long code = 0;
  // The status line without the protocol version: "404 Not Found". The standard
  // reason phrase stands in when the server sends none.
  std::string status;
  // The announced body length; -1 when none, and for a gzip-coded body.
  int64_t contentLength = -1;
};

struct HttpFailure {
  netwire::Error error;
  // True when the response head had arrived (the failure came while reading the
  // body); false when no response came.
  bool responded = false;
};

// Called once with the final response head; returning false stops the transfer.
using HeadFn = std::function<bool(const HttpHead&)>;
// Called with each piece of the (decoded) body; returning false stops the transfer.
using BodyFn = std::function<bool(const char* data, size_t n)>;

// Sends a GET for `url` and streams the response to the callbacks. A transfer
// that a callback stopped counts as success. `bufferSize` is the largest piece
// handed to `onBody` (0: the client's default).
std::expected<void, HttpFailure> httpGet(const std::string& url, std::chrono::milliseconds timeout,
                                         const HeadFn& onHead, const BodyFn& onBody,
                                         size_t bufferSize = 0);

// Returns `url` as errors show it: without the user name and password that may
// stand before its host.
std::string shownURL(std::string_view url);

// Returns the standard reason phrase of an HTTP status code ("" when unknown).
std::string_view reasonPhrase(long code);

}  // namespace launcher
