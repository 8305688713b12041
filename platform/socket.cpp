/*
 * Moves bytes over an accepted connection without blocking; the waiting is split off into calls
 * that a raised Wakeup can end. Both waits share one poll over the socket and the wakeup's
 * descriptor. receive and send each return at once, with an error (EAGAIN) when the socket is not
 * ready, so a caller waits first and then transfers. Either may move fewer bytes than asked.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace platform {

namespace {

Socket::Wait waitFor(int fd, short events, int ms, const Wakeup& stop) {
  pollfd fds[2] = {{fd, events, 0}, {stop.fd().get(), POLLIN, 0}};
  int n;
  // poll takes a negative limit as "for ever", so a negative `ms` becomes 0: one look, no wait.
  while ((n = ::poll(fds, 2, ms < 0 ? 0 : ms)) < 0 && errno == EINTR) {
  }
  if (fds[1].revents & POLLIN) return Socket::Wait::stopped;
  // A failure of poll itself, or of the socket, is left to the read or write
  // that follows, which says what it is.
  return n == 0 ? Socket::Wait::timedOut : Socket::Wait::ready;
}

std::pair<std::string, int> addressOf(const sockaddr_storage& a) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(a);
    if (::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text)) return {text, ntohs(in.sin_port)};
  } else if (a.ss_family == AF_INET6) {
    const auto& in = reinterpret_cast<const sockaddr_in6&>(a);
    if (::inet_ntop(AF_INET6, &in.sin6_addr, text, sizeof text)) return {text, ntohs(in.sin6_port)};
  }
  return {"", 0};
}

}  // namespace

Socket::~Socket() {
  // The shutdown ends the connection even while another descriptor refers to it, which a close
  // alone would not. `fd_` is destroyed after this body, so its descriptor is still open here.
  if (fd_.valid()) ::shutdown(fd_.get(), SHUT_RDWR);
}

Socket::Wait Socket::waitReadable(int ms, const Wakeup& stop) const {
  return waitFor(fd_.get(), POLLIN, ms, stop);
}

Socket::Wait Socket::waitWritable(int ms, const Wakeup& stop) const {
  return waitFor(fd_.get(), POLLOUT, ms, stop);
}

base::Result<size_t> Socket::receive(char* buf, size_t n) const {
  ssize_t got;
  while ((got = ::recv(fd_.get(), buf, n, MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  if (got < 0) return std::unexpected(base::SysError("recv", "", errno));
  return static_cast<size_t>(got);
}

base::Result<size_t> Socket::send(const char* data, size_t n) const {
  ssize_t sent;
  while ((sent = ::send(fd_.get(), data, n, MSG_DONTWAIT | MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  if (sent < 0) return std::unexpected(base::SysError("send", "", errno));
  return static_cast<size_t>(sent);
}

std::pair<std::string, int> Socket::peer() const {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return {"", 0};
  return addressOf(a);
}

base::Status setBacklog(int fd, int backlog) {
  // On a socket that already listens, listen only changes the length of the queue.
  if (::listen(fd, backlog) != 0) return std::unexpected(base::SysError("listen", "", errno));
  return {};
}

std::pair<std::string, int> Socket::local() const {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return {"", 0};
  return addressOf(a);
}

}  // namespace platform
