// Manifest retrieval with its rollback guard, against a loopback update server.

#include "launcher/install/retrieve.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "launcher/install/store.h"
#include "launcher/state/state.h"
#include "tests/support/keys.h"
#include "tests/support/server.h"
#include "tests/support/support.h"

namespace launcher {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

TEST(Get, LimitsAndStatus) {
  TestServer srv;
  srv.file("/a", "0123456789");
  srv.status("/missing", 404);
  srv.route("/gz", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(gzip(std::string(1 << 20, 'x')), "application/octet-stream");
  });
  EXPECT_EQ(get(srv.url("/a"), 100).value(), "0123456789");
  EXPECT_EQ(get(srv.url("/a"), 4).value(), "0123");  // cut without an error
  EXPECT_EQ(get(srv.url("/gz"), 1000).value(), std::string(1000, 'x'));  // decoded bytes count
  auto missing = get(srv.url("/missing"), 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "server said 404 Not Found");
}

class Fetch : public testing::Test {
 protected:
  DataRoot root;
  TestKey key;
  TestServer srv;
  FetchOptions opts{key.pubHex(), 5s};

  std::string manifest(const std::string& generated) {
    return R"({"schema":1,"generated":")" + generated + R"(","latest":"1.0","builds":[{"version":"1.0"}]})";
  }
  void publish(const std::string& body, const std::string& path = "/m/manifest.json") {
    srv.file(path, body);
    srv.file(path + ".sig", key.sign(body));
  }
  netwire::Result<netwire::Manifest> fetch(const std::string& path = "/m/manifest.json") {
    return fetchManifest(srv.url(path), opts);
  }
  std::string error(const std::string& path = "/m/manifest.json") {
    auto m = fetch(path);
    return m ? "accepted" : m.error().text();
  }
};

TEST_F(Fetch, AcceptsASignedManifestAndStoresItsStamp) {
  publish(manifest("2026-01-01"));
  auto m = fetch();
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->Latest, "1.0");
  EXPECT_EQ(loadState().LastManifest, "2026-01-01");
  // The signature is asked for only after the manifest.
  auto t = srv.targets();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], "/m/manifest.json");
  EXPECT_EQ(t[1], "/m/manifest.json.sig");
}

TEST_F(Fetch, TransportFailures) {
  EXPECT_EQ(error("/nothing"), "could not reach the update server: server said 404 Not Found");
  srv.file("/unsigned.json", manifest("x"));
  EXPECT_EQ(error("/unsigned.json"), "could not fetch the update signature: server said 404 Not Found");
  EXPECT_FALSE(exists(statePath()));
  auto down = fetchManifest("http://127.0.0.1:1/manifest.json", opts);
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().text().starts_with("could not reach the update server: get ")) << down.error().text();
  srv.stall("/slow.json", "{");
  opts.timeout = 300ms;
  EXPECT_TRUE(error("/slow.json").starts_with("could not reach the update server: "));
}

TEST_F(Fetch, SizeLimitsMakeTheSignatureFail) {
  const std::string pad(kManifestLimit - manifest("x").size() + 1, ' ');
  publish(manifest("x") + pad);  // one byte over 4 MiB, signed over every byte
  EXPECT_EQ(error(), "the update manifest is not signed by this launcher's key");
  const std::string body = manifest("x");
  srv.file("/big/manifest.json", body);
  srv.file("/big/manifest.json.sig", key.sign(body) + std::string(kSignatureLimit, '\0'));
  EXPECT_EQ(error("/big/manifest.json"), "the update manifest is not signed by this launcher's key");
  srv.file("/fit/manifest.json", body + std::string(kManifestLimit - body.size(), ' '));
  srv.file("/fit/manifest.json.sig", key.sign(body + std::string(kManifestLimit - body.size(), ' ')));
  EXPECT_EQ(error("/fit/manifest.json"), "accepted");
}

