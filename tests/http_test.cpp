// The HTTP client wrapper against loopback servers.

#include "launcher/net/http.h"

#include <gtest/gtest.h>

#include <thread>

#include "netwire/build/buildid.h"
#include "netwire/update/address.h"
#include "tests/support/range_server.h"
#include "tests/support/relay.h"
#include "tests/support/server.h"
#include "tests/support/settings.h"
#include "tests/support/support.h"

namespace launcher {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

struct Got {
  bool ok = false;
  HttpHead head;
  std::string body;
  std::string err;
  bool responded = false;
  int heads = 0;
};

Got fetch(const std::string& url, std::chrono::milliseconds timeout = 10s) {
  Got g;
  auto r = httpGet(
      testSettings(), url, timeout,
      [&](const HttpHead& h) {
        g.head = h;
        g.heads++;
        return true;
      },
      [&](const char* d, size_t n) {
        g.body.append(d, n);
        return true;
      });
  g.ok = r.has_value();
  if (!r) {
    g.err = r.error().error.text();
    g.responded = r.error().responded;
  }
  return g;
}

TEST(Http, StatusLinesLengthsAndBodies) {
  TestServer srv;
  srv.file("/ok", "hello");
  srv.status("/missing", 404);
  srv.status("/boom", 500);
  srv.status("/teapot", 418);
  srv.route("/custom", [](const httplib::Request&, httplib::Response& res) {
    res.status = 299;
    res.set_content("x", "text/plain");
  });
  auto ok = fetch(srv.url("/ok"));
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.heads, 1);
  EXPECT_EQ(ok.head.code, 200);
  EXPECT_EQ(ok.head.status, "200 OK");
  EXPECT_EQ(ok.head.contentLength, 5);
  EXPECT_EQ(ok.body, "hello");
  EXPECT_EQ(fetch(srv.url("/missing")).head.status, "404 Not Found");
  EXPECT_EQ(fetch(srv.url("/boom")).head.status, "500 Internal Server Error");
  EXPECT_EQ(fetch(srv.url("/teapot")).head.status, "418 I'm a teapot");
  EXPECT_EQ(fetch(srv.url("/custom")).head.code, 299);
}

TEST(Http, RedirectsUpToTenOnlyToWebSchemes) {
  TestServer srv;
  for (int i = 1; i <= 11; ++i) {
    srv.route("/r" + std::to_string(i), [i, &srv](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(srv.url("/r" + std::to_string(i - 1)));
    });
  }
  srv.file("/r0", "end");
  srv.route("/ftp", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("ftp://127.0.0.1/x");
  });
  srv.route("/file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd");
  });
  srv.route("/noloc", [](const httplib::Request&, httplib::Response& res) { res.status = 302; });

  auto ten = fetch(srv.url("/r10"));
  EXPECT_TRUE(ten.ok) << ten.err;
  EXPECT_EQ(ten.heads, 1);
  EXPECT_EQ(ten.body, "end");
  auto eleven = fetch(srv.url("/r11"));
  EXPECT_FALSE(eleven.ok);
  EXPECT_FALSE(eleven.responded);
  EXPECT_EQ(eleven.heads, 0);
  for (auto p : {"/ftp", "/file"}) {
    auto other = fetch(srv.url(p));
    EXPECT_FALSE(other.ok) << p;
    EXPECT_EQ(other.heads, 0);
  }
  EXPECT_EQ(srv.hits("/etc/passwd"), 0);
  auto noloc = fetch(srv.url("/noloc"));  // a redirect without a target is the answer
  EXPECT_TRUE(noloc.ok);
  EXPECT_EQ(noloc.head.status, "302 Found");
  EXPECT_FALSE(fetch("ftp://127.0.0.1:1/x").ok);
}

TEST(Http, ARefusedRedirectSpoilsNoLaterTransfer) {
  // The refusal is that request's failure alone: the next requests, to the same
  // server and to another, are made and answered, with every option a download
  // sets (a handle that went back to the pool after it refused them).
  TestServer srv, other;
  srv.file("/ok", "fine");
  other.file("/ok", "also fine");
  auto download = [](const std::string& url) {
    std::string body;
    HttpExtras extras;
    extras.stall = 60s;
    auto r = httpGet(
        testSettings(), url, 10s, [](const HttpHead&) { return true; },
        [&](const char* d, size_t n) {
          body.append(d, n);
          return true;
        },
        256 << 10, extras);
    return r ? body : "failed: " + r.error().error.text();
  };
  for (const char* to : {"ftp://127.0.0.1/x", "file:///etc/passwd", "gopher://127.0.0.1/x"}) {
    srv.route("/away",
              [to](const httplib::Request&, httplib::Response& res) { res.set_redirect(to); });
    SCOPED_TRACE(to);
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(download(srv.url("/away")).starts_with("failed: "));
      EXPECT_EQ(download(srv.url("/ok")), "fine");
      EXPECT_EQ(download(other.url("/ok")), "also fine");
    }
  }
}

