// Faults and hostile input: an install, a state save and a self-update ended at
// every call that touches the disk; servers that never stop sending, bomb,
// trickle, loop or lie.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>

#include "launcher/check/retrieve.h"
#include "launcher/install/install.h"
#include "launcher/install/preload.h"
#include "launcher/install/resume.h"
#include "launcher/net/download.h"
#include "launcher/state/state.h"
#include "launcher/store/log.h"
#include "launcher/store/store.h"
#include "netwire/build/seal.h"
#include "platform/fault.h"
#include "platform/path.h"
#include "tests/support/clock.h"
#include "tests/support/server.h"
#include "tests/support/settings.h"
#include "tests/support/support.h"

namespace launcher {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Runs `argv` once for every call it makes that changes the disk, ended
// (AMBREVAST_CRASH_AT) right before that call as a kill at that moment would,
// then `check`s what it left; the run after the last call runs to its end.
// Returns the number of runs that were ended.
int crashAtEveryCall(const std::vector<std::string>& argv, std::map<std::string, std::string> env,
                     const std::function<void(int call)>& check) {
  for (int call = 1; call < 5000; ++call) {
    env["AMBREVAST_CRASH_AT"] = std::to_string(call);
    const auto r = run(argv, env);
    if (r.status != platform::fault::kCrashStatus) {
      EXPECT_EQ(r.status, 0) << r.err;
      return call - 1;
    }
    check(call);
    if (testing::Test::HasFatalFailure()) return call;
  }
  ADD_FAILURE() << "the run never ended";
  return 0;
}

TEST(CrashConsistency, InstallIsAllOrNothing) {
  DataRoot root;
  TestServer srv;
  // Three pieces of the download buffer and a bit: several writes on the way.
  const std::string game = "#!/bin/sh\n" + randomBytes(800 << 10, 3);
  srv.file("/g", game);
  auto env = currentEnv();
  env["LOCALAPPDATA"] = root.base();
  const std::vector<std::string> install = {binPath("crash_helper"),   "install",
                                            srv.url("/manifest.json"), srv.url("/g"),
                                            sha256Hex(game),           "1.0"};
  const int ended = crashAtEveryCall(install, env, [&](int call) {
    // Either the whole verified build is in place or no executable at all.
    if (isInstalled("1.0")) {
      ASSERT_EQ(readFile(exePath("1.0")), game) << "call " << call;
    }
    // The next run recovers from whatever this one left.
    auto r = run(install, env);
    ASSERT_EQ(r.status, 0) << "call " << call << ": " << r.err;
    ASSERT_EQ(readFile(exePath("1.0")), game) << "call " << call;
    ASSERT_FALSE(exists(versionPaths("1.0").part)) << "call " << call;
    ASSERT_TRUE(uninstall("1.0"));
  });
  EXPECT_GT(ended, 20);
  EXPECT_EQ(readFile(exePath("1.0")), game);
}

// A sealed build turned into the plaintext in place, killed at every call: each
// block is still the encrypted copy's or already the plaintext's, a block torn
// by a kill mid-write is mended from the journal, and the next run ends with
// the exact plaintext without anything downloaded.
TEST(CrashConsistency, UnsealInPlaceContinuesAfterAKillAnywhere) {
  DataRoot root;
  constexpr size_t kBlock = 64 << 10;
  const std::string plain = "#!/bin/sh\n" + randomBytes(2 * kBlock + 1000, 11);
  const auto key = netwire::SealKey::Fresh().value();
  std::string copy = plain;
  ASSERT_TRUE(key.Apply(copy.data(), copy.size(), 0));
  const VersionPaths paths = versionPaths("2.0");
  auto fresh = [&] {
    makeDirs(paths.dir);
    writeFile(paths.game, copy, 0600);
    ::unlink(paths.unseal.c_str());
    ASSERT_TRUE(writePreload(paths, {"2027-01-15T18:00:00Z", sha256Hex(copy)}));
  };
  fresh();
  auto env = currentEnv();
  env["LOCALAPPDATA"] = root.base();
  const std::vector<std::string> unseal = {
      binPath("crash_helper"), "unseal", "2.0", key.keyHex(), key.nonceHex(), sha256Hex(plain),
      std::to_string(kBlock)};
  int torn = 0;
  const int ended = crashAtEveryCall(unseal, env, [&](int call) {
    const std::string now = readFile(paths.game);
    ASSERT_EQ(now.size(), plain.size()) << "call " << call;
    for (size_t at = 0; at < now.size(); at += kBlock) {
      const std::string_view block = std::string_view(now).substr(at, kBlock);
      ASSERT_TRUE(block == std::string_view(plain).substr(at, kBlock) ||
                  block == std::string_view(copy).substr(at, kBlock))
          << "call " << call << ", block " << at / kBlock;
    }
    // Every other kill tears the block the journal holds, as a kill in the
    // middle of its write would.
    auto rec = readPreload(paths);
    if (exists(paths.unseal) && rec && !rec->sealed.empty() && call % 2 == 0) {
      // Two slots, each a head of 48 bytes (index, length, digest) and a block:
      // the later block whose head is written is the one being turned.
      const std::string journal = readFile(paths.unseal);
      int64_t index = -1;
      for (size_t slot : {size_t{0}, 48 + kBlock}) {
        int64_t i = 0, length = 0;
        if (journal.size() < slot + 16) continue;
        std::memcpy(&i, journal.data() + slot, 8);
        std::memcpy(&length, journal.data() + slot + 8, 8);
        if (length > 0) index = std::max(index, i);
      }
      if (index >= 0) {
        std::string mixed = now;
        mixed.replace(static_cast<size_t>(index) * kBlock, 1000, 1000, '\0');
        writeFile(paths.game, mixed, 0600);
        ++torn;
      }
    }
    auto r = run(unseal, env);
    ASSERT_EQ(r.status, 0) << "call " << call << ": " << r.err;
    ASSERT_EQ(readFile(paths.game), plain) << "call " << call;
    ASSERT_FALSE(exists(paths.unseal)) << "call " << call;
    ASSERT_EQ(readPreload(paths)->sealed, "") << "call " << call;
    fresh();
  });
  EXPECT_GT(ended, 10);
  EXPECT_GT(torn, 2);
  EXPECT_EQ(readFile(paths.game), plain);
}

TEST(CrashConsistency, StateFileIsOldOrNewAndAlwaysReadable) {
  DataRoot root;
  auto env = currentEnv();
  env["LOCALAPPDATA"] = root.base();
  const int ended = crashAtEveryCall({binPath("crash_helper"), "state", "3"}, env, [&](int call) {
    if (!exists(statePath())) return;
    const std::string raw = readFile(statePath());
    auto s = decodeState(raw);
    // A complete file: it is exactly what saving its content writes.
    ASSERT_EQ(encodeState(s), raw) << "call " << call;
    ASSERT_TRUE(s.LastManifest.starts_with("stamp-")) << raw;
  });
  EXPECT_GT(ended, 10);
}

TEST(CrashConsistency, SelfUpdateKeepsALauncher) {
  TempDir dir;
  TestServer srv;
  const std::string helper = readFile(binPath("selfupdate_helper"));
  const std::string next = "#!/bin/sh\nexit 0\n" + std::string(600 << 10, '#');
  srv.file("/l", next);
  auto env = currentEnv();
  env["SU_MANIFEST"] = srv.url("/manifest.json");
  env["SU_URL"] = "l";
  env["SU_SHA256"] = sha256Hex(next);
  env["SU_BUILD"] = env["SU_SHA256"].substr(0, 16);
  env["SU_RECORD"] = dir / "record";
  const std::string exe = dir / "launcher";
  auto fresh = [&] {
    writeFile(exe, helper, 0755);
    ::unlink((exe + ".old").c_str());
    ::unlink((exe + ".new").c_str());
  };
  fresh();
  const int ended = crashAtEveryCall({exe}, env, [&](int call) {
    // A whole launcher is at its path at every moment, the old one or the new.
    ASSERT_TRUE(exists(exe)) << "call " << call;
    const std::string got = readFile(exe);
    ASSERT_TRUE(got == helper || got == next) << "call " << call;
    fresh();
  });
  EXPECT_GT(ended, 10);
}

// A GET whose whole exchange may take `timeout`.
base::Result<std::string> get(const std::string& url, size_t max,
                              std::chrono::milliseconds timeout) {
  Settings s = testSettings();
  s.getTimeout = timeout;
  return getBody(s, url, max);
}

TEST(HostileServer, EndlessManifestBodyIsCutAtTheLimit) {
  TestServer srv;
  srv.route("/endless", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      static const std::string chunk(64 << 10, ' ');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  auto body = get(srv.url("/endless"), netwire::kManifestLimit, 20s);
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_EQ(body->size(), netwire::kManifestLimit);
}

TEST(HostileServer, GzipBombStopsAtTheLimit) {
  TestServer srv;
  const std::string bomb = gzip(std::string(64 << 20, '\0'));  // 64 MiB in about 64 KiB
  srv.route("/bomb", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(bomb, "application/json");
  });
  struct rusage before, after;
  ::getrusage(RUSAGE_SELF, &before);
  auto body = get(srv.url("/bomb"), netwire::kManifestLimit, 20s);
  ::getrusage(RUSAGE_SELF, &after);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->size(), netwire::kManifestLimit);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 << 10);  // KiB: far below the bomb's size
}

