#include "tools/publish/listener.h"

#include <array>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "platform/mutex.h"
#include "platform/socket.h"

namespace publish {

namespace {

// The most bytes of a request's line and headers (and of a body, which nothing
// here takes): more is no request this server answers.
constexpr size_t kHeadMax = 64 << 10;

int millisecondsOf(std::chrono::nanoseconds d) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, INT32_MAX));
}

// One connection as the library reads and writes it: buffered reads that wait
// no longer than the limits allow, and the ranges of the request under way,
// taken from the library before it could apply them.
class Connection final : public httplib::Stream {
 public:
  Connection(int fd, const ServeLimits& limits, const platform::Wakeup& stop)
      : sock_(fd), limits_(limits), stop_(stop) {}

  // Waits for the first byte of the next request, at most the idle limit; false
  // when none comes or the server stops. Its line and headers must then arrive
  // within the header limit.
  bool awaitRequest() {
    answering_ = false;
    asked_.clear();
    if (at_ == end_ &&
        sock_.waitReadable(millisecondsOf(limits_.idle), stop_) != platform::Socket::Wait::ready) {
      return false;
    }
    headBy_ = clock_.now() + limits_.header;
    headBytes_ = end_ - at_;
    return true;
  }
  // The request's line and headers are in; its ranges are the answer's alone.
  void take(httplib::Ranges& ranges) { asked_ = std::exchange(ranges, {}); }
  void answering() { answering_ = true; }
  const httplib::Ranges& asked() const { return asked_; }

  bool is_readable() const override {
    return at_ < end_ || sock_.waitReadable(headWait(), stop_) == platform::Socket::Wait::ready;
  }
  bool is_writable() const override {
    return sock_.waitWritable(millisecondsOf(limits_.send), stop_) == platform::Socket::Wait::ready;
  }
  ssize_t read(char* ptr, size_t size) override {
    if (at_ == end_) {
      const ssize_t got = fill();
      if (got <= 0) return got;
    }
    const size_t n = std::min(size, end_ - at_);
    std::memcpy(ptr, buf_.data() + at_, n);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    // A request cut short gets no answer: the client is gone, or not worth one.
    if (cut_ || !is_writable()) return -1;
    auto sent = sock_.send(ptr, size);
    return sent ? static_cast<ssize_t>(*sent) : -1;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    std::tie(ip, port) = sock_.peer();
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    std::tie(ip, port) = sock_.local();
  }
  socket_t socket() const override { return sock_.get(); }
  using httplib::Stream::write;

 private:
  // How long a read may wait: until the request's line and headers are due
  // while they are read, the idle limit for anything after them.
  int headWait() const {
    return answering_ ? millisecondsOf(limits_.idle) : millisecondsOf(headBy_ - clock_.now());
  }

  // Reads what has arrived into the buffer: its size, 0 once the peer closed,
  // -1 when the limits are passed or the server stops.
  ssize_t fill() {
    cut_ = (!answering_ && headBytes_ >= kHeadMax) ||
           sock_.waitReadable(headWait(), stop_) != platform::Socket::Wait::ready;
    if (cut_) return -1;
    auto got = sock_.receive(buf_.data(), buf_.size());
    if (!got) return -1;
    at_ = 0;
    end_ = *got;
    headBytes_ += *got;
    return static_cast<ssize_t>(*got);
  }

  platform::Socket sock_;
  const ServeLimits& limits_;
  const platform::Wakeup& stop_;
  const base::Clock& clock_ = base::SystemClock();
  std::array<char, 16 << 10> buf_;
  size_t at_ = 0, end_ = 0;
  bool answering_ = false;
  bool cut_ = false;  // a read passed a limit, or the server stops
  base::Clock::TimePoint headBy_;
  size_t headBytes_ = 0;
  httplib::Ranges asked_;
};

// The connection that this thread answers.
thread_local Connection* tServedConnection = nullptr;

