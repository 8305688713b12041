#pragma once
// What the hand-written loopback servers of the tests share.

#include <sys/socket.h>

#include <cstddef>

namespace testing_support {

// Sends all `n` bytes at `p` on the socket `fd`; false once the peer is gone.
inline bool sendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace testing_support