TEST(Http, OnlyTheFiveRedirectStatusesAreFollowed) {
  TestServer srv;
  srv.file("/end", "end");
  for (int code : {300, 301, 302, 303, 304, 305, 306, 307, 308}) {
    srv.route("/" + std::to_string(code),
              [code, &srv](const httplib::Request&, httplib::Response& res) {
                res.status = code;
                res.set_header("Location", srv.url("/end"));
              });
  }
  for (int code : {301, 302, 303, 307, 308}) {
    auto g = fetch(srv.url("/" + std::to_string(code)));
    EXPECT_TRUE(g.ok) << code << ": " << g.err;
    EXPECT_EQ(g.body, "end") << code;
  }
  const int before = srv.hits("/end");
  for (int code : {300, 304, 305, 306}) {
    auto g = fetch(srv.url("/" + std::to_string(code)));
    EXPECT_TRUE(g.ok) << code << ": " << g.err;
    EXPECT_EQ(g.heads, 1) << code;
    EXPECT_EQ(g.head.code, code);
    EXPECT_EQ(g.body, "") << code;
  }
  EXPECT_EQ(srv.hits("/end"), before);
  // Answered like any other status that is not 200.
  auto r = getBody(testSettings(), srv.url("/300"), 100);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("server said 300 ")) << r.error().text();
}

TEST(Http, ErrorsShowNoPasswordAndKeepCapitalWords) {
  auto refused = fetch("http://user:secret@127.0.0.1:1/x");
  EXPECT_EQ(refused.err.find("secret"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find("user"), std::string::npos) << refused.err;
  EXPECT_TRUE(refused.err.starts_with("get http://127.0.0.1:1/x: ")) << refused.err;
  auto bad = fetch("http://a b/");
  EXPECT_TRUE(bad.err.starts_with("get http://a b/: URL ")) << bad.err;
  const std::pair<std::string, std::string> urls[] = {
      {"https://u:p@h.example/a@b", "https://h.example/a@b"},
      {"http://u@h:8080", "http://h:8080"},
      {"http://h/x?u=a@b", "http://h/x?u=a@b"},
      {"no scheme", "no scheme"},
  };
  for (const auto& [in, want] : urls) EXPECT_EQ(netwire::AddressKey(in), want);
}

TEST(Http, GzipBodiesAreDecoded) {
  TestServer srv;
  const std::string plain(100000, 'z');
  srv.route("/gz", [&](const httplib::Request& req, httplib::Response& res) {
    EXPECT_EQ(req.get_header_value("Accept-Encoding"), "gzip");
    res.set_header("Content-Encoding", "gzip");
    res.set_content(gzip(plain), "application/octet-stream");
  });
  auto g = fetch(srv.url("/gz"));
  EXPECT_TRUE(g.ok) << g.err;
  EXPECT_EQ(g.head.contentLength, -1);
  EXPECT_EQ(g.body, plain);
}

TEST(Http, FailuresBeforeAndAfterTheHead) {
  TestServer srv;
  srv.cut("/cut", std::string(500, 'a'), 1000);
  srv.stall("/stall", "first");
  auto refused = fetch("http://127.0.0.1:1/x");
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(refused.responded);
  EXPECT_TRUE(refused.err.starts_with("get http://127.0.0.1:1/x: ")) << refused.err;

  auto cut = fetch(srv.url("/cut"));
  EXPECT_FALSE(cut.ok);
  EXPECT_TRUE(cut.responded);
  EXPECT_EQ(cut.head.contentLength, 1000);

  auto start = std::chrono::steady_clock::now();
  auto stalled = fetch(srv.url("/stall"), 400ms);
  EXPECT_FALSE(stalled.ok);
  EXPECT_TRUE(stalled.responded);  // the time-out also covers the body
  EXPECT_EQ(stalled.body, "first");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(Http, UntrustedCertificateIsRefused) {
  TempDir dir;
  makeSelfSignedCert(dir.path());
  TestServer tls(dir / "cert.pem", dir / "key.pem");
  tls.file("/m", "secret");
  auto g = fetch(tls.url("/m"));
  EXPECT_FALSE(g.ok);
  EXPECT_FALSE(g.responded);
  EXPECT_NE(g.err.find("certificate"), std::string::npos) << g.err;
  EXPECT_EQ(tls.hits("/m"), 0);
}

TEST(Http, WhatStartsOnHttpsNeverGoesOnInTheClear) {
  TempDir dir;
  makeSelfSignedCert(dir.path());
  TestServer tls(dir / "cert.pem", dir / "key.pem"), plain;
  plain.file("/x", "in the clear");
  tls.file("/ok", "secure");
  tls.route("/down", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain.url("/x"));
  });
  tls.route("/up", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(tls.url("/ok"));
  });
  ScopedEnv roots("SSL_CERT_FILE", dir / "cert.pem");
  const std::string base = "https://127.0.0.1:" + std::to_string(tls.port());
  auto down = fetch(base + "/down");
  EXPECT_FALSE(down.ok);
  EXPECT_EQ(down.err, "get " + base + "/down: refused a redirect from https to " + plain.url("/x"));
  EXPECT_EQ(plain.hits("/x"), 0);
  auto up = fetch(base + "/up");
  EXPECT_TRUE(up.ok) << up.err;
  EXPECT_EQ(up.body, "secure");
}

