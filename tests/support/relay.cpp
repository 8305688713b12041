/*
 * Accepts loopback connections on one thread and hands each to a thread of its own, which either
 * copies bytes to and from a server or answers requests itself. Whether `answer_` is set picks
 * between the two, and a zero `target_` makes the copying thread read a CONNECT head first to
 * learn the port. Waits for input time out after 50 ms to test `stopping_`, which is how the
 * destructor gets the threads to end.
 */
#include "tests/support/relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/sockets.h"

namespace testing_support {

namespace {

// A connection to 127.0.0.1:`port`; -1 when none can be made.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

Relay::Relay(Answer a) : Relay(0, std::move(a.body)) {}

Relay::Relay(int port, std::optional<std::string> answer)
    : target_(port), answer_(std::move(answer)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // sin_port is still zero, so the system picks a free port; getsockname then writes it back into
  // `a`.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    throw std::runtime_error("relay could not listen");
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { serve(); });
}

Relay::Relay(int port) : Relay(port, std::nullopt) {}

Relay::Relay() : Relay(0, std::nullopt) {}

Relay::~Relay() {
  stopping_ = true;
  // The accepting thread is joined first, so no connection thread can be added to `pipes_` while
  // the loop below joins them.
  thread_.join();
  std::lock_guard lock(mu_);
  for (auto& t : pipes_) t.join();
  ::close(listener_);
}

std::string Relay::url(const std::string& scheme, const std::string& path) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
}

void Relay::serve() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    connections_++;
    std::lock_guard lock(mu_);
    // The test is whether `answer_` holds a string, so an empty body still counts as an answer.
    pipes_.emplace_back([this, conn] { answer_ ? answer(conn) : relay(conn); });
  }
}

void Relay::relay(int client) {
  char buf[65536];
  std::string early;  // bytes after a CONNECT's head, for the server
  int server = -1;
  if (target_ != 0) {
    server = connectTo(target_);
  } else {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos && !stopping_) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    // "CONNECT 127.0.0.1:PORT HTTP/1.1": only loopback servers are reached.
    const size_t colon = head.find(':'), end = head.find(' ', 8);
    if (head.starts_with("CONNECT 127.0.0.1:") && colon != std::string::npos &&
        end != std::string::npos) {
      server = connectTo(std::stoi(head.substr(colon + 1, end - colon - 1)));
      const std::string answer = server >= 0
                                     ? "HTTP/1.1 200 Connection established\r\n\r\n"
                                     : "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
      sendAll(client, answer.data(), answer.size());
      if (const size_t at = head.find("\r\n\r\n"); at != std::string::npos)
        early = head.substr(at + 4);
    }
  }
  // A client may send its first tunnel bytes right behind the CONNECT head; they are already out
  // of the socket, so the loop below would not see them.
  if (server >= 0 && !early.empty()) sendAll(server, early.data(), early.size());
  while (server >= 0 && !stopping_) {
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(p, 2, 50) <= 0) continue;
    bool open = true;
    for (int i = 0; i < 2 && open; ++i) {
      // revents is also set on a hang-up or an error, for which recv returns 0 or less; the end of
      // either direction ends both.
      if (!p[i].revents) continue;
      const int from = p[i].fd, to = i == 0 ? server : client;
      ssize_t n = ::recv(from, buf, sizeof buf, 0);
      open = n > 0 && sendAll(to, buf, static_cast<size_t>(n));
    }
    if (!open) break;
  }
  if (server >= 0) ::close(server);
  ::close(client);
}

void Relay::answer(int client) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer_->size()) + "\r\n\r\n";
  std::string in;
  char buf[4096];
  while (!stopping_) {
    pollfd p{client, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) break;
    // A head cut short by the end of a read stays in `in` until a later read completes it.
    in.append(buf, static_cast<size_t>(n));
    // Each request head that is complete gets its answer, in order.
    for (size_t end; (end = in.find("\r\n\r\n")) != std::string::npos; in.erase(0, end + 4)) {
      if (!sendAll(client, head.data(), head.size()) ||
          !sendAll(client, answer_->data(), answer_->size())) {
        ::close(client);
        return;
      }
    }
  }
  ::close(client);
}

}  // namespace testing_support
