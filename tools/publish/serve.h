#pragma once
// The local server: a release's folder served read-only over plain HTTP.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "base/error.h"

namespace publish {

// How long the server waits for a client, and how many it answers at once. No
// client, slow, idle or half-way through a request, holds another out: each
// connection is answered on a thread of its own.
struct ServeLimits {
  // A connection waits this long for the first byte of a request (between two
  // requests, or for the first one), and is closed after it.
  std::chrono::milliseconds idle{5'000};
  // From its first byte, a request's line and headers must have arrived whole
  // within this time, or the connection is closed.
  std::chrono::milliseconds header{10'000};
  // A client that takes no byte of an answer for this long is left.
  std::chrono::milliseconds send{60'000};
  // Connections answered at once; more wait to be accepted.
  size_t connections = 512;
  // Requests answered on one connection before it is closed.
  size_t requests = 100;
};

// Serves DIR/manifest.json, its signature and the files inside DIR that the
// manifest lists, read-only over plain HTTP, until it is stopped; anything else
// is 404, and so is a listed file that holds a PEM private key. Nothing outside
// DIR is ever served, not even through a symbolic link. Ranges are answered as
// PlanRanges (tools/publish/ranges.h) says.
class Server {
 public:
  // Listens on host:port (port 0: any free port) for the folder `dir`; fails
  // when `dir` is no directory or nothing can listen there.
  static base::Result<std::unique_ptr<Server>> Open(const std::string& dir, const std::string& host,
                                                    int port, const ServeLimits& limits = {});
  ~Server();

  // The port it listens on, and the folder it serves (its real path).
  int port() const;
  const std::string& root() const;

  // Answers requests until stop() is called; every connection is closed and
  // every thread joined before it returns.
  base::Status run();
  // Ends run() from any thread: it stops accepting, and cuts every connection.
  void stop();

 private:
  struct State;
  explicit Server(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// Serves `dir` on host:port until the process is stopped, with the default
// limits; prints the base URL on standard output once it listens.
base::Status serve(const std::string& dir, const std::string& host, int port);

}  // namespace publish
