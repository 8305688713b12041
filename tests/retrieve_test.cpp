// Manifest retrieval with its rollback guard, against a loopback update server.

#include "launcher/check/retrieve.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <set>

#include "base/stamp.h"
#include "launcher/install/install.h"
#include "launcher/state/state.h"
#include "launcher/store/log.h"
#include "launcher/store/store.h"
#include "tests/support/clock.h"
#include "tests/support/keys.h"
#include "tests/support/relay.h"
#include "tests/support/server.h"
#include "tests/support/settings.h"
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
  EXPECT_EQ(getBody(testSettings(), srv.url("/a"), 100).value(), "0123456789");
  EXPECT_EQ(getBody(testSettings(), srv.url("/a"), 4).value(), "0123");  // cut without an error
  EXPECT_EQ(getBody(testSettings(), srv.url("/gz"), 1000).value(),
            std::string(1000, 'x'));  // decoded bytes count
  auto missing = getBody(testSettings(), srv.url("/missing"), 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "server said 404 Not Found");
}

class Fetch : public testing::Test {
 protected:
  DataRoot root;
  TestKey key;
  TestServer srv;
  Settings opts = testSettings(key.pubHex());

  std::string manifest(const std::string& generated) {
    return R"({"schema":1,"generated":")" + generated +
           R"(","latest":"1.0","builds":[{"version":"1.0"}]})";
  }
  void publish(const std::string& body, const std::string& path = "/m/manifest.json") {
    srv.file(path, body);
    srv.file(path + ".sig", key.sign(body));
  }
  std::expected<Accepted, Refused> fetch(const std::string& path = "/m/manifest.json") {
    return fetchManifest(srv.url(path), opts);
  }
  std::string error(const std::string& path = "/m/manifest.json") {
    auto m = fetch(path);
    return m ? "accepted" : m.error().error.text();
  }
};

TEST_F(Fetch, AcceptsASignedManifestAndStoresItsStamp) {
  publish(manifest("2026-01-01T00:00:00Z"));
  auto m = fetch();
  ASSERT_TRUE(m) << m.error().error.text();
  EXPECT_EQ(m->manifest.Latest, "1.0");
  EXPECT_EQ(m->key, key.pubHex());
  EXPECT_EQ(loadState().LastManifest, "2026-01-01T00:00:00Z");
  // The signature is asked for only after the manifest.
  auto t = srv.targets();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], "/m/manifest.json");
  EXPECT_EQ(t[1], "/m/manifest.json.sig");
}

TEST_F(Fetch, TransportFailures) {
  // An answer that reached the server is never called unreachable.
  EXPECT_EQ(error("/nothing"), "could not fetch the update manifest: server said 404 Not Found");
  srv.route("/moved.json", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "ftp://127.0.0.1/manifest.json");
  });
  EXPECT_TRUE(error("/moved.json").starts_with("could not fetch the update manifest: get "))
      << error("/moved.json");
  srv.file("/unsigned.json", manifest("x"));
  EXPECT_EQ(error("/unsigned.json"),
            "could not fetch the update signature: server said 404 Not Found");
  EXPECT_FALSE(exists(statePath()));
  auto down = fetchManifest("http://127.0.0.1:1/manifest.json", opts);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().why, Refused::Why::unreachable);
  EXPECT_TRUE(down.error().error.text().starts_with("could not reach the update server: get "))
      << down.error().error.text();
  srv.stall("/slow.json");
  opts.getTimeout = 300ms;
  EXPECT_TRUE(error("/slow.json").starts_with("could not reach the update server: "))
      << error("/slow.json");
}