TEST(HostileServer, LoopsHugeHeadersAndTricklesFail) {
  TestServer srv;
  srv.route("/loop", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(srv.url("/loop"));
  });
  srv.route("/huge", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Filler", std::string(1 << 20, 'h'));
    res.set_content("{}", "application/json");
  });
  srv.stall("/trickle", "{");
  EXPECT_FALSE(get(srv.url("/loop"), 100, 10s));
  EXPECT_FALSE(get(srv.url("/huge"), 100, 10s));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(get(srv.url("/trickle"), 100, 500ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(HostileServer, ATrickleIsAStallButASlowHonestDownloadIsNot) {
  // The stall rule in small: fewer than 1 KiB in a second of the download's
  // clock ends an attempt.
  DataRoot root;
  TestServer srv;
  TestClock clock;
  const std::string game = "#!/bin/sh\n" + std::string(3000, 'g');
  // Two bytes every 100 ms, for ever: never silent, never useful.
  srv.route("/rel/trickle", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
          clock.advance(100ms);
          std::this_thread::sleep_for(1ms);
          return offset < game.size() && sink.write(game.data() + offset, 2);
        });
  });
  srv.file("/rel/game", game);
  netwire::Build b;
  b.Version = "1.0";
  b.SHA256 = sha256Hex(game);
  b.Size = static_cast<int64_t>(game.size());
  Settings opts = testSettings("", &clock);  // no whole-download time cap
  opts.stall = 1s;
  opts.attempts = 2;
  opts.backoff = 10ms;
  b.URL = "trickle";
  progress trickled;
  install(srv.url("/rel/manifest.json"), b, trickled, opts);
  ASSERT_NE(trickled.Err(), nullptr);
  EXPECT_NE(trickled.Err()->text().find("stalled: less than 1024 bytes in 1 s"), std::string::npos)
      << trickled.Err()->text();
  // A speed cap far below 1 KiB a second is the player's choice, never a stall:
  // three seconds of it finish the build.
  b.URL = "game";
  opts.maxRate = 1000;
  progress capped;
  install(srv.url("/rel/manifest.json"), b, capped, opts);
  EXPECT_TRUE(capped.ok.load()) << (capped.Err() ? capped.Err()->text() : "");
}