TEST(Http, ProxyFromTheEnvironment) {
  TestServer proxy;
  proxy.route("http://198.51.100.7/manifest.json",
              [](const httplib::Request&, httplib::Response& res) {
                res.set_content("via proxy", "text/plain");
              });
  ScopedEnv p("http_proxy", proxy.url("")), np("no_proxy", std::nullopt),
      NP("NO_PROXY", std::nullopt);
  auto g = fetch("http://198.51.100.7/manifest.json");
  EXPECT_TRUE(g.ok) << g.err;
  EXPECT_EQ(g.body, "via proxy");
}

TEST(Http, RequestsNameTheLauncherItsBuildAndItsKeys) {
  TestServer srv;
  std::string agent;
  srv.route("/x", [&](const httplib::Request& req, httplib::Response& res) {
    agent = req.get_header_value("User-Agent");
    res.set_content("x", "text/plain");
  });
  // This test program is the running launcher here: its build id, and the keys
  // of its settings.
  const std::string two = std::string(64, 'a') + "," + std::string(64, 'b');
  ASSERT_TRUE(httpGet(
      testSettings(two), srv.url("/x"), 10s, [](const HttpHead&) { return true; },
      [](const char*, size_t) { return true; }));
  EXPECT_EQ(agent, "ambrevast-launcher/" AMBREVAST_TEST_VERSION " (build " +
                       netwire::SelfBuildID() + "; keys 2)");
}

TEST(Http, AFailedProxyIsNamedAsTheProxy) {
  RangeServer denying;  // answers the CONNECT of a tunnel with 403
  denying.answerNext("403 Forbidden");
  const std::string denier =
      "http://127.0.0.1:" + denying.url().substr(17, denying.url().find("/build") - 17);
  struct Case {
    std::string proxy, url, want;
  };
  const std::vector<Case> cases = {
      {"http://nonexistent.invalid:3128", "http://198.51.100.7/m",
       "get http://198.51.100.7/m: the proxy http://nonexistent.invalid:3128 could not be found: "},
      {"http://user:secret@127.0.0.1:1", "http://198.51.100.7/m",
       "get http://198.51.100.7/m: the proxy http://127.0.0.1:1 refused the connection: "},
      {denier, "https://198.51.100.7/m",
       "get https://198.51.100.7/m: the proxy " + denier + " denied the connection (403): "},
  };
  ScopedEnv np("no_proxy", std::nullopt), NP("NO_PROXY", std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    ScopedEnv p("http_proxy", c.proxy), sp("https_proxy", c.proxy);
    auto g = fetch(c.url);
    EXPECT_FALSE(g.ok);
    EXPECT_TRUE(g.err.starts_with(c.want)) << g.err;
    EXPECT_EQ(g.err.find("secret"), std::string::npos) << g.err;
  }
  // A host that no_proxy exempts is reached directly: its failure is its own.
  ScopedEnv p("http_proxy", "http://127.0.0.1:1"),
      exemptAll("no_proxy", "localhost,.example,127.0.0.1");
  auto direct = fetch("http://127.0.0.1:2/m");
  EXPECT_EQ(direct.err.find("proxy"), std::string::npos) << direct.err;
}