TEST_F(Fetch, SizeLimitsMakeTheSignatureFail) {
  const std::string pad(netwire::kManifestLimit - manifest("x").size() + 1, ' ');
  publish(manifest("x") + pad);  // one byte over 4 MiB, signed over every byte
  EXPECT_EQ(error(), "the update manifest is not signed by this launcher's key");
  const std::string body = manifest("x");
  srv.file("/big/manifest.json", body);
  srv.file("/big/manifest.json.sig", key.sign(body) + std::string(netwire::kSignatureLimit, '\0'));
  EXPECT_EQ(error("/big/manifest.json"),
            "the update manifest is not signed by this launcher's key");
  srv.file("/fit/manifest.json", body + std::string(netwire::kManifestLimit - body.size(), ' '));
  srv.file("/fit/manifest.json.sig",
           key.sign(body + std::string(netwire::kManifestLimit - body.size(), ' ')));
  EXPECT_EQ(error("/fit/manifest.json"), "accepted");
}

TEST_F(Fetch, TheAcceptedManifestIsKeptAndA304StandsForIt) {
  // The server's file carries an ETag and answers 304 to a request that names it.
  std::string body = manifest("2026-01-01T00:00:00Z"), tag = "\"one\"";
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
  ASSERT_TRUE(again) << again.error().error.text();
  EXPECT_EQ(again->manifest.Generated, "2026-01-01T00:00:00Z");
  EXPECT_EQ(asked, (std::vector<std::string>{"", tag}));
  EXPECT_EQ(srv.hits("/m/manifest.json.sig"), 1);
  // Offline, the kept copy is what the launcher shows.
  EXPECT_EQ(keptManifest(url, opts).value().manifest.Generated, "2026-01-01T00:00:00Z");
  // A new manifest replaces it.
  {
    std::lock_guard lock(mu);
    body = manifest("2026-02-01T00:00:00Z");
    tag = "\"two\"";
  }
  ASSERT_TRUE(fetch());
  EXPECT_EQ(srv.hits("/m/manifest.json.sig"), 2);
  EXPECT_EQ(keptManifest(url, opts).value().manifest.Generated, "2026-02-01T00:00:00Z");

  // A kept copy that is not the manifest last accepted by this key is ignored
  // and removed; one of another address is ignored.
  TestKey other;
  struct Case {
    const char* name;
    std::function<std::optional<Accepted>()> load;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"another address", [&] { return keptManifest(srv.url("/other.json"), opts); }, false},
      {"another key", [&] { return keptManifest(url, testSettings(other.pubHex())); }, true},
      {"another stamp",
       [&] {
         saveState({.LastManifest = "2026-03-01T00:00:00Z", .LastPlayed = ""});
         return keptManifest(url, opts);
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

TEST_F(Fetch, StampRules) {
  // The local clock (the server sends no Date): 2026-06-01.
  TestClock clock(base::Stamp::Parse("2026-06-01T00:00:00Z")->seconds);
  opts.clock = &clock;
  const std::string a = "2026-01-01T00:00:00Z", b = "2026-02-01T00:00:00Z";
  const std::string noStamp = "the update manifest has no valid generation stamp";
  struct Case {
    std::string stored, offered, result, storedAfter;
  };
  const std::vector<Case> cases = {
      {"", a, "accepted", a},
      {"", "", "accepted", ""},   // no floor yet: nothing to hold a stamp-less list to
      {"", "~", "accepted", ""},  // and what is no stamp never becomes one
      {a, b, "accepted", b},
      {b, b, "accepted", b},
      {b, a, "the server offered an update older than one already seen (" + a + " < " + b + ")", b},
      {b, "", noStamp, b},  // a stamp-less list replayed after a stamped one
      {b, "~", noStamp, b},
      {b, "2026-02-01", noStamp, b},
      {"~", a, "accepted", a},  // a floor that is no stamp holds nothing back
      {"", "2026-06-02T00:00:00Z", "accepted", "2026-06-02T00:00:00Z"},  // within a day
      {b, "2026-06-02T00:00:01Z",
       "the update manifest is dated 2026-06-02T00:00:01Z, in the future", b},
      {"", "9999-12-31T23:59:59Z",
       "the update manifest is dated 9999-12-31T23:59:59Z, in the future", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored + " / " + c.offered);
    ::unlink(statePath().c_str());
    if (!c.stored.empty()) saveState({.LastManifest = c.stored, .LastPlayed = "played"});
    publish(manifest(c.offered));
    EXPECT_EQ(error(), c.result);
    auto st = loadState();
    EXPECT_EQ(st.LastManifest, c.storedAfter);
    if (!c.stored.empty()) {
      EXPECT_EQ(st.LastPlayed, "played");
    }
  }
  ::unlink(statePath().c_str());
  publish(manifest(""));
  ASSERT_TRUE(fetch());
  EXPECT_FALSE(exists(statePath()));  // an empty stamp writes nothing

  // The future is judged by the player's clock, whatever one server's Date
  // says: a server a day slow refuses no honest list, and one that dates its
  // answer ahead gets no far-future list accepted.
  clock.setWall(base::Stamp::Parse("2026-06-01T00:00:00Z")->seconds);
  struct Dated {
    std::string stamp, date, result;
  };
  for (const auto& c :
       std::vector<Dated>{{"2026-06-01T12:00:00Z", "Sun, 31 May 2026 00:00:00 GMT", "accepted"},
                          {"2026-06-01T12:00:00Z", "", "accepted"},
                          {"2026-06-03T00:00:00Z", "Wed, 03 Jun 2026 00:00:00 GMT",
                           "the update manifest is dated 2026-06-03T00:00:00Z, in the future"},
                          {"2026-06-03T00:00:00Z", "",
                           "the update manifest is dated 2026-06-03T00:00:00Z, in the future"}}) {
    SCOPED_TRACE(c.stamp + " " + c.date);
    ::unlink(statePath().c_str());
    ::unlink(keptManifestPath().c_str());
    const std::string body = manifest(c.stamp);
    srv.route("/m/manifest.json", [&, c, body](const httplib::Request&, httplib::Response& res) {
      if (!c.date.empty()) res.set_header("Date", c.date);
      res.set_content(body, "application/json");
    });
    srv.file("/m/manifest.json.sig", key.sign(body));
    EXPECT_EQ(error(), c.result);
  }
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
  for (const auto& c : cases)
    EXPECT_EQ(resolveURL(c.manifest, c.u), c.want) << c.manifest << " " << c.u;
}

}  // namespace
}  // namespace launcher

namespace launcher {
namespace {

// A launcher built with a succession of two keys, and a third key it never
// knew.
class Succession : public testing::Test {
 protected:
  static constexpr int64_t kNow = 1780272000;  // 2026-06-01T00:00:00Z
  DataRoot root;
  TestKey first, second, stranger;
  TestServer srv;

  // Serves a manifest with stamp `generated` signed by `by`.
  void publish(const TestKey& by, const std::string& generated) {
    const std::string body = R"({"schema":1,"generated":")" + generated +
                             R"(","latest":"1.0","builds":[{"version":"1.0"}]})";
    srv.file("/manifest.json", body);
    srv.file("/manifest.json.sig", by.sign(body));
  }
  std::string fetchWith(const std::string& keys) {
    // The server sends no Date: the launcher's clock says 2026-06-01.
    const TestClock clock(kNow);
    const Settings o = testSettings(keys, &clock);
    auto m = fetchManifest(srv.url("/manifest.json"), o);
    return m ? "accepted" : m.error().error.text();
  }
};

