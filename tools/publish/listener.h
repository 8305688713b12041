#pragma once
// The connections of the local server: cpp-httplib reads each request and
// writes each answer, and the connection around them is ours, so that each is
// answered on a thread of its own, its waits bounded by ServeLimits and cut
// short when the server stops, and so that the answer alone decides what a
// Range request gets (the library would apply the ranges it read on its own).

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>

#include "base/error.h"
#include "platform/wakeup.h"
#include "tools/publish/serve.h"

namespace publish {

class Listener : public httplib::Server {
 public:
  // Answers a GET or HEAD request with the byte ranges it asks for (as the
  // library reads its Range header; empty when it asks for none).
  using Answer =
      std::function<void(const httplib::Request&, const httplib::Ranges&, httplib::Response&)>;

  // A listener that answers every GET and HEAD with `answer`, under `limits`;
  // fails when the system gives no flag to stop it by.
  static base::Result<std::unique_ptr<Listener>> Make(const ServeLimits& limits, Answer answer);

  // Lets the socket it is bound to queue as many connections as the system
  // allows (the library asks for 5).
  base::Status widenBacklog();

  // Stops accepting and cuts every connection at its next wait; listen_after_bind
  // returns once every connection's thread has ended.
  void halt();

 private:
  Listener(const ServeLimits& limits, platform::Wakeup stop);
  bool process_and_close_socket(socket_t sock) override;

  const ServeLimits limits_;
  const platform::Wakeup stop_;
  std::atomic<bool> halted_{false};
};

}  // namespace publish
