/*
 * Serves one body over HTTP on a loopback port, with byte ranges and faults that a test can switch
 * on. One thread runs serve() and answers one connection at a time. The setters change shared
 * state under the mutex, and answer() copies it under the same mutex before sending, so a change
 * made during a transfer applies from the next request on. Once the thread runs, it alone closes
 * and reopens the listener until the destructor has joined it.
 */
#include "tests/support/range_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>
#include <tuple>

#include "tests/support/sockets.h"

namespace testing_support {

namespace {

// The value of header `name` (any case) in the request head, or "".
std::string header(const std::string& head, const std::string& name) {
  // The search runs on a lower-case copy, so `name` must be lower case; the value is cut from the
  // original, which keeps the case of a tag.
  std::string lower = head;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The line break in front keeps "range" from matching inside "If-Range".
  const auto at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  // The 3 is for the line break and the colon: for "range" this skips 8 characters.
  size_t from = at + 3 + name.size();
  while (from < head.size() && head[from] == ' ') ++from;
  return head.substr(from, head.find("\r\n", from) - from);
}

}  // namespace

RangeServer::RangeServer() {
  port_ = listen(0);
  // The body and its tag must exist before the thread can answer a request.
  setBody("");
  thread_ = std::thread([this] { serve(); });
}

int RangeServer::listen(int port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose, and getsockname() below tells which it was. After a refusal the
  // same port is asked for again, and SO_REUSEADDR lets the bind succeed while old connections
  // linger.
  a.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof a;
  if (listener_ < 0 || ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    throw std::runtime_error("range server could not listen");
  }
  return ntohs(a.sin_port);
}

RangeServer::~RangeServer() {
  stopping_ = true;
  // The thread uses the listener, so it must end before the listener is closed. An idle thread
  // notices the flag within about 50 ms; one waiting for a silent client can take up to 5 s.
  thread_.join();
  ::close(listener_);
}

std::string RangeServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/build";
}

void RangeServer::setBody(std::string body) {
  std::lock_guard lock(mu_);
  body_ = std::move(body);
  // The counter gives even an identical body a new tag. Generation 2 with 10 bytes gives "v2-10",
  // quotes included.
  etag_ = "\"v" + std::to_string(++generation_) + "-" + std::to_string(body_.size()) + "\"";
}

void RangeServer::ignoreRanges() {
  std::lock_guard lock(mu_);
  ranges_ = false;
}

void RangeServer::dropOnceAfter(size_t bytes) {
  std::lock_guard lock(mu_);
  dropAfter_ = bytes;
}

void RangeServer::pace(size_t chunk, std::chrono::microseconds pause) {
  std::lock_guard lock(mu_);
  // `chunk` must be above zero, because the send loop advances by at most this much each turn.
  chunk_ = chunk;
  pause_ = pause;
}

std::vector<std::string> RangeServer::requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

void RangeServer::answerNext(std::string status, std::string headers) {
  std::lock_guard lock(mu_);
  scripted_.emplace_back(std::move(status), std::move(headers));
}

void RangeServer::weakTag() {
  std::lock_guard lock(mu_);
  weak_ = true;
}

void RangeServer::lastModified(std::string date) {
  std::lock_guard lock(mu_);
  lastModified_ = std::move(date);
}

