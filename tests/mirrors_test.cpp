// One release served from several places: the order of places, the move to the
// next one when a place fails (refused, stalled, lying), the check from mirrors
// when the update server is gone, and nothing of the manifest's address sent to
// a mirror; against loopback servers.

#include "launcher/net/mirrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>

#include "base/stamp.h"
#include "launcher/check/retrieve.h"
#include "launcher/install/install.h"
#include "launcher/install/integrity.h"
#include "launcher/install/resume.h"
#include "launcher/selfupdate/selfupdate.h"
#include "launcher/state/state.h"
#include "launcher/store/log.h"
#include "launcher/store/places.h"
#include "launcher/store/store.h"
#include "netwire/build/blocks.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "tests/support/clock.h"
#include "tests/support/keys.h"
#include "tests/support/server.h"
#include "tests/support/settings.h"
#include "tests/support/support.h"

namespace launcher {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Where nothing listens: every connection is refused at once.
constexpr const char* kRefusing = "http://127.0.0.1:1/";

TEST(Places, OfAFileInTheManifestsOrder) {
  DataRoot root;  // the log of ignored mirrors
  forgetFailedPlaces();
  const std::string man = "https://o.example/rel/manifest.json";
  const std::vector<std::string> two = {"https://a.example/x", "https://b.example/"};
  struct Case {
    std::string name;
    Sources from;
    std::string u;
    std::vector<std::pair<std::string, bool>> want;  // address, on a mirror
  };
  const std::vector<Case> cases = {
      {"no mirrors: the manifest's folder alone",
       Sources(man),
       "builds/g",
       {{"https://o.example/rel/builds/g", false}}},
      {"a relative address on each mirror, then beside the manifest",
       Sources(man, two),
       "builds/g",
       {{"https://a.example/x/builds/g", true},
        {"https://b.example/builds/g", true},
        {"https://o.example/rel/builds/g", false}}},
      {"one leading slash dropped",
       Sources(man, two),
       "/builds/g",
       {{"https://a.example/x/builds/g", true},
        {"https://b.example/builds/g", true},
        {"https://o.example/rel/builds/g", false}}},
      {"an absolute address in the manifest's folder first, then the mirrors",
       Sources(man, two),
       "https://o.example/rel/builds/g",
       {{"https://o.example/rel/builds/g", false},
        {"https://a.example/x/builds/g", true},
        {"https://b.example/builds/g", true}}},
      {"an absolute address elsewhere alone",
       Sources(man, two),
       "https://cdn.example/g",
       {{"https://cdn.example/g", false}}},
      {"the manifest's credentials stay with its own address",
       Sources("https://u:p@o.example/rel/manifest.json", two),
       "g",
       {{"https://a.example/x/g", true},
        {"https://b.example/g", true},
        {"https://u:p@o.example/rel/g", false}}},
      {"an absolute address with the manifest's credentials, in its folder",
       Sources("https://u:p@o.example/rel/manifest.json", two),
       "https://u:p@o.example/rel/g",
       {{"https://u:p@o.example/rel/g", false},
        {"https://a.example/x/g", true},
        {"https://b.example/g", true}}},
      {"a mirror listed twice is one place",
       Sources(man, {"https://a.example/x/", "https://a.example/x"}),
       "g",
       {{"https://a.example/x/g", true}, {"https://o.example/rel/g", false}}},
      {"http mirrors when the manifest came over http",
       Sources("http://o.example/manifest.json", {"http://a.example"}),
       "g",
       {{"http://a.example/g", true}, {"http://o.example/g", false}}},
      {"mirrors that cannot be used are left out",
       Sources(man, {"http://a.example/", "https://u:p@a.example/", "ftp://a.example/",
                     "https://a.example/?k=1", "https://a.example/a b/", "https://",
                     "HTTPS://a.example/"}),
       "g",
       {{"https://o.example/rel/g", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, bool>> got;
    for (const auto& p : placesOf(c.from, c.u)) got.emplace_back(p.url, p.mirror);
    EXPECT_EQ(got, c.want);
  }
  // The manifest itself, when its address cannot be reached: beside it on each mirror.
  std::vector<std::string> got;
  for (const auto& p : manifestPlaces(Sources(man, two))) got.push_back(p.url);
  EXPECT_EQ(got, (std::vector<std::string>{"https://a.example/x/manifest.json",
                                           "https://b.example/manifest.json"}));
  EXPECT_EQ(placeName("https://u:p@cdn1.example:8443/x/g"), "cdn1.example:8443");
}

TEST(Places, IgnoredMirrorsAreLoggedOnceWithoutTheirPassword) {
  DataRoot root;
  forgetFailedPlaces();
  for (int i = 0; i < 3; ++i)
    (void)Sources("https://o.example/m.json", {"https://u:secret@a.example/", "http://b.example/"});
  const std::string log = readFile(logPath());
  EXPECT_NE(log.find("ignored the mirror https://a.example/ of the update list: it names a user "
                     "name or password\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("ignored the mirror http://b.example/ of the update list: it is not https, "
                     "and the update list "
                     "came over https\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("secret"), std::string::npos);
  EXPECT_EQ(log.find("ignored the mirror https://a.example/"),
            log.rfind("ignored the mirror https://a.example/"));
}

TEST(Places, AHostThatFailedGoesLastForTheRestOfTheRun) {
  DataRoot root;
  forgetFailedPlaces();
  auto order = [](const Failover& f) { return f.current().url; };
  const std::vector<Place> places = {
      {"https://a.example/g", true}, {"https://b.example/g", true}, {"https://o.example/g", false}};
  Failover first(places);
  EXPECT_EQ(order(first), "https://a.example/g");
  EXPECT_EQ(first.failed("timed out", base::Error("get https://a.example/g: stalled")),
            "mirror a.example failed (timed out); continuing from b.example");
  EXPECT_EQ(first.failed("sent a wrong file", base::Error("wrong"), Failover::Fault::wrongFile),
            "mirror b.example failed (sent a wrong file); continuing from o.example");
  EXPECT_EQ(first.failed("no answer", base::Error("refused")),
            std::nullopt);  // none left in this round
  // Another round skips the place that sent a wrong file.
  ASSERT_TRUE(first.again());
  EXPECT_EQ(order(first), "https://a.example/g");
  EXPECT_EQ(first.failed("no answer", base::Error("refused")),
            "mirror a.example failed (no answer); continuing from o.example");
  // Later transfers of this run ask the places that never failed first, then
  // the failed ones in the order they first failed; any file of those hosts.
  Failover later({{"https://b.example/other", true},
                  {"https://c.example/other", true},
                  {"https://a.example/other", true},
                  {"https://o.example/other", false}});
  EXPECT_EQ(order(later), "https://c.example/other");
  EXPECT_EQ(later.failed("no answer", base::Error("x")),
            "mirror c.example failed (no answer); continuing from a.example");
  EXPECT_EQ(later.failed("no answer", base::Error("x")),
            "mirror a.example failed (no answer); continuing from b.example");
  EXPECT_EQ(later.failed("no answer", base::Error("x")),
            "mirror b.example failed (no answer); continuing from o.example");
  // The notes reach the log with the whole error.
  EXPECT_NE(readFile(logPath()).find(
                "mirror a.example failed (timed out): get https://a.example/g: stalled; "
                "continuing from b.example\n"),
            std::string::npos);
  // A new run starts afresh.
  forgetFailedPlaces();
  EXPECT_EQ(order(Failover(places)), "https://a.example/g");
}

// A place of a release for these tests: a loopback server of files that honours
// ranges, counts the body bytes it was asked for, and keeps the headers of every
// request.
class Host {
 public:
  // Serves `body` at `path` (with ranges).
  void file(const std::string& path, std::string body, std::string cookie = "") {
    srv.route(path, [this, body, cookie](const httplib::Request& req, httplib::Response& res) {
      // "bytes=A-" asks for the rest from A, "bytes=A-B" for A to B.
      int64_t from = 0, to = static_cast<int64_t>(body.size()) - 1;
      if (auto r = req.get_header_value("Range"); r.starts_with("bytes=")) {
        from = static_cast<int64_t>(std::stoll(r.substr(6)));
        if (const auto last = r.substr(r.find('-') + 1); !last.empty())
          to = std::min<int64_t>(to, std::stoll(last));
      }
      {
        std::lock_guard lock(mu);
        asked.push_back(req.headers);
        sent += std::max<int64_t>(0, to + 1 - from);
      }
      if (!cookie.empty()) res.set_header("Set-Cookie", cookie);
      res.set_content(body, "application/octet-stream");
    });
  }
  // Serves a signed manifest and its signature in `dir`.
  void manifest(const std::string& dir, const std::string& json, const TestKey& key) {
    file(dir + "manifest.json", json);
    file(dir + "manifest.json.sig", key.sign(json));
  }
  // "http://127.0.0.1:PORT" + path.
  std::string url(const std::string& path) const { return srv.url(path); }
  std::string name() const { return "127.0.0.1:" + std::to_string(srv.port()); }
  int64_t bytes() {
    std::lock_guard lock(mu);
    return sent;
  }
  // The value of `header` in each request, in order ("" where it had none).
  std::vector<std::string> seen(const std::string& header) {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& h : asked) {
      auto it = h.find(header);
      out.push_back(it == h.end() ? "" : it->second);
    }
    return out;
  }

  TestServer srv;

 private:
  std::mutex mu;
  int64_t sent = 0;
  std::vector<httplib::Headers> asked;
};

// A release of one build, its manifest signed by a test key.
class Mirrors : public testing::Test {
 protected:
  void SetUp() override { forgetFailedPlaces(); }

  DataRoot root;
  TestKey key;
  Settings fetch = [this] {
    Settings s = testSettings(key.pubHex());
    s.getTimeout = 2s;
    return s;
  }();
  const std::string game = "#!/bin/sh\n" + randomBytes(3 << 20, 41);

  netwire::Build build(const std::string& body, const std::string& url = "builds/game") {
    netwire::Build b;
    b.Version = "1.0";
    b.URL = url;
    b.SHA256 = sha256Hex(body);
    b.Build = b.SHA256.substr(0, 16);
    b.Size = static_cast<int64_t>(body.size());
    return b;
  }
  std::string manifest(const std::string& generated, const std::vector<std::string>& mirrors,
                       const std::string& expires = "") {
    netwire::Manifest m;
    m.Schema = 1;
    m.Generated = generated;
    m.Expires = expires;
    m.Latest = "1.0";
    m.Mirrors = mirrors;
    m.Builds = {build(game)};
    return netwire::EncodeManifest(m);
  }
  // Short stalls and pauses: a stalled place costs two seconds (long enough that
  // an honest transfer on a loaded machine never reads as one).
  static Settings quick() {
    Settings o = timedSettings(60s);
    o.stall = 2s;
    o.backoff = 10ms;
    return o;
  }
  // The block list of `game`, in blocks of 64 KiB.
  std::string gameBlocks() const {
    std::string list;
    for (size_t at = 0; at < game.size(); at += 1 << 16)
      list += netwire::RawSha256(std::string_view(game).substr(at, 1 << 16));
    return list;
  }
  // The build of `game` with its block list `list` at builds/game.blocks.
  netwire::Build blockedBuild(const std::string& list) {
    netwire::Build b = build(game);
    b.Blocks = netwire::BlockList{"builds/game.blocks", sha256Hex(list), 1 << 16};
    return b;
  }
  // `game` installed as 1.0 with one byte changed in each of the blocks `damaged`.
  void installDamaged(std::initializer_list<int> damaged) {
    std::string body = game;
    for (int block : damaged) body[(static_cast<size_t>(block) << 16) + 7] ^= 1;
    makeDirs(versionPaths("1.0").dir);
    writeFile(exePath("1.0"), body, 0755);
  }
  std::string installFrom(const Sources& from, progress& p, const netwire::Build& b) {
    install(from, b, p, quick());
    return p.Err() ? p.Err()->text() : "ok";
  }
};

TEST_F(Mirrors, AnInstallEndsVerifiedPastARefusingAStallingAndALyingMirror) {
  // The stalling mirror sends a few bytes a second on the test clock after its
  // first 64 KiB: a stall without any real waiting. (The clock outlives the
  // servers that move it.)
  TestClock clock;
  auto origin = std::make_unique<Host>();
  Host stalling, lying;
  std::string corrupt = game;
  corrupt[corrupt.size() - 100] ^= 1;
  fetch.clock = &clock;
  fetch.stall = 2s;
  const auto tick = [&clock] { clock.advance(1s); };
  stalling.srv.trickle("/m2/builds/game", game, 64 << 10, 10, tick);
  stalling.srv.trickle("/m2/manifest.json", std::string(4096, ' '), 0, 10, tick);
  lying.file("/m3/builds/game", corrupt);
  const std::vector<std::string> mirrors = {kRefusing, stalling.url("/m2/"), lying.url("/m3/")};
  const std::string first = manifest("2026-01-01T00:00:00Z", mirrors);
  origin->manifest("/rel/", first, key);
  origin->file("/rel/builds/game", game);
  const std::string url = origin->url("/rel/manifest.json");
  auto accepted = fetchManifest(url, fetch);
  ASSERT_TRUE(accepted) << accepted.error().error.text();
  ASSERT_EQ(accepted->manifest.Mirrors, mirrors);

  progress p;
  Settings o = quick();
  o.clock = &clock;
  const auto start = clock.now();
  install(Sources(url, accepted->manifest.Mirrors), accepted->manifest.Builds[0], p, o);
  ASSERT_EQ(p.Err(), nullptr) << p.Err()->text();
  EXPECT_EQ(readFile(exePath("1.0")), game);
  // Bounded: the stall's time (on the test clock) and a second whole build at
  // the most.
  EXPECT_LT(clock.now() - start, 60s);
  EXPECT_LE(lying.bytes(), 2 * static_cast<int64_t>(game.size())) << readFile(logPath());
  EXPECT_EQ(origin->bytes(),
            static_cast<int64_t>(game.size()) + static_cast<int64_t>(first.size()) + 64);
  // The lying mirror was asked to continue what the stalled one sent; that
  // failing the check, it had to send the whole file itself before it was
  // blamed (the stalled mirror's bytes might have been the wrong ones).
  const auto ranges = lying.seen("Range");
  ASSERT_EQ(ranges.size(), 2u);
  ASSERT_TRUE(ranges[0].starts_with("bytes=")) << ranges[0];
  EXPECT_GE(std::stoll(ranges[0].substr(6)), 64 << 10) << ranges[0];
  EXPECT_EQ(ranges[1], "");
  const std::string log = readFile(logPath());
  // Each place with its own error.
  for (const auto& [failed, next] : std::vector<std::pair<std::string, std::string>>{
           {"mirror 127.0.0.1:1 failed (no answer): get " + std::string(kRefusing),
            "; continuing from " + stalling.name()},
           {"mirror " + stalling.name() + " failed (timed out): get " + stalling.url("/m2/"),
            "; continuing from " + lying.name()},
           {"mirror " + lying.name() + " failed (sent a wrong file): the download does not match",
            "; continuing from " + origin->name()}}) {
    const size_t at = log.find(failed);
    ASSERT_NE(at, std::string::npos) << failed << "\n" << log;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_TRUE(line.ends_with(next)) << line;
  }
  EXPECT_EQ(p.Note(), "mirror " + lying.name() + " failed (sent a wrong file); continuing from " +
                          origin->name());

  // The update server goes away: the next check asks the mirrors of the kept
  // list, the failed ones in the order they failed, and takes the one that has a
  // list to use (newer than the one accepted).
  const std::string second = manifest("2026-02-01T00:00:00Z", mirrors);
  lying.manifest("/m3/", second, key);
  origin.reset();
  auto checked = fetchManifest(url, fetch);
  ASSERT_TRUE(checked) << checked.error().error.text();
  EXPECT_EQ(checked->manifest.Generated, "2026-02-01T00:00:00Z");
  EXPECT_EQ(loadState().LastManifest, "2026-02-01T00:00:00Z");
  // Kept as the list of the address the player gave, so the next start shows it.
  auto kept = keptManifest(url, fetch);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->manifest.Generated, "2026-02-01T00:00:00Z");
  EXPECT_NE(readFile(logPath()).find("the update server could not be reached; list from mirror " +
                                     lying.name() + ", generated 2026-02-01T00:00:00Z\n"),
            std::string::npos);
}

TEST_F(Mirrors, TheCheckFromMirrorsGuardsAgainstAStaleOne) {
  // The list accepted last, from the update server that is now gone.
  struct Case {
    std::string name;
    // What each of two mirrors serves: a manifest's stamp and expiry, "bad" for
    // a wrong signature, "" for nothing.
    std::pair<std::string, std::string> a, b;
    std::string want;  // the stamp of the list accepted, or the start of the error
  };
  const std::string now = "2026-06-01T00:00:00Z";
  const std::vector<Case> cases = {
      {"an older list is refused by the floor",
       {"2026-01-01T00:00:00Z", ""},
       {"", ""},
       "could not reach the update server: "},
      {"the same list again", {now, ""}, {"", ""}, now},
      {"a wrong signature, then a newer list",
       {"bad", ""},
       {"2026-07-01T00:00:00Z", ""},
       "2026-07-01T00:00:00Z"},
      {"an older list, then a newer one",
       {"2026-01-01T00:00:00Z", ""},
       {"2026-07-01T00:00:00Z", ""},
       "2026-07-01T00:00:00Z"},
      {"an expired list only when none is better",
       {"2026-07-01T00:00:00Z", "2026-07-02T00:00:00Z"},
       {"", ""},
       "2026-07-01T00:00:00Z expired"},
      {"an expired list, then a good one",
       {"2026-07-01T00:00:00Z", "2026-07-02T00:00:00Z"},
       {"2026-07-03T00:00:00Z", ""},
       "2026-07-03T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forgetFailedPlaces();
    DataRoot fresh;
    Host a, b;
    const std::vector<std::string> mirrors = {a.url("/"), b.url("/")};
    std::string url;
    {
      Host origin;
      origin.manifest("/", manifest(now, mirrors), key);
      url = origin.url("/manifest.json");
      ASSERT_TRUE(fetchManifest(url, fetch));
    }
    for (auto [host, serves] : {std::pair{&a, c.a}, std::pair{&b, c.b}}) {
      if (serves.first == "bad") {
        host->file("/manifest.json", manifest(now, mirrors));
        host->file("/manifest.json.sig", std::string(64, 'x'));
      } else if (!serves.first.empty()) {
        host->manifest("/", manifest(serves.first, mirrors, serves.second), key);
      }
    }
    const TestClock clock(base::Stamp::Parse("2026-07-05T00:00:00Z")->seconds);
    Settings o = fetch;
    o.clock = &clock;
    auto got = fetchManifest(url, o);
    const std::string outcome =
        got ? got->manifest.Generated + (got->expired ? " expired" : "") : got.error().error.text();
    EXPECT_TRUE(outcome.starts_with(c.want)) << outcome;
    // The floor never moves back.
    EXPECT_GE(loadState().LastManifest, now);
  }
}

TEST_F(Mirrors, OnlyAnUnreachableOrFailingServerSendsTheCheckToTheMirrors) {
  Host origin, mirror;
  const std::vector<std::string> mirrors = {mirror.url("/")};
  origin.manifest("/", manifest("2026-01-01T00:00:00Z", mirrors), key);
  const std::string url = origin.url("/manifest.json");
  ASSERT_TRUE(fetchManifest(url, fetch));
  mirror.manifest("/", manifest("2026-02-01T00:00:00Z", mirrors), key);
  struct Case {
    int status;
    bool mirrorAsked;
  };
  for (const Case c : {Case{404, false}, Case{403, false}, Case{503, true}, Case{500, true}}) {
    SCOPED_TRACE(c.status);
    origin.srv.status("/manifest.json", c.status);
    const size_t before = mirror.seen("User-Agent").size();
    auto got = fetchManifest(url, fetch);
    EXPECT_EQ(mirror.seen("User-Agent").size() > before, c.mirrorAsked);
    EXPECT_EQ(got.has_value(), c.mirrorAsked) << (got ? "" : got.error().error.text());
  }
}

TEST_F(Mirrors, NothingOfTheManifestsAddressGoesToAMirror) {
  Host origin, mirror, withPassword;
  mirror.file("/builds/game", game, "session=abc; Path=/");
  mirror.file("/builds/other", game);
  withPassword.file("/builds/game", game);
  origin.file("/rel/builds/game", game);
  // The player's address carries a user name and password: they go to it alone.
  const std::string url = "http://player:secret@" + origin.name() + "/rel/manifest.json";
  const Sources from(url, {"http://maker:hidden@" + withPassword.name() + "/", mirror.url("/")});
  progress p;
  EXPECT_EQ(installFrom(from, p, build(game)), "ok");
  netwire::Build other = build(game, "builds/other");
  other.Version = "2.0";
  progress q;
  EXPECT_EQ(installFrom(from, q, other), "ok");
  EXPECT_EQ(mirror.seen("Authorization"), (std::vector<std::string>{"", ""}));
  // No cookie engine: what a mirror sets is never sent back.
  EXPECT_EQ(mirror.seen("Cookie"), (std::vector<std::string>{"", ""}));
  // Every request names the launcher.
  for (const auto& agent : mirror.seen("User-Agent"))
    EXPECT_EQ(agent, testSettings().userAgent.text());
  // A mirror listed with a password of its own is never asked.
  EXPECT_TRUE(withPassword.seen("Authorization").empty());
  // The update server, asked once the mirror fails, gets the player's.
  mirror.srv.status("/builds/game", 404);
  (void)uninstall("1.0");
  progress r;
  EXPECT_EQ(installFrom(from, r, build(game)), "ok");
  EXPECT_EQ(origin.seen("Authorization"), (std::vector<std::string>{"Basic cGxheWVyOnNlY3JldA=="}));
  EXPECT_EQ(r.Note(), "mirror " + mirror.name() +
                          " failed (server said 404 Not Found); continuing from " + origin.name());
  EXPECT_EQ(readFile(logPath()).find("secret"), std::string::npos);
}

TEST_F(Mirrors, AKeptPartContinuesFromTheNextMirrorWithoutAnotherPlacesValidator) {
  Host origin, mirror;
  // The part came from the update server, with its validator; its mirror is asked
  // first now and continues it by a plain range.
  origin.file("/rel/builds/game", game);
  const std::string url = origin.url("/rel/manifest.json");
  const VersionPaths paths = versionPaths("1.0");
  makeDirs(paths.dir);
  writeFile(paths.part, game.substr(0, 1 << 20), 0600);
  ASSERT_TRUE(writePartRecord(paths.partRecord,
                              PartRecord{sha256Hex(game), static_cast<int64_t>(game.size()),
                                         "\"tag-of-origin\"", origin.url("/rel/builds/game")}));
  mirror.file("/builds/game", game);
  const Sources from(url, {mirror.url("/")});
  EXPECT_EQ(bytesToFetch(from, build(game), false).bytes,
            static_cast<int64_t>(game.size()) - (1 << 20));
  progress p;
  EXPECT_EQ(installFrom(from, p, build(game)), "ok");
  EXPECT_EQ(readFile(exePath("1.0")), game);
  EXPECT_EQ(mirror.seen("Range"), (std::vector<std::string>{"bytes=1048576-"}));
  EXPECT_EQ(mirror.seen("If-Range"), (std::vector<std::string>{""}));
  EXPECT_EQ(origin.bytes(), 0);
}

TEST_F(Mirrors, BlockListsRepairsAndTheLauncherComeFromTheNextPlaceToo) {
  // 64 KiB blocks and their list; the first mirror sends the list but wrong
  // blocks, the second is right.
  const std::string list = gameBlocks();
  std::string corrupt = game;
  for (size_t at = 100; at < corrupt.size(); at += 1 << 16) corrupt[at] ^= 1;
  Host origin, lying, good;
  lying.file("/builds/game", corrupt);
  lying.file("/builds/game.blocks", list);
  good.file("/builds/game", game);
  good.file("/builds/game.blocks", list);
  const netwire::Build b = blockedBuild(list);
  const Sources from(origin.url("/manifest.json"), {lying.url("/"), good.url("/")});
  installDamaged({5, 9});
  progress p;
  EXPECT_EQ(installFrom(from, p, b), "ok");
  EXPECT_EQ(readFile(exePath("1.0")), game);
  // The two damaged blocks from the good mirror, no whole build from anywhere.
  EXPECT_EQ(good.bytes(), 2 * (1 << 16));
  EXPECT_EQ(origin.bytes(), 0);
  EXPECT_EQ(p.Note(), "mirror " + lying.name() + " failed (sent a wrong file); continuing from " +
                          good.name());

  // A block list that does not match is followed by the next place's.
  forgetFailedPlaces();
  lying.file("/builds/game.blocks", std::string(list.size(), 'x'));
  (void)platform::removeFile(versionPaths("1.0").blocks);
  EXPECT_EQ(blockListFor(testSettings(), from, b, true), list);

  // The launcher's own update, from the places of its address likewise.
  forgetFailedPlaces();
  TempDir dir;
  netwire::Build l = build(game, "builds/game");
  l.Build = sha256Hex(game).substr(0, 16);
  auto got = fetchVerified(placesOf(from, l.URL), dir / "launcher.new", l, quick());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(readFile(dir / "launcher.new"), game);
}

// The worst day, place by place: mirrors that redirect where no download may
// go, that only trickle, that answer ranges with the whole file, or whose list
// is a day behind. Each case says what the first mirror does; the update
// server and the last mirror are honest. Every install must end verified,
// and in the same process a second one too.
TEST_F(Mirrors, HostileAndLaggingPlacesNeverStopADownload) {
  struct Case {
    std::string name;
    std::function<void(Host& bad, TestClock& clock)> arrange;
    std::string reason;     // why the bad mirror was left, in the note
    bool keptBytes = true;  // the bytes it sent were right, and kept
  };
  std::string corrupt = game;
  for (size_t at = 100; at < corrupt.size(); at += 1 << 16) corrupt[at] ^= 1;
  // Both builds redirected to `to`, which no download may follow.
  auto redirectTo = [](std::string to) {
    return [to](Host& bad, TestClock&) {
      for (const char* path : {"/builds/game", "/builds/other"})
        bad.srv.route(
            path, [to](const httplib::Request&, httplib::Response& res) { res.set_redirect(to); });
    };
  };
  const std::vector<Case> cases = {
      {"a redirect to ftp:", redirectTo("ftp://127.0.0.1/game"), "no answer"},
      {"a redirect to file:", redirectTo("file:///etc/passwd"), "no answer"},
      {"a redirect to gopher:", redirectTo("gopher://127.0.0.1/game"), "no answer"},
      {"1,100 bytes every 50 s: far slower than the others",
       [this](Host& bad, TestClock& clock) {
         for (const char* path : {"/builds/game", "/builds/other"})
           bad.srv.trickle(
               path, game, 1100, 1100, [&clock] { clock.advance(50s); }, 1);
       },
       "too slow"},
      {"wrong bytes, then a cut: the next place is not blamed for them",
       [&](Host& bad, TestClock&) {
         for (const char* path : {"/builds/game", "/builds/other"})
           bad.srv.cut(path, corrupt.substr(0, 1 << 20), game.size());
       },
       "the transfer broke off", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forgetFailedPlaces();
    DataRoot fresh;
    TestClock clock;
    Host bad, origin;
    c.arrange(bad, clock);
    origin.file("/rel/builds/game", game);
    origin.file("/rel/builds/other", game);
    const Sources from(origin.url("/rel/manifest.json"), {bad.url("/")});
    Settings o = quick();
    o.clock = &clock;
    o.stall = 60s;  // the rule a trickle passes: 1 KiB in 60 s
    const auto start = clock.now();
    progress p;
    install(from, build(game), p, o);
    ASSERT_EQ(p.Err(), nullptr) << p.Err()->text() << "\n" << readFile(logPath());
    EXPECT_EQ(readFile(exePath("1.0")), game);
    EXPECT_EQ(p.Note(), "mirror " + bad.name() + " failed (" + c.reason + "); continuing from " +
                            origin.name());
    // Within about two minutes of the player's time, whatever the mirror does.
    EXPECT_LT(clock.now() - start, 120s);
    // Right bytes are kept: the rest comes from the next place. Wrong ones
    // cost the next place the whole file once more, never its good name.
    EXPECT_LE(origin.bytes(), static_cast<int64_t>(game.size()) * (c.keptBytes ? 1 : 2));
    EXPECT_EQ(readFile(logPath()).find("failed (sent a wrong file)"), std::string::npos);
    // The next download of the same run is not spoiled by the first.
    netwire::Build other = build(game, "builds/other");
    other.Version = "2.0";
    progress q;
    install(from, other, q, o);
    ASSERT_EQ(q.Err(), nullptr) << q.Err()->text();
    EXPECT_EQ(readFile(exePath("2.0")), game);
  }
}

TEST_F(Mirrors, WithNoOtherPlaceASlowOneGoesOn) {
  TestClock clock;
  Host slow;
  // 256 KiB every 30 s: far under the floor of a place that has others.
  slow.srv.trickle("/rel/builds/game", game, 256 << 10, 256 << 10,
                   [&clock] { clock.advance(30s); });
  Settings o = quick();
  o.clock = &clock;
  o.timeout = 0s;  // a slow line may honestly take its hours
  progress p;
  install(Sources(slow.url("/rel/manifest.json")), build(game), p, o);
  ASSERT_EQ(p.Err(), nullptr) << p.Err()->text();
  EXPECT_EQ(readFile(exePath("1.0")), game);
}

TEST_F(Mirrors, AFullDiskKeepsThePartAndSaysHowMuchMoreIsNeeded) {
  // The disk fills at each write of the install in turn; the notice says so
  // alone, the part and its record stay, and the next install goes on from
  // them once there is room.
  // A build of 1 MiB: a few writes of the body, each one swept.
  const std::string game = "#!/bin/sh\n" + randomBytes(1 << 20, 7);
  Host origin;
  origin.file("/rel/builds/game", game);
  const Sources from(origin.url("/rel/manifest.json"));
  const netwire::Build b = build(game);
  const VersionPaths paths = versionPaths("1.0");
  int full = 0, keptSome = 0;
  for (int call = 1; call < 200; ++call) {
    SCOPED_TRACE("write " + std::to_string(call));
    (void)uninstall("1.0");
    discardPart(paths);
    progress p;
    platform::fault::arm(
        {.op = platform::fault::Op::write, .nth = call, .err = ENOSPC, .persist = true});
    install(from, b, p, quick());
    const bool fired = platform::fault::fired();
    platform::fault::disarm();
    if (!fired) break;
    // A write after the build was in place (a record beside it) costs nothing.
    if (!p.Err()) {
      EXPECT_EQ(readFile(exePath("1.0")), game);
      continue;
    }
    ++full;
    const std::string text = p.Err()->text();
    EXPECT_TRUE(text.starts_with("the disk is full: ") &&
                text.ends_with(" MB more needed in " + paths.dir))
        << text;
    EXPECT_TRUE(p.Err()->is(base::Error::Code::noSpace));
    const int64_t kept = exists(paths.part) ? static_cast<int64_t>(readFile(paths.part).size()) : 0;
    if (kept > 0) ++keptSome;
    const int64_t before = origin.bytes();
    progress q;
    install(from, b, q, quick());
    ASSERT_EQ(q.Err(), nullptr) << q.Err()->text();
    EXPECT_EQ(readFile(exePath("1.0")), game);
    // What was written before the disk filled is not fetched again.
    EXPECT_EQ(origin.bytes() - before, static_cast<int64_t>(game.size()) - kept);
  }
  // Every write of the body kept what came before it.
  EXPECT_GT(full, 3);
  EXPECT_GE(keptSome, full - 4);
}

TEST_F(Mirrors, TheFreshestListWinsWhenTheServerIsDown) {
  // The update server answers 503; one mirror is a day behind (its list is the
  // one kept), the other has the new release. The new list wins, whatever
  // order the mirrors answer in, and the check says whose list it is.
  Host origin, behind, current;
  const std::vector<std::string> mirrors = {behind.url("/"), current.url("/")};
  const std::string old = manifest("2026-01-01T00:00:00Z", mirrors);
  origin.manifest("/", old, key);
  const std::string url = origin.url("/manifest.json");
  ASSERT_TRUE(fetchManifest(url, fetch));
  behind.manifest("/", old, key);
  current.manifest("/", manifest("2026-01-02T00:00:00Z", mirrors), key);
  origin.srv.status("/manifest.json", 503);
  std::string via;
  auto got = fetchManifest(url, fetch, nullptr, &via);
  ASSERT_TRUE(got) << got.error().error.text();
  EXPECT_EQ(got->manifest.Generated, "2026-01-02T00:00:00Z");
  EXPECT_EQ(via, "the update server could not be reached; list from mirror " + current.name() +
                     ", generated 2026-01-02T00:00:00Z");
  EXPECT_EQ(loadState().LastManifest, "2026-01-02T00:00:00Z");
  // Both were asked.
  EXPECT_EQ(behind.seen("User-Agent").size(), 2u);
  // The server back: asked first again, and nothing is said of mirrors.
  origin.manifest("/", manifest("2026-01-03T00:00:00Z", mirrors), key);
  got = fetchManifest(url, fetch, nullptr, &via);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->manifest.Generated, "2026-01-03T00:00:00Z");
  EXPECT_EQ(via, "");
}

TEST(Places, AHostThatFailedGoesLastForAnHourAcrossRuns) {
  DataRoot root;
  forgetFailedPlaces();
  TestClock clock;
  const std::vector<Place> places = {{"https://a.example/g", true}, {"https://o.example/g", false}};
  {
    Failover f(places, clock);
    (void)f.failed("no answer", base::Error("refused"));
  }
  const auto kept = recentlyFailedHosts(clock.wallSeconds());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].origin, netwire::OriginOf("https://a.example/g"));
  // A later run knows only what the data folder keeps.
  forgetFailedPlaces();
  keepFailedHost(kept[0].origin, kept[0].at);
  EXPECT_EQ(Failover(places, clock).current().url, "https://o.example/g");
  // An hour on, the mirror is asked first again.
  clock.setWall(clock.wallSeconds() + 3601);
  EXPECT_TRUE(recentlyFailedHosts(clock.wallSeconds()).empty());
  EXPECT_EQ(Failover(places, clock).current().url, "https://a.example/g");
}

TEST_F(Mirrors, ARepairAsksTheNextPlaceWhenOneSendsTheWholeFileForARange) {
  const std::string list = gameBlocks();
  Host origin, whole, good;
  // The first mirror answers every range with the whole file (200).
  int wholeAsked = 0;
  whole.srv.route("/builds/game", [&](const httplib::Request&, httplib::Response& res) {
    ++wholeAsked;
    res.status = 200;
    res.set_chunked_content_provider(
        "application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
          if (offset >= game.size()) {
            sink.done();
            return true;
          }
          return sink.write(game.data() + offset, std::min<size_t>(game.size() - offset, 64 << 10));
        });
  });
  whole.file("/builds/game.blocks", list);
  good.file("/builds/game", game);
  const netwire::Build b = blockedBuild(list);
  const Sources from(origin.url("/manifest.json"), {whole.url("/"), good.url("/")});
  installDamaged({3, 8});
  progress p;
  EXPECT_EQ(installFrom(from, p, b), "ok");
  EXPECT_EQ(readFile(exePath("1.0")), game);
  // Asked once, then left for this repair; the blocks came from the next place.
  EXPECT_EQ(wholeAsked, 1);
  EXPECT_EQ(good.bytes(), 2 * (1 << 16));
  EXPECT_EQ(origin.bytes(), 0);
  EXPECT_EQ(p.Note(),
            "mirror " + whole.name() + " failed (sends no ranges); continuing from " + good.name());
}

TEST_F(Mirrors, AWrongBlockIsPinnedOnThePlaceThatSentItAndFetchedElsewhere) {
  // With the block list at hand, the blocks a mirror sends are checked as they
  // come: its good ones stay, its wrong one is its own fault, and the next
  // place sends only the rest.
  const std::string list = gameBlocks();
  std::string corrupt = game;
  corrupt[(20 << 16) + 5] ^= 1;
  Host origin, lying;
  lying.file("/builds/game", corrupt);
  origin.file("/rel/builds/game", game);
  const netwire::Build b = blockedBuild(list);
  makeDirs(versionPaths("1.0").dir);
  writeFile(versionPaths("1.0").blocks, list, 0600);
  progress p;
  EXPECT_EQ(installFrom(Sources(origin.url("/rel/manifest.json"), {lying.url("/")}), p, b), "ok");
  EXPECT_EQ(readFile(exePath("1.0")), game);
  EXPECT_EQ(origin.bytes(), static_cast<int64_t>(game.size()) - (20 << 16));
  EXPECT_EQ(p.Note(), "mirror " + lying.name() + " failed (sent a wrong file); continuing from " +
                          origin.name());
  EXPECT_NE(readFile(logPath()).find("the block at byte " + std::to_string(20 << 16)),
            std::string::npos);
}

}  // namespace
}  // namespace launcher
