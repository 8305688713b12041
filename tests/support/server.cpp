/*
 * Runs an httplib server on a thread of its own and sends GET requests through one handler that
 * looks up the path in a table of routes. The canned answers, from a plain file to a cut, stalled
 * or trickled body, are handlers put into that table. `mu_` guards the routes, the counts and
 * `stopping_`; slow bodies watch `stopping_`, so that the destructor can end them before it joins
 * the server's thread. Two free functions make a certificate and gzip data.
 */
#include "tests/support/server.h"

#include <zlib.h>

#include <stdexcept>

namespace testing_support {

TestServer::TestServer(Connections c) : srv_(std::make_unique<httplib::Server>()) { start(c); }

TestServer::TestServer(const std::string& certFile, const std::string& keyFile, Connections c)
    : srv_(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())), tls_(true) {
  // Installed before the server listens, so that the first handshake is counted too.
  countHandshakes();
  start(c);
}

void TestServer::countHandshakes() {
  // Each connection's SSL is counted once, when its first handshake is done (a
  // TLS 1.3 server reports more when it sends session tickets).
  static const int counted = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  SSL_CTX* ctx = static_cast<httplib::SSLServer&>(*srv_).ssl_context();
  SSL_CTX_set_app_data(ctx, this);
  SSL_CTX_set_info_callback(ctx, [](const SSL* ssl, int where, int) {
    if (!(where & SSL_CB_HANDSHAKE_DONE) || SSL_get_ex_data(ssl, counted)) return;
    // Any non-null value marks the connection as counted; the SSL's own address serves.
    SSL_set_ex_data(const_cast<SSL*>(ssl), counted, const_cast<SSL*>(ssl));
    auto* self = static_cast<TestServer*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    self->handshakes_++;
    if (SSL_session_reused(ssl)) self->resumed_++;
  });
}

void TestServer::start(Connections c) {
  if (c == Connections::closeEach) {
    srv_->set_keep_alive_max_count(1);
  } else {
    // A client that keeps a connection idle holds a worker until this runs
    // out, and stopping waits for it.
    srv_->set_keep_alive_max_count(1000);
    srv_->set_keep_alive_timeout(1);
  }
  auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
    Handler h;
    {
      // The handler is copied out and called after the lock is released: a slow one would hold up
      // other requests, and one calling hits() would deadlock on `mu_`.
      std::lock_guard lock(mu_);
      hits_[req.path]++;
      targets_.push_back(req.path);
      if (auto it = routes_.find(req.path); it != routes_.end()) h = it->second;
    }
    if (h) {
      h(req, res);
    } else {
      res.status = 404;
    }
  };
  srv_->Get(".*", dispatch);
  port_ = srv_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server could not bind");
  thread_ = std::thread([this] { srv_->listen_after_bind(); });
  // stop() only ends a server that is already listening: without this wait, a
  // server stopped early would keep its thread in accept() and the destructor
  // would wait for it for ever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!srv_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("test server did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TestServer::~TestServer() {
  {
    // Set under `mu_` so that a stalled answer cannot miss the notification between testing
    // `stopping_` and going to sleep. It comes before stop(), or the join would wait for that
    // answer's 60 seconds to run out.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stopCv_.notify_all();
  srv_->stop();
  thread_.join();
}

std::string TestServer::url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

void TestServer::route(const std::string& path, Handler h) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(h);
}

void TestServer::file(const std::string& path, std::string body) {
  route(path, [body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
}

void TestServer::status(const std::string& path, int code) {
  route(path, [code](const httplib::Request&, httplib::Response& res) { res.status = code; });
}

void TestServer::cut(const std::string& path, std::string sent, size_t announced) {
  route(path, [sent, announced](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(announced, "application/octet-stream",
                             [sent](size_t offset, size_t, httplib::DataSink& sink) {
                               // httplib passes the count of bytes sent so far as `offset`. With 3
                               // bytes of an announced 10, the call at offset 0 sends 3 and the
                               // one at offset 3 ends the answer 7 short. `announced` must exceed
                               // the size of `sent`, or the answer is complete and nothing is cut.
                               if (offset < sent.size()) {
                                 sink.write(sent.data() + offset, sent.size() - offset);
                                 return true;
                               }
                               return false;  // drops the connection
                             });
  });
}

void TestServer::stall(const std::string& path, std::string first) {
  route(path, [this, first](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/octet-stream", [this, first](size_t offset, httplib::DataSink& sink) {
          if (offset == 0 && !first.empty()) {
            sink.write(first.data(), first.size());
            return true;
          }
          std::unique_lock lock(mu_);
          // Waiting releases `mu_`, so other requests are still dispatched meanwhile.
          stopCv_.wait_for(lock, std::chrono::seconds(60), [this] { return stopping_; });
          return false;
        });
  });
}

void TestServer::trickle(const std::string& path, std::string body, size_t first, size_t each,
                         std::function<void()> between, size_t pieces) {
  route(path, [this, body, first, each, between, pieces](const httplib::Request&,
                                                         httplib::Response& res) {
    // A pointer, as the lambda below cannot change its own captures; made per request, so each
    // download gets its full number of pieces.
    auto sent = std::make_shared<size_t>(0);
    res.set_content_provider(body.size(), "application/octet-stream",
                             [this, body, first, each, between, pieces, sent](
                                 size_t offset, size_t, httplib::DataSink& sink) {
                               {
                                 std::lock_guard lock(mu_);
                                 if (stopping_) return false;
                               }
                               // With a body of 10, `first` 4 and `each` 3, the offsets are 0, 4
                               // and 7, and `between` runs before the last two; with `pieces` 1
                               // the call at offset 7 cuts the answer. When `first` is 0, even the
                               // opening bytes count as a piece.
                               const bool head = offset == 0 && first > 0;
                               if (!head) {
                                 if (*sent == pieces) return false;
                                 ++*sent;
                                 // A moment for the client to take what came before the clock
                                 // moves.
                                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                 between();
                               }
                               const size_t n = std::min(head ? first : each, body.size() - offset);
                               return sink.write(body.data() + offset, n);
                             });
  });
}

int TestServer::hits(const std::string& path) {
  std::lock_guard lock(mu_);
  // A path not yet requested gets an entry of 0.
  return hits_[path];
}

std::vector<std::string> TestServer::targets() {
  std::lock_guard lock(mu_);
  return targets_;
}

// Needs the openssl program and an existing `dir` without a single quote in its name. The address
// is also given as subjectAltName, where clients look for an IP address; -nodes leaves the key
// without a passphrase.
void makeSelfSignedCert(const std::string& dir) {
  std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
      dir + "/key.pem' -out '" + dir + "/cert.pem' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl req failed");
}

std::string gzip(const std::string& data) {
  z_stream zs{};
  // 15 asks for the largest window, and the added 16 for a gzip header and trailer instead of
  // zlib's.
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // One call is enough, because `out` has at least deflateBound's worst-case size; total_out then
  // gives the real length.
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace testing_support
