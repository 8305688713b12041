#pragma once
// A loopback HTTP (or HTTPS) server for tests, on 127.0.0.1 and a port the system
// picks. Routes can be added while it runs; every request goes to the route of
// its exact path, else 404.

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace testing_support {

// What a test server does with a connection after its answer.
enum class Connections {
  closeEach,  // closes it ("Connection: close"): stopping never waits for an idle client
  keepAlive,  // keeps it for the next request, as servers on the internet do
};

class TestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Plain HTTP; with a certificate and key file, HTTPS.
  explicit TestServer(Connections c = Connections::closeEach);
  TestServer(const std::string& certFile, const std::string& keyFile,
             Connections c = Connections::closeEach);
  ~TestServer();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path.
  std::string url(const std::string& path) const;

  void route(const std::string& path, Handler h);
  // Serves `body` with status 200 at `path`.
  void file(const std::string& path, std::string body);
  // Serves `code` with an empty body at `path`.
  void status(const std::string& path, int code);
  // Sends the head at `path` with a Content-Length of `announced`, then `sent`
  // bytes, then closes the connection.
  void cut(const std::string& path, std::string sent, size_t announced);
  // Sends the head and `first` bytes at `path`, then nothing until the server stops.
  void stall(const std::string& path, std::string first = "");
  // Sends the head and the first `first` bytes of `body` at `path`, then `each`
  // bytes at a time, calling `between` before each (a test clock moved on: the
  // trickle of a slow line without real waiting), until the body is sent, the
  // client leaves, the server stops or `pieces` have followed the first (then
  // the connection is cut: a client that left does not move the clock on).
  // Ranges are not served.
  void trickle(const std::string& path, std::string body, size_t first, size_t each,
               std::function<void()> between, size_t pieces = SIZE_MAX);

  // How many requests reached `path`.
  int hits(const std::string& path);
  // The request targets seen, in order.
  std::vector<std::string> targets();
  // TLS handshakes completed, and how many of them resumed an earlier session.
  int handshakes() const { return handshakes_.load(); }
  int resumed() const { return resumed_.load(); }

 private:
  void start(Connections c);
  void countHandshakes();
  std::unique_ptr<httplib::Server> srv_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;
  std::mutex mu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  std::map<std::string, Handler> routes_;
  std::map<std::string, int> hits_;
  std::vector<std::string> targets_;
  std::atomic<int> handshakes_{0}, resumed_{0};
};

// Writes a self-signed certificate for 127.0.0.1 and its key into `dir` as
// cert.pem and key.pem.
void makeSelfSignedCert(const std::string& dir);

// Returns `data` gzip-compressed.
std::string gzip(const std::string& data);

}  // namespace testing_support