TEST_F(Succession, ALaterKeyRetiresEarlierOnesAndResetsTheFloor) {
  const std::string both = first.pubHex() + "," + second.pubHex();
  const std::string every = both + "," + stranger.pubHex();
  const std::string retiredText = "the update manifest is signed by a retired key";
  const std::string unsignedText = "the update manifest is not signed by this launcher's key";
  struct Step {
    const TestKey* by;
    std::string generated, keys, result;
    std::string floor, floorKey;  // the state afterwards
    bool firstRetired;
  };
  // Each scenario starts from an empty data folder; its steps run in order.
  const std::vector<std::pair<const char*, std::vector<Step>>> scenarios = {
      {"rotation",
       {
           {&first, "2026-01-01T00:00:00Z", both, "accepted", "2026-01-01T00:00:00Z",
            first.pubHex(), false},
           {&second, "2026-01-02T00:00:00Z", both, "accepted", "2026-01-02T00:00:00Z",
            second.pubHex(), true},
           // A leaked first key signs something newer: refused for good.
           {&first, "2026-02-01T00:00:00Z", both, retiredText, "2026-01-02T00:00:00Z",
            second.pubHex(), true},
           {&second, "2026-01-03T00:00:00Z", both, "accepted", "2026-01-03T00:00:00Z",
            second.pubHex(), true},
           // A launcher built later that still lists the first key keeps refusing it.
           {&first, "2026-03-01T00:00:00Z", first.pubHex(), retiredText, "2026-01-03T00:00:00Z",
            second.pubHex(), true},
       }},
      {"a stamp signed far ahead",
       {
           {&first, "2026-06-01T23:00:00Z", both, "accepted", "2026-06-01T23:00:00Z",
            first.pubHex(), false},
           {&first, "2026-03-01T00:00:00Z", both,
            "the server offered an update older than one already seen (2026-03-01T00:00:00Z < "
            "2026-06-01T23:00:00Z)",
            "2026-06-01T23:00:00Z", first.pubHex(), false},
           {&second, "2026-03-01T00:00:00Z", both, "accepted", "2026-03-01T00:00:00Z",
            second.pubHex(), true},
           // Within the new key the guard holds as before.
           {&second, "2026-02-01T00:00:00Z", both,
            "the server offered an update older than one already seen (2026-02-01T00:00:00Z < "
            "2026-03-01T00:00:00Z)",
            "2026-03-01T00:00:00Z", second.pubHex(), true},
       }},
      // A stamp beyond a day ahead never becomes a floor, whichever key signs it.
      {"a stamp signed years ahead",
       {
           {&first, "2026-01-01T00:00:00Z", both, "accepted", "2026-01-01T00:00:00Z",
            first.pubHex(), false},
           {&second, "9999-12-31T23:59:59Z", both,
            "the update manifest is dated 9999-12-31T23:59:59Z, in the future",
            "2026-01-01T00:00:00Z", first.pubHex(), false},
           {&first, "2026-01-02T00:00:00Z", both, "accepted", "2026-01-02T00:00:00Z",
            first.pubHex(), false},
       }},
      // The floor's key is named, so launchers built later with a list that
      // starts further on still recover from the stamp signed ahead.
      {"launchers built later with later lists",
       {
           {&first, "2026-01-01T00:00:00Z", both, "accepted", "2026-01-01T00:00:00Z",
            first.pubHex(), false},
           {&second, "2026-06-01T23:00:00Z", second.pubHex() + "," + stranger.pubHex(), "accepted",
            "2026-06-01T23:00:00Z", second.pubHex(), false},
           {&stranger, "2026-03-01T00:00:00Z", stranger.pubHex(), "accepted",
            "2026-03-01T00:00:00Z", "", false},
       }},
      {"one key",
       {
           {&first, "2026-01-01T00:00:00Z", first.pubHex(), "accepted", "2026-01-01T00:00:00Z", "",
            false},
           {&second, "2026-02-01T00:00:00Z", first.pubHex(), unsignedText, "2026-01-01T00:00:00Z",
            "", false},
           {&stranger, "2026-02-01T00:00:00Z", both, unsignedText, "2026-01-01T00:00:00Z", "",
            false},
       }},
  };
  for (const auto& [name, steps] : scenarios) {
    ::unlink(statePath().c_str());
    ::unlink(keptManifestPath().c_str());
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& s = steps[i];
      SCOPED_TRACE(std::string(name) + ", step " + std::to_string(i));
      publish(*s.by, s.generated);
      EXPECT_EQ(fetchWith(s.keys), s.result);
      const launcherState st = loadState();
      EXPECT_EQ(st.LastManifest, s.floor);
      EXPECT_EQ(st.ManifestKey, s.floorKey);
      EXPECT_EQ(st.Retired, s.firstRetired ? std::vector<std::string>{first.pubHex()}
                                           : std::vector<std::string>{});
      // What the launcher shows at its next start is the manifest of the floor
      // (asked of one that knows every key when this one refused the manifest).
      const std::string& shownBy = s.result == "accepted" ? s.keys : every;
      auto kept = keptManifest(srv.url("/manifest.json"), testSettings(shownBy));
      ASSERT_TRUE(kept);
      EXPECT_EQ(kept->manifest.Generated, s.floor);
    }
  }
  // A launcher built with one key writes the state file it always wrote.
  ::unlink(statePath().c_str());
  publish(first, "2026-01-01T00:00:00Z");
  ASSERT_EQ(fetchWith(first.pubHex()), "accepted");
  EXPECT_EQ(readFile(statePath()),
            "{\n  \"lastManifest\": \"2026-01-01T00:00:00Z\",\n  \"lastPlayed\": \"\"\n}");
}

