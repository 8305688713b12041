#pragma once
// A loopback server of one build at /build for the resume tests. It speaks
// HTTP/1.1 by hand so that every answer is exactly what a test asks for: ranges
// (the rest from an offset, or one stretch) honoured or ignored, an ETag (strong or weak) that
// changes with the content, a Last-Modified, a connection that drops once, a slow pace, scripted
// busy answers, a spell of refused connections, and a count of the body bytes it sent.

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class RangeServer {
 public:
  RangeServer();
  ~RangeServer();
  RangeServer(const RangeServer&) = delete;
  RangeServer& operator=(const RangeServer&) = delete;

  // "http://127.0.0.1:PORT/build".
  std::string url() const;
  // Serves `body` from now on, under a new ETag.
  void setBody(std::string body);
  // Answers every request with the whole file (200), as a server without ranges.
  void ignoreRanges();
  // The next answer ends, connection closed, after `bytes` bytes of its body.
  void dropOnceAfter(size_t bytes);
  // Sends `chunk` bytes at a time with `pause` between them.
  void pace(size_t chunk, std::chrono::microseconds pause);
  // The next answers, one a request in order, are this status line ("503 Service
  // Unavailable") with these header lines (each ending in CRLF) and no body; an
  // empty status stands for the usual answer.
  void answerNext(std::string status, std::string headers = "");
  // Sends the ETag as a weak one (W/"..."), which never matches an If-Range.
  void weakTag();
  // Sends `date` as Last-Modified and continues a range whose If-Range is it.
  void lastModified(std::string date);
  // Refuses connections (nothing listens on the port) for `d` from now on; 0
  // ends a spell at once.
  void refuseFor(std::chrono::milliseconds d);
  // Whether nothing listens now (a spell of refusals is on).
  bool refusing() const { return closed_.load(); }
  // When each request arrived.
  std::vector<std::chrono::steady_clock::time_point> arrivals();
  // Body bytes sent so far, over all requests.
  size_t bytesSent() const { return sent_.load(); }
  // Each request's Range and If-Range headers, "RANGE|IF-RANGE" ("|" when none).
  std::vector<std::string> requests();

 private:
  void serve();
  void answer(int conn);
  // Listens on `port` (0: any free one) and returns the port.
  int listen(int port);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> closed_{false};
  std::atomic<size_t> sent_{0};
  std::mutex mu_;
  std::string body_, etag_;
  int generation_ = 0;
  bool ranges_ = true;
  size_t dropAfter_ = 0;  // 0: no drop pending
  size_t chunk_ = 64 * 1024;
  std::chrono::microseconds pause_{0};
  std::vector<std::string> requests_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
  std::deque<std::pair<std::string, std::string>> scripted_;
  bool weak_ = false;
  std::string lastModified_;
  std::atomic<std::chrono::steady_clock::time_point> refuseUntil_{};
  std::thread thread_;
};

}  // namespace testing_support