TEST_F(Fetch, TheAcceptedManifestIsKeptAndA304StandsForIt) {
  // The server's file carries an ETag and answers 304 to a request that names it.
  std::string body = manifest("2026-01-01"), tag = "\"one\"";
  std::vector<std::string> asked;  // If-None-Match of each manifest request
  std::mutex mu;
  srv.route("/m/manifest.json", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    asked.push_back(req.get_header_value("If-None-Match"));
    res.set_header("ETag", tag);
    if (req.get_header_value("If-None-Match") == tag) {
      res.status = 304;
      return;
    }
    res.set_content(body, "application/json");
  });
  srv.route("/m/manifest.json.sig", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu);
    res.set_content(key.sign(body), "application/octet-stream");
  });
  const std::string url = srv.url("/m/manifest.json");
  ASSERT_TRUE(fetch());
  ASSERT_TRUE(exists(keptManifestPath()));
  // Unchanged: one request, no body, no signature; the kept copy is the answer.
  auto again = fetch();
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->Generated, "2026-01-01");
  EXPECT_EQ(asked, (std::vector<std::string>{"", tag}));
  EXPECT_EQ(srv.hits("/m/manifest.json.sig"), 1);
  // Offline, the kept copy is what the launcher shows.
  EXPECT_EQ(keptManifest(url, key.pubHex()).value().Generated, "2026-01-01");
  // A new manifest replaces it.
  {
    std::lock_guard lock(mu);
    body = manifest("2026-02-01");
    tag = "\"two\"";
  }
  ASSERT_TRUE(fetch());
  EXPECT_EQ(srv.hits("/m/manifest.json.sig"), 2);
  EXPECT_EQ(keptManifest(url, key.pubHex()).value().Generated, "2026-02-01");

  // A kept copy that is not the manifest last accepted by this key is ignored
  // and removed; one of another address is ignored.
  TestKey other;
  struct Case {
    const char* name;
    std::function<std::optional<netwire::Manifest>()> load;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"another address", [&] { return keptManifest(srv.url("/other.json"), key.pubHex()); }, false},
      {"another key", [&] { return keptManifest(url, other.pubHex()); }, true},
      {"another stamp",
       [&] {
         saveState({"2026-03-01", ""});
         return keptManifest(url, key.pubHex());
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(statePath().c_str());
    ASSERT_TRUE(fetch());  // kept afresh (the 304 keeps what is there)
    ASSERT_TRUE(exists(keptManifestPath()));
    EXPECT_FALSE(c.load());
    EXPECT_EQ(exists(keptManifestPath()), !c.removed);
  }
}

TEST_F(Fetch, RollbackGuard) {
  struct Case {
    std::string stored, offered, result, storedAfter;
  };
  const std::vector<Case> cases = {
      {"", "A", "accepted", "A"},
      {"", "", "accepted", ""},
      {"A", "B", "accepted", "B"},
      {"B", "B", "accepted", "B"},
      {"B", "", "accepted", "B"},
      {"B", "A", "the server offered an update older than one already seen (A < B)", "B"},
      {"9", "10", "the server offered an update older than one already seen (10 < 9)", "9"},
      {"2026-01-01", "2026-01-01x", "accepted", "2026-01-01x"},
      {"b", "\xc3\xa9", "accepted", "\xc3\xa9"},  // bytes compare as unsigned
  };
  for (const auto& c : cases) {
    ::unlink(statePath().c_str());
    if (!c.stored.empty()) saveState({c.stored, "played"});
    publish(manifest(c.offered));
    EXPECT_EQ(error(), c.result) << c.stored << " / " << c.offered;
    auto st = loadState();
    EXPECT_EQ(st.LastManifest, c.storedAfter) << c.stored << " / " << c.offered;
    if (!c.stored.empty()) {
      EXPECT_EQ(st.LastPlayed, "played");
    }
  }
  ::unlink(statePath().c_str());
  publish(manifest(""));
  ASSERT_TRUE(fetch());
  EXPECT_FALSE(exists(statePath()));  // an empty stamp writes nothing
}

TEST_F(Fetch, VerificationErrorsPassUnchanged) {
  const std::string body = manifest("x");
  srv.file("/m/manifest.json", body);
  srv.file("/m/manifest.json.sig", key.sign(body + "tampered"));
  EXPECT_EQ(error(), "the update manifest is not signed by this launcher's key");
  publish(R"({"schema":2})");
  EXPECT_EQ(error(), "manifest schema 2, launcher understands 1");
  EXPECT_FALSE(exists(statePath()));
}

TEST(ResolveURL, TextRules) {
  const std::string m = "https://h.example/a/manifest.json";
  struct Case {
    std::string manifest, u, want;
  };
  const std::vector<Case> cases = {
      {m, "b/x.bin", "https://h.example/a/b/x.bin"},
      {m, "/b/x.bin", "https://h.example/a/b/x.bin"},
      {m, "https://other.example/x", "https://other.example/x"},
      {m, "http://other.example/x", "http://other.example/x"},
      {m, "HTTPS://other.example/x", "https://h.example/a/HTTPS://other.example/x"},
      {m, "", "https://h.example/a/"},
      {m, "../x", "https://h.example/a/../x"},
      {m, "//x", "https://h.example/a//x"},
      {"manifest.json", "x.bin", "x.bin"},
      {"https://h.example", "x.bin", "https://x.bin"},
      {"https://h.example/m.json?q=a/b", "x", "https://h.example/m.json?q=a/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveURL(c.manifest, c.u), c.want) << c.manifest << " " << c.u;
}

}  // namespace
}  // namespace launcher