TEST_F(Succession, AKeptCopySignedByARetiredKeyIsDropped) {
  const std::string both = first.pubHex() + "," + second.pubHex();
  publish(first, "2026-01-01T00:00:00Z");
  ASSERT_EQ(fetchWith(both), "accepted");
  ASSERT_TRUE(exists(keptManifestPath()));
  // Another launcher on this data folder accepted the successor meanwhile.
  updateState([&](launcherState& st) {
    st.ManifestKey = second.pubHex();
    st.Retired = {first.pubHex()};
    return true;
  });
  EXPECT_FALSE(keptManifest(srv.url("/manifest.json"), testSettings(both)));
  EXPECT_FALSE(exists(keptManifestPath()));
}

// A cache between the launcher and the server that ignores what requests ask
// (as many CDNs do): it answers every address it has seen with its `stale` file,
// and only an address it has never seen reaches the server's `fresh` one.
TEST_F(Succession, ARefusedPairIsAskedForOnceAtAddressesNoCacheHasSeen) {
  const auto body = [](const std::string& generated, const std::string& expires = "") {
    return R"({"schema":1,"generated":")" + generated + R"(",)" +
           (expires.empty() ? "" : R"("expires":")" + expires + R"(",)") +
           R"("latest":"1.0","builds":[{"version":"1.0"}]})";
  };
  const std::string oldBody = body("2026-01-01T00:00:00Z"), newBody = body("2026-02-01T00:00:00Z");
  const std::string expiredBody = body("2026-02-01T00:00:00Z", "2026-05-01T00:00:00Z"),
                    renewedBody = body("2026-05-31T00:00:00Z", "2026-07-01T00:00:00Z");
  struct Case {
    const char* name;
    std::string staleManifest, staleSig;  // what the cache hands out
    std::string freshManifest, freshSig;  // what the server has
    std::string result;
    int exchanges;
  };
  const std::vector<Case> cases = {
      {"the new manifest with the old signature", newBody, first.sign(oldBody), newBody,
       first.sign(newBody), "accepted", 2},
      {"the old manifest after the new one", oldBody, first.sign(oldBody), newBody,
       first.sign(newBody), "accepted", 2},
      {"a pair that stays wrong", newBody, first.sign(oldBody), newBody, first.sign(oldBody),
       "the update manifest is not signed by this launcher's key", 2},
      {"a current pair", newBody, first.sign(newBody), newBody, first.sign(newBody), "accepted", 1},
      // The maker ran refresh on time; the cache still hands out the old pair.
      {"an expired list renewed at the server", expiredBody, first.sign(expiredBody), renewedBody,
       first.sign(renewedBody), "accepted", 2},
  };
  std::set<std::string> tokens;  // each re-ask's query value
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    saveState({.LastManifest = "2026-01-15T00:00:00Z", .LastPlayed = ""});
    ::unlink(keptManifestPath().c_str());
    std::mutex mu;
    std::set<std::string> seen;      // the addresses the cache holds
    std::vector<std::string> asked;  // each request: its path, whether fresh, and Cache-Control
    auto cache = [&](std::string stale, std::string fresh) {
      return [&, stale, fresh](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu);
        const bool unseen = req.target != req.path && seen.insert(req.target).second;
        const std::string token = req.get_param_value("fresh");
        if (!token.empty()) tokens.insert(token);
        asked.push_back(req.path + (token.empty() ? "" : "?fresh") + " " +
                        req.get_header_value("Cache-Control"));
        res.set_content(unseen ? fresh : stale, "application/octet-stream");
      };
    };
    srv.route("/manifest.json", cache(c.staleManifest, c.freshManifest));
    srv.route("/manifest.json.sig", cache(c.staleSig, c.freshSig));
    EXPECT_EQ(fetchWith(first.pubHex()), c.result);
    std::vector<std::string> want = {"/manifest.json ", "/manifest.json.sig "};
    if (c.exchanges == 2) {
      want.insert(want.end(),
                  {"/manifest.json?fresh no-cache", "/manifest.json.sig?fresh no-cache"});
    }
    std::lock_guard lock(mu);
    EXPECT_EQ(asked, want);
  }
  // One value for both files of a re-ask, a new one for every re-ask.
  EXPECT_EQ(tokens.size(), 4u);
  // The log says why the launcher asked again and what came of it.
  const std::string log = readFile(logPath());
  EXPECT_NE(log.find("past every cache: the update manifest is not signed by this launcher's key"),
            std::string::npos);
  EXPECT_NE(log.find("past every cache: the update list expired on 2026-05-01T00:00:00Z"),
            std::string::npos);
  EXPECT_NE(log.find("the fresh answer was refused too: the update manifest is not signed by this "
                     "launcher's key"),
            std::string::npos);
  EXPECT_NE(log.find("the fresh answer was accepted"), std::string::npos);
}

