#pragma once
// A TCP relay on 127.0.0.1 that counts the connections clients make to it: in
// front of one server (every connection is passed on to its port), as a proxy
// that opens the tunnels clients ask for with CONNECT (what an https request
// through a proxy does), or, with no server behind it, answering every request
// itself with one body and keeping the connection (a server whose every line the
// thread sanitizer sees). Stopping it closes every connection it holds, so a
// server behind it is not kept waiting for an idle client.

#include <atomic>
#include <mutex>
#include <optional>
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
  // Answers every request on a connection with 200 and `body`.
  struct Answer {
    std::string body;
  };
  explicit Relay(Answer a);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  int port() const { return port_; }
  // "SCHEME://127.0.0.1:PORT" + path, through the relay.
  std::string url(const std::string& scheme, const std::string& path) const;
  // Connections accepted so far.
  int connections() const { return connections_.load(); }

 private:
  Relay(int port, std::optional<std::string> answer);
  void serve();
  void relay(int client);
  void answer(int client);

  const int target_;  // 0: tunnels, or answers when `answer_` is set
  const std::optional<std::string> answer_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::mutex mu_;
  std::vector<std::thread> pipes_;
  std::thread thread_;
};

}  // namespace testing_support
