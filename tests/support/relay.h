#pragma once
// A TCP relay on 127.0.0.1 that counts the connections clients make to it: in
// front of one server (every connection is passed on to its port), or as a proxy
// that opens the tunnels clients ask for with CONNECT (what an https request
// through a proxy does). Stopping it closes every connection it holds, so a
// server behind it is not kept waiting for an idle client.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class Relay {
 public:
  // Passes every connection on to 127.0.0.1:`port`.
  explicit Relay(int port);
  // A proxy of tunnels: each connection starts with "CONNECT host:port".
  Relay();
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  int port() const { return port_; }
  // "SCHEME://127.0.0.1:PORT" + path, through the relay.
  std::string url(const std::string& scheme, const std::string& path) const;
  // Connections accepted so far.
  int connections() const { return connections_.load(); }

 private:
  void serve();
  void relay(int client);

  const int target_;  // 0: tunnels
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::mutex mu_;
  std::vector<std::thread> pipes_;
  std::thread thread_;
};

}  // namespace testing_support