TEST(HostileServer, ABodyLongerThanTheSignedSizeStopsThere) {
  // A hostile mirror streams on and on: the transfer stops at the signed size.
  DataRoot root;
  TestServer srv;
  const std::string good = "#!/bin/sh\n";
  std::atomic<size_t> sent{0};
  srv.route("/rel/g", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/octet-stream", [&](size_t, httplib::DataSink& sink) {
          const std::string chunk = good + std::string(65536 - good.size(), 'x');
          sent += chunk.size();
          return sent < (256u << 20) && sink.write(chunk.data(), chunk.size());
        });
  });
  netwire::Build b;
  b.Version = "1.0";
  b.URL = "g";
  b.Size = static_cast<int64_t>(good.size());
  b.SHA256 = sha256Hex(good);
  progress p;
  install(srv.url("/rel/manifest.json"), b, p, timedSettings(10s));
  ASSERT_NE(p.Err(), nullptr);
  EXPECT_EQ(p.Err()->text(), "the download is larger than the signed manifest says");
  EXPECT_FALSE(isInstalled("1.0"));
  EXPECT_FALSE(exists(versionDir("1.0") + "/ambrevast.part"));
  EXPECT_FALSE(exists(versionDir("1.0") + "/ambrevast.part.json"));
  EXPECT_LT(sent.load(), 64u << 20);
}