void RangeServer::refuseFor(std::chrono::milliseconds d) {
  refuseUntil_ = std::chrono::steady_clock::now() + d;
  // Return only once nothing listens, so that a client started next is refused
  // rather than queued on a listener that is about to close.
  while (!closed_ && !stopping_ && refuseUntil_.load() > std::chrono::steady_clock::now()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::vector<std::chrono::steady_clock::time_point> RangeServer::arrivals() {
  std::lock_guard lock(mu_);
  return arrivals_;
}

void RangeServer::serve() {
  while (!stopping_) {
    if (refuseUntil_.load() > std::chrono::steady_clock::now()) {
      // Nothing listens: connections are refused until the spell ends.
      ::close(listener_);
      closed_ = true;
      // A spell that is ended early (refuseFor(0ms)) ends within a few ms.
      while (!stopping_ && refuseUntil_.load() > std::chrono::steady_clock::now()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // Listening on the same port again keeps url() valid.
      listen(port_);
      closed_ = false;
      continue;
    }
    pollfd p{listener_, POLLIN, 0};
    // The short timeout makes the loop look at the stop flag and the refusal time even when no
    // client comes.
    if (::poll(&p, 1, 50) <= 0) continue;
    int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    answer(conn);
    ::close(conn);
  }
}

void RangeServer::answer(int conn) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd p{conn, POLLIN, 0};
    // A client that stays silent for 5 s or hangs up before its head is complete gets no answer
    // and is not recorded.
    if (::poll(&p, 1, 5000) <= 0) return;
    ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  const std::string range = header(head, "range"), ifRange = header(head, "if-range");
  std::string body, etag, modified;
  bool ranges;
  size_t dropAfter, chunk;
  std::chrono::microseconds pause;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(range + "|" + ifRange);
    arrivals_.push_back(std::chrono::steady_clock::now());
    std::string status, headers;
    // Each request uses up one scripted entry. An entry with an empty status takes its turn but
    // lets the request be answered as usual.
    if (!scripted_.empty()) {
      std::tie(status, headers) = scripted_.front();
      scripted_.pop_front();
    }
    if (!status.empty()) {
      // `headers` goes in unchanged, so each line in it must end with its own line break.
      const std::string out = "HTTP/1.1 " + status + "\r\n" + headers +
                              "Content-Length: 0\r\nConnection: close\r\n\r\n";
      sendAll(conn, out.data(), out.size());
      return;
    }
    body = body_;
    etag = weak_ ? "W/" + etag_ : etag_;
    modified = lastModified_;
    ranges = ranges_;
    dropAfter = dropAfter_;
    // The drop is used up by this request, so the client's retry gets through.
    dropAfter_ = 0;
    chunk = chunk_;
    pause = pause_;
  }
  std::string status = "200 OK", extra;
  size_t from = 0;
  const size_t whole = body.size();
  // A range counts only when If-Range is absent, equals the strong tag or equals the Last-Modified
  // date. Otherwise, as with a weak tag, the client gets the whole body with status 200.
  if (!head.starts_with("GET /build ")) {
    status = "404 Not Found";
    body.clear();
  } else if (ranges && range.starts_with("bytes=") && range.find('-') != std::string::npos &&
             (ifRange.empty() || (ifRange == etag && !etag.starts_with("W/")) ||
              (!modified.empty() && ifRange == modified))) {
    from = std::stoul(range.substr(6));
    // "bytes=A-B" asks for one stretch, B included; "bytes=A-" for the rest.
    const std::string last = range.substr(range.find('-') + 1);
    // For "bytes=2-5" of 10 bytes the body is cut to 6 and sending starts at 2: 4 bytes, announced
    // as "bytes 2-5/10". An end past the body changes nothing.
    if (!last.empty() && std::stoul(last) + 1 < body.size()) body.resize(std::stoul(last) + 1);
    // Asking from byte 10 of 10 lands here, as does any range of an empty body; the subtraction
    // below therefore cannot wrap.
    if (from >= body.size()) {
      const std::string refused = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                                  std::to_string(body.size()) +
                                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      sendAll(conn, refused.data(), refused.size());
      return;
    }
    status = "206 Partial Content";
    extra = "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) +
            "/" + std::to_string(whole) + "\r\n";
  }
  // The length announced is that of the full stretch even when a drop is due, which is how the
  // client can tell that bytes are missing.
  const std::string out = "HTTP/1.1 " + status +
                          "\r\nContent-Length: " + std::to_string(body.size() - from) +
                          "\r\nETag: " + etag + "\r\nAccept-Ranges: bytes\r\n" +
                          (modified.empty() ? "" : "Last-Modified: " + modified + "\r\n") + extra +
                          "Connection: close\r\n\r\n";
  if (!sendAll(conn, out.data(), out.size())) return;
  size_t limit = body.size() - from;
  // With 100 bytes to send and a drop after 30, 30 go out; 0 means no drop.
  if (dropAfter > 0) limit = std::min(limit, dropAfter);
  for (size_t at = 0; at < limit && !stopping_;) {
    const size_t n = std::min(chunk, limit - at);
    if (!sendAll(conn, body.data() + from + at, n)) return;
    // Only body bytes are counted, not the response head.
    sent_ += n;
    at += n;
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  if (dropAfter > 0) ::shutdown(conn, SHUT_RDWR);
}

}  // namespace testing_support
