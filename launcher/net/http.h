#pragma once
// The one HTTP client of the launcher, over libcurl. Every transport setting lives
// here: system CA roots with certificate and host checks, at most 10 redirects and
// only to http or https, proxies from the environment, gzip bodies decoded (sizes
// and limits then count decoded bytes), one whole-request time-out that also covers
// reading the body, and no request headers of our own but the launcher's name
// and version, a range to resume from, the validators of a kept copy and a
// request to bypass caches. Every option is checked: a refused one ends the
// request with its name.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "launcher/net/settings.h"

namespace launcher {

struct HttpHead {
  long code = 0;
  // The status line without the protocol version: "404 Not Found". The standard
  // reason phrase stands in when the server sends none.
  std::string status;
  // The announced body length; -1 when none, and for a gzip-coded body.
  int64_t contentLength = -1;
  // Where a partial answer (206) starts in the whole file, from its Content-Range;
  // -1 when none was sent or it cannot be read.
  int64_t rangeStart = -1;
  // The server's validators of what it sent, as sent; empty when none.
  std::string etag, lastModified;
  // The whole file's length that its Content-Range gives ("bytes */N" on a 416,
  // "bytes A-B/N" on a 206); -1 when none or unreadable.
  int64_t completeLength = -1;
  // The seconds its Retry-After asks to wait: seconds, or a date measured against
  // the server's own Date header; -1 when none was sent, it cannot be read, or the
  // date is not ahead.
  int64_t retryAfter = -1;
  // The server's Date, in seconds since the epoch; -1 when none or unreadable.
  int64_t date = -1;
};

// The head of one response, read line by line as the client receives it: the
// status line, then the header lines the launcher uses (Content-Length,
// Content-Encoding, Content-Range, Location, ETag, Last-Modified, Retry-After,
// Date). Any bytes at all may arrive; what cannot be read counts as not sent.
class ResponseHead {
 public:
  // Takes one line, its line end included; a status line ("HTTP/...") starts a
  // new response. Returns true for the blank line that ends the head.
  bool take(std::string_view line);
  // The head as the callbacks see it; `now` (seconds since the epoch) measures a
  // Retry-After date when the server sent no Date of its own.
  HttpHead head(int64_t now) const;
  long code() const { return code_; }
  // Its Location, as sent; "" when none.
  const std::string& location() const { return location_; }
  bool redirects() const { return !location_.empty(); }

 private:
  long code_ = 0;
  std::string reason_, location_, etag_, lastModified_, retryAfter_, date_;
  bool gzip_ = false;
  int64_t length_ = -1, rangeStart_ = -1, completeLength_ = -1;
};

// Returns what may ask a server to continue the file that `h` answered with
// ("If-Range"): its ETag unless that is weak, else its Last-Modified; "" when
// neither will do, and then a range is asked without a condition.
std::string rangeValidator(const HttpHead& h);

// What a request asks beyond a plain GET.
struct HttpExtras {
  // When above 0, asks only for the bytes from this offset on ("Range"), and only
  // if the file still matches `ifRange` (an ETag or a date; empty: no condition).
  // Such a request does not ask for gzip, so that offsets count the same bytes on
  // both sides.
  int64_t rangeFrom = 0;
  std::string ifRange;
  // When 0 or more, asks only for the bytes from `rangeFrom` to this one
  // (inclusive), also when `rangeFrom` is 0: one stretch of a file.
  int64_t rangeTo = -1;
  // Ends the transfer as stalled when fewer than kStallBytes arrive in this long
  // by the settings' clock (time spent holding to `maxRate` does not count), and
  // limits the making of the connection to it; 0: only the time-out applies.
  std::chrono::milliseconds stall{0};
  // Validators of a copy the caller keeps ("If-None-Match", "If-Modified-Since"):
  // a server whose file is unchanged answers 304 without a body.
  std::string ifNoneMatch, ifModifiedSince;
  // The most bytes a second to receive; 0: no cap.
  int64_t maxRate = 0;
  // Asks every cache on the way to check with the server ("Cache-Control:
  // no-cache") instead of answering from what it keeps.
  bool noCache = false;
  // Ends the transfer as too slow when its body comes at fewer than `minRate`
  // bytes a second over a whole `slowFor` by the settings' clock (time spent
  // holding to `maxRate` does not count); 0: no such rule.
  int64_t minRate = 0;
  std::chrono::milliseconds slowFor{0};
  // Hears the bytes a second of each whole `slowFor` of the body, and of a whole
  // body that took a second or more; may be empty.
  std::function<void(int64_t bytesPerSecond)> onRate;
  // When set, the transfer ends within a second of it becoming true,
  // connecting and waiting included, failing with "stopped" (Code::stopped).
  const std::atomic<bool>* cancel = nullptr;
};

// What a transfer must receive within `HttpExtras::stall` not to count as stalled.
inline constexpr int64_t kStallBytes = 1024;

struct HttpFailure {
  base::Error error;
  // True when the response head had arrived (the failure came while reading the
  // body); false when no response came.
  bool responded = false;
  // True when the server answered at all (a status line came, a redirect that
  // was refused included): the failure is not one of reaching it.
  bool reached = false;
  // True when the transfer ended because it stalled (HttpExtras::stall).
  bool stalled = false;
  // True when it ended because it came too slowly (HttpExtras::minRate).
  bool slow = false;
};

// Called once with the final response head; returning false stops the transfer.
using HeadFn = std::function<bool(const HttpHead&)>;
// Called with each piece of the (decoded) body; returning false stops the transfer.
using BodyFn = std::function<bool(const char* data, size_t n)>;

// Sends a GET for `url` as `s` says (its user agent; its clock for the stall
// rule and the speed cap) and streams the response to the callbacks. A transfer
// that a callback stopped counts as success. `bufferSize` is the largest piece
// handed to `onBody` (0: the client's default). `timeout` covers the whole
// exchange; 0: none (a download is then ended only by a stall).
std::expected<void, HttpFailure> httpGet(const Settings& s, const std::string& url,
                                         std::chrono::milliseconds timeout, const HeadFn& onHead,
                                         const BodyFn& onBody, size_t bufferSize = 0,
                                         const HttpExtras& extras = {});

// Returns the body of a GET for `url` whose answer must be 200, cut without
// error at `max` bytes; any other status is "server said CODE REASON". The
// settings' GET time-out covers the whole exchange, reading the body included;
// `cancel`, when set and true, stops it.
base::Result<std::string> getBody(const Settings& s, const std::string& url, size_t max,
                                  const std::atomic<bool>* cancel = nullptr);

// Returns the standard reason phrase of an HTTP status code ("" when unknown).
std::string_view reasonPhrase(long code);

}  // namespace launcher