TEST(HostileMachine, LinksPlantedAtEveryTemporaryNameAreNeverFollowed) {
  // Another program plants a link where the launcher is about to make a file:
  // the file it points to stays as it was, and the launcher's work goes on.
  DataRoot root;
  TestServer srv;
  TempDir elsewhere;
  const std::string game = "#!/bin/sh\nexit 0\n";
  srv.file("/rel/game", game);
  netwire::Build b;
  b.Version = "1.0";
  b.URL = "game";
  b.SHA256 = sha256Hex(game);
  b.Size = static_cast<int64_t>(game.size());
  struct Case {
    const char* name;
    std::function<std::string()> plantAt;  // the temporary name
    std::function<bool()> work;            // true when the work got done
  };
  const std::vector<Case> cases = {
      {"the state file's temporary file", [] { return statePath() + ".tmp"; },
       [] {
         saveState({.LastManifest = "s", .LastPlayed = "p"});
         return loadState().LastManifest == "s";
       }},
      {"a part record's temporary file", [] { return versionPaths("2.0").partRecord + ".tmp"; },
       [] {
         return writePartRecord(versionPaths("2.0").partRecord, PartRecord{"ab", 1, "", "u"})
             .has_value();
       }},
      {"the part file of a build", [] { return versionPaths("1.0").part; },
       [&] {
         progress p;
         install(srv.url("/rel/manifest.json"), b, p, timedSettings(10s));
         return p.ok.load() && readFile(exePath("1.0")) == game;
       }},
      {"a patch or the launcher's .new (a fresh download)",
       [] { return versionDir("2.0") + "/ambrevast.patch"; },
       [&] {
         DownloadRequest req;
         req.places = {{srv.url("/rel/game")}};
         req.path = versionDir("2.0") + "/ambrevast.patch";
         req.settings.timeout = 10s;
         const std::string path = req.path;
         return downloadVerified(std::move(req), Expected{b.SHA256, "", Expected::Id::none}, {})
                    .has_value() &&
                readFile(path) == game;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string victim = elsewhere / "victim";
    writeFile(victim, "untouched", 0644);
    const std::string at = c.plantAt();
    makeDirs(platform::dirName(at));
    ::unlink(at.c_str());
    ASSERT_EQ(::symlink(victim.c_str(), at.c_str()), 0);
    EXPECT_TRUE(c.work());
    EXPECT_EQ(readFile(victim), "untouched");
  }
}

TEST(HostileMachine, AnythingButARegularFileInTheDataFolderIsRefusedAtOnce) {
  // A FIFO at a name the launcher reads would hold it until somebody writes;
  // a link at a lock file would create or lock a file elsewhere.
  DataRoot root;
  TempDir elsewhere;
  makeDirs(versionDir("1.0"));
  makeDirs(platform::dirName(statePath()) + "/locks");
  struct Case {
    const char* name;
    std::string at;
    std::function<void()> work;  // must end at once, whatever it does
  };
  const std::vector<Case> cases = {
      {"the state file", statePath(), [] { EXPECT_EQ(loadState().LastManifest, ""); }},
      {"the kept manifest", keptManifestPath(),
       [] { EXPECT_FALSE(keptManifest("http://127.0.0.1:1/m.json", testSettings())); }},
      {"a part's record", versionPaths("1.0").partRecord,
       [] { EXPECT_FALSE(readPartRecord(versionPaths("1.0").partRecord)); }},
      {"the log", platform::dirName(statePath()) + "/launcher.log",
       [] { logLine("nothing waits"); }},
      {"a version's lock", platform::dirName(statePath()) + "/locks/1.0.lock",
       [] {
         auto lock = lockVersion("1.0");
         ASSERT_FALSE(lock);
         EXPECT_TRUE(lock.error().text().ends_with(": not a regular file")) << lock.error().text();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::mkfifo(c.at.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    c.work();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ::unlink(c.at.c_str());
  }
  // A lock file is never opened through a link.
  const std::string lock = platform::dirName(statePath()) + "/locks/1.0.lock";
  ASSERT_EQ(::symlink((elsewhere / "made").c_str(), lock.c_str()), 0);
  EXPECT_FALSE(lockVersion("1.0"));
  EXPECT_FALSE(exists(elsewhere / "made"));
}

}  // namespace
}  // namespace launcher
