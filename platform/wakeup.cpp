#include "platform/wakeup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

base::Result<Wakeup> Wakeup::make() {
  Wakeup w;
  w.fd_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!w.fd_.valid()) return std::unexpected(base::SysError("eventfd", "", errno));
  return w;
}

void Wakeup::raise() const {
  const uint64_t one = 1;
  // The counter only grows, so the descriptor stays readable: a failed write
  // (the counter full) leaves it so all the same.
  while (::write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool waitReadable(int fd, const Wakeup& wake) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake.fd().get(), POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
  }
  return (fds[1].revents & POLLIN) != 0;
}

}  // namespace platform