TEST(Http, AStopFromACallbackIsNoFailureButOneAskedForIs) {
  TestServer srv;
  srv.file("/big", std::string(1 << 20, 'b'));
  size_t seen = 0;
  auto r = httpGet(
      testSettings(), srv.url("/big"), 10s, [](const HttpHead&) { return true; },
      [&](const char*, size_t n) {
        seen += n;
        return false;
      });
  EXPECT_TRUE(r.has_value());
  EXPECT_GT(seen, 0u);
  EXPECT_LT(seen, 1u << 20);
  // A stop asked for through the flag fails the transfer, and its code says so.
  std::atomic<bool> stop{false};
  HttpExtras extras;
  extras.cancel = &stop;
  auto stopped = httpGet(
      testSettings(), srv.url("/big"), 10s, [](const HttpHead&) { return true; },
      [&](const char*, size_t) {
        stop = true;
        return true;
      },
      0, extras);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().error.is(base::Error::Code::stopped));
  EXPECT_TRUE(stopped.error().error.text().ends_with(": stopped")) << stopped.error().error.text();
}

// Requests to one server reuse one connection: each request on a connection of
// its own costs a round trip more (with TLS, a handshake more; through a proxy, a
// tunnel more).
TEST(Connections, RequestsToOneServerShareAConnection) {
  TestServer srv(Connections::keepAlive), other(Connections::keepAlive), closing;
  for (auto* s : {&srv, &other, &closing}) s->file("/x", "x");
  srv.cut("/cut", std::string(500, 'a'), 1000);
  Relay toSrv(srv.port()), toOther(other.port()), toClosing(closing.port());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(fetch(toSrv.url("http", "/x")).body, "x");
    EXPECT_EQ(fetch(toOther.url("http", "/x")).body, "x");
  }
  EXPECT_EQ(toSrv.connections(), 1);
  EXPECT_EQ(toOther.connections(), 1);
  // A connection that broke off with its answer is not used again, and one the
  // server closes after each answer is no failure.
  EXPECT_FALSE(fetch(toSrv.url("http", "/cut")).ok);
  EXPECT_EQ(fetch(toSrv.url("http", "/x")).body, "x");
  EXPECT_EQ(toSrv.connections(), 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch(toClosing.url("http", "/x")).body, "x");
  EXPECT_EQ(toClosing.connections(), 3);
}

TEST(Connections, TlsSessionsAreResumed) {
  TempDir dir;
  makeSelfSignedCert(dir.path());
  ScopedEnv roots("SSL_CERT_FILE", dir / "cert.pem");
  TestServer keeps(dir / "cert.pem", dir / "key.pem", Connections::keepAlive);
  TestServer closes(dir / "cert.pem", dir / "key.pem");
  for (auto* s : {&keeps, &closes}) s->file("/x", "x");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(fetch(keeps.url("/x")).body, "x");
    EXPECT_EQ(fetch(closes.url("/x")).body, "x");
  }
  EXPECT_EQ(keeps.handshakes(), 1);
  // A server that closes each connection is met again with the session it gave.
  EXPECT_EQ(closes.handshakes(), 3);
  EXPECT_EQ(closes.resumed(), 2);
}

TEST(Connections, ThroughProxies) {
  TempDir dir;
  makeSelfSignedCert(dir.path());
  ScopedEnv roots("SSL_CERT_FILE", dir / "cert.pem"), np("no_proxy", std::nullopt),
      NP("NO_PROXY", std::nullopt);
  // Plain http: the requests go to the proxy, over one connection to it.
  TestServer proxy(Connections::keepAlive);
  proxy.route("http://198.51.100.7/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("via proxy", "text/plain");
  });
  Relay toProxy(proxy.port());
  {
    ScopedEnv p("http_proxy", toProxy.url("http", ""));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch("http://198.51.100.7/x").body, "via proxy");
  }
  EXPECT_EQ(toProxy.connections(), 1);
  // https: one tunnel through the proxy, one handshake through the tunnel.
  TestServer tls(dir / "cert.pem", dir / "key.pem", Connections::keepAlive);
  tls.file("/x", "secure");
  Relay tunnels;
  ScopedEnv sp("https_proxy", tunnels.url("http", ""));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch(tls.url("/x")).body, "secure");
  EXPECT_EQ(tunnels.connections(), 1);
  EXPECT_EQ(tls.handshakes(), 1);
}

TEST(Connections, TransfersAtOnceEachTakeTheirOwn) {
  // A check, an install and the self-update may run at once: a connection
  // serves one transfer at a time, and every transfer gets its whole answer.
  const std::string body = randomBytes(256 << 10, 6);
  Relay relay(Relay::Answer{body});
  constexpr int kThreads = 3, kEach = 10;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) good += fetch(relay.url("http", "/x")).body == body;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads * kEach);
  EXPECT_GE(relay.connections(), 1);
  EXPECT_LE(relay.connections(), kThreads);
}

}  // namespace
}  // namespace launcher
