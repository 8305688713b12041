#pragma once
// A connection that a server accepted: waits that end at a time limit or when
// another thread raises a flag, reads and writes that never raise SIGPIPE, and
// the addresses of both ends.

#include <string>
#include <utility>

#include "base/error.h"
#include "platform/file.h"
#include "platform/wakeup.h"

namespace platform {

class Socket {
 public:
  // Takes the accepted stream socket `fd`; shuts it down and closes it when
  // destroyed.
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket();
  Socket(Socket&&) = default;

  int get() const { return fd_.get(); }

  enum class Wait { ready, timedOut, stopped };
  // Waits until the socket can be read (or the peer has hung up or failed), at
  // most `ms` milliseconds, or until `stop` is raised, which wins over the rest.
  Wait waitReadable(int ms, const Wakeup& stop) const;
  // The same until the socket can take more bytes.
  Wait waitWritable(int ms, const Wakeup& stop) const;
  // Reads what has arrived, at most `n` bytes, without waiting for more: 0 once
  // the peer has closed its side.
  base::Result<size_t> receive(char* buf, size_t n) const;
  // Sends up to `n` bytes that the socket takes now; how many it took.
  base::Result<size_t> send(const char* data, size_t n) const;
  // The numeric address ("127.0.0.1", "::1") and port of the peer, or of this
  // end; {"", 0} when the system cannot tell.
  std::pair<std::string, int> peer() const;
  std::pair<std::string, int> local() const;

 private:
  Fd fd_;
};

// Lets the listening socket `fd` queue up to `backlog` connections that are not
// yet accepted (the system caps it): a burst of clients larger than the queue
// would otherwise wait a second or more for the system to try each again.
base::Status setBacklog(int fd, int backlog);

}  // namespace platform