// A check and the install after it, each request on the connection the one
// before left open (with TLS, one handshake for the lot).
TEST(Connections, ACheckAndAnInstallFromOneServerShareOneConnection) {
  DataRoot root;
  TestKey key;
  TestServer srv(Connections::keepAlive);
  const std::string game = "#!/bin/sh\n" + randomBytes(1 << 20, 3), sha = sha256Hex(game);
  const std::string body =
      R"({"schema":1,"latest":"1.0","builds":[{"version":"1.0","url":"game.bin","sha256":")" + sha +
      R"(","build":")" + sha.substr(0, 16) + R"(","size":)" + std::to_string(game.size()) + "}]}";
  srv.file("/m/game.bin", game);
  srv.file("/m/manifest.json", body);
  // Behind a cache that hands out a stale signature until asked at a fresh address.
  srv.route("/m/manifest.json.sig", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.has_param("fresh") ? key.sign(body) : key.sign(body + " "),
                    "application/octet-stream");
  });
  const Settings opts = testSettings(key.pubHex());
  Relay relay(srv.port());
  const std::string url = relay.url("http", "/m/manifest.json");
  auto m = fetchManifest(url, opts);
  ASSERT_TRUE(m) << m.error().error.text();
  EXPECT_EQ(srv.targets().size(), 4u);  // refused, then asked again past the cache
  EXPECT_EQ(relay.connections(), 1);
  progress p;
  install(url, m->manifest.Builds.at(0), p, testSettings());
  ASSERT_TRUE(p.ok) << p.Err()->text();
  EXPECT_EQ(srv.targets().back(), "/m/game.bin");
  EXPECT_EQ(relay.connections(), 1);
}

TEST(FreshURL, AddsAQueryBeforeAnyFragment) {
  EXPECT_EQ(freshURL("https://h/m.json", "ab"), "https://h/m.json?fresh=ab");
  EXPECT_EQ(freshURL("https://h/m.json?x=1", "ab"), "https://h/m.json?x=1&fresh=ab");
  EXPECT_EQ(freshURL("https://h/m.json.sig#f", "ab"), "https://h/m.json.sig?fresh=ab#f");
}

}  // namespace
}  // namespace launcher