// Runs each connection on a thread of its own, at most `cap` at once: a slow or
// idle client holds only its own thread. Ended threads are joined as new ones
// start, and all of them before shutdown returns. `idle` runs whenever the
// server has waited a while for a connection.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  ConnectionThreads(size_t cap, std::function<void()> idle) : cap_(cap), idle_(std::move(idle)) {}

  void enqueue(std::function<void()> fn) override {
    {
      platform::MutexLock lock(mu_);
      while (running_ >= cap_) changed_.wait(mu_);
      joinEnded();
      const uint64_t id = next_++;
      ++running_;
      try {
        threads_.emplace(id, std::thread([this, id, fn] {
                           fn();
                           ended(id);
                         }));
        return;
      } catch (const std::system_error&) {
        --running_;
      }
    }
    // No thread to be had: answered here, holding the next ones back.
    fn();
  }

  void shutdown() override {
    platform::MutexLock lock(mu_);
    while (running_ > 0) changed_.wait(mu_);
    joinEnded();
  }

  void on_idle() override { idle_(); }

 private:
  void ended(uint64_t id) {
    platform::MutexLock lock(mu_);
    ended_.push_back(id);
    --running_;
    changed_.notifyAll();
  }

  void joinEnded() REQUIRES(mu_) {
    for (const uint64_t id : ended_) {
      auto it = threads_.find(id);
      it->second.join();
      threads_.erase(it);
    }
    ended_.clear();
  }

  const size_t cap_;
  const std::function<void()> idle_;
  platform::Mutex mu_;
  platform::CondVar changed_;
  size_t running_ GUARDED_BY(mu_) = 0;
  uint64_t next_ GUARDED_BY(mu_) = 0;
  std::map<uint64_t, std::thread> threads_ GUARDED_BY(mu_);
  std::vector<uint64_t> ended_ GUARDED_BY(mu_);
};

}  // namespace

Listener::Listener(const ServeLimits& limits, platform::Wakeup stop)
    : limits_(limits), stop_(std::move(stop)) {}

base::Result<std::unique_ptr<Listener>> Listener::Make(const ServeLimits& limits, Answer answer) {
  auto stop = platform::Wakeup::make();
  if (!stop) return std::unexpected(stop.error());
  std::unique_ptr<Listener> l(new Listener(limits, std::move(*stop)));
  const size_t cap = std::max<size_t>(limits.connections, 1);
  // A halt that came before the server listened ends it at its first idle turn.
  Listener* self = l.get();
  l->new_task_queue = [cap, self] {
    return new ConnectionThreads(cap, [self] {
      if (self->halted_) self->stop();
    });
  };
  l->set_idle_interval(std::chrono::milliseconds(100));
  // What the library says of its connections ("Keep-Alive: timeout=5, max=100").
  l->set_keep_alive_timeout(std::chrono::ceil<std::chrono::seconds>(limits.idle).count());
  l->set_keep_alive_max_count(std::max<size_t>(limits.requests, 1));
  l->set_payload_max_length(kHeadMax);
  l->Get(".*", [answer](const httplib::Request& req, httplib::Response& res) {
    static const httplib::Ranges none;
    Connection* c = tServedConnection;
    if (c) c->answering();
    answer(req, c ? c->asked() : none, res);
  });
  // A Range header the library cannot read ("bytes=9-5") gets its 416 before any
  // answer is asked; nginx then names the file's size, so the answer does too.
  l->set_error_handler(httplib::Server::HandlerWithResponse(
      [answer](const httplib::Request& req, httplib::Response& res) {
        static const httplib::Ranges noByte = {{-1, 0}};  // the last 0 bytes
        if (res.status == 416 && !res.has_header("Content-Range")) answer(req, noByte, res);
        return httplib::Server::HandlerResponse::Unhandled;
      }));
  return l;
}

base::Status Listener::widenBacklog() { return platform::setBacklog(svr_sock_, SOMAXCONN); }

void Listener::halt() {
  halted_ = true;
  stop_.raise();
  stop();
}

bool Listener::process_and_close_socket(socket_t sock) {
  Connection c(sock, limits_, stop_);
  tServedConnection = &c;
  const size_t most = std::max<size_t>(limits_.requests, 1);
  for (size_t n = 1; n <= most && c.awaitRequest(); ++n) {
    bool closed = false;
    const bool answered =
        process_request(c, n == most, closed, [&](httplib::Request& req) { c.take(req.ranges); });
    if (!answered || closed) break;
  }
  tServedConnection = nullptr;
  return true;
}

}  // namespace publish
