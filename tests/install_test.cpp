// Installing builds from a loopback server: no executable that did not pass every
// check, and no part file left but one a broken transfer can continue.

#include "launcher/install/install.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <thread>

#include "launcher/net/download.h"
#include "launcher/store/log.h"
#include "launcher/store/store.h"
#include "tests/support/clock.h"
#include "tests/support/server.h"
#include "tests/support/settings.h"
#include "tests/support/support.h"

namespace launcher {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// The speed is measured on the settings' clock from the bytes of the last few
// seconds: unknown for the first ones, then over a window that slides; a wait to
// try again, or a count that went back (a transfer begun afresh), starts it over.
TEST(Progress, SpeedIsKnownAfterAFewSecondsAndSlides) {
  // With a megabyte as the unit, the expected rates read as MB over seconds, and the divisions
  // below truncate just as integer rates do.
  constexpr int64_t MB = 1 << 20;
  TestClock clock;
  progress p;
  // Moves the clock first and adds the bytes after, so each measurement sees them as having
  // arrived by the end of the interval.
  auto arrive = [&](int64_t bytes, std::chrono::milliseconds after) {
    clock.advance(after);
    p.done += bytes;
    p.measure(clock);
    return p.rate.load();
  };
  EXPECT_EQ(arrive(0, 0ms), 0);
  EXPECT_EQ(arrive(MB, 1s), 0);
  EXPECT_EQ(arrive(MB, 1s), 0);
  EXPECT_EQ(arrive(MB, 1s), MB);         // 3 MB in 3 s
  EXPECT_EQ(arrive(4 * MB, 500ms), MB);  // a chunk within the second: no new sample
  // The sample at four seconds takes in the 4 MB chunk that was held back: 7 MB since the start,
  // over 4 s.
  EXPECT_EQ(arrive(0, 500ms), 7 * MB / 4);
  // 8 MB over 5 s. One second later the window runs from 1 MB at 1 s to 9 MB at 6 s, again 8 MB
  // over 5 s, so the rate stays the same.
  EXPECT_EQ(arrive(MB, 1s), 8 * MB / 5);
  EXPECT_EQ(arrive(MB, 1s), 8 * MB / 5);  // the first second has left the window
  EXPECT_GT(p.rateAt.load(), 0);
  showWaiting(p, 2s, clock);
  // The wait threw the old samples away, so this one is the first of a new window and the rate
  // needs three more seconds.
  EXPECT_EQ(arrive(MB, 2s), 0);
  EXPECT_EQ(arrive(MB, 1s), 0);
  EXPECT_EQ(arrive(MB, 1s), 0);
  EXPECT_EQ(arrive(MB, 1s), MB);
  // The count falls from 13 MB to 1 MB at the next measurement. Without a fresh start the
  // difference would be negative.
  p.done = 0;
  EXPECT_EQ(arrive(MB, 1s), 0);
}

// Each test gets its own data folder and loopback server. Tests describe a build with build(),
// serve its bytes under /rel beside the manifest's address, and go through run(), which also
// checks the part file after every outcome.
class Install : public testing::Test {
 protected:
  DataRoot root;
  TestServer srv;
  // 300,020 bytes: more than the 100,000 allowed in the file size test, and more than four chunks
  // of 64 KiB.
  const std::string game = "#!/bin/sh\necho game\n" + std::string(300000, '#');

  // The hash is taken from `body`, not from what the server holds at `url`, so a test can make the
  // two disagree. A relative `url` is resolved against the manifest's address: "g" is fetched from
  // /rel/g.
  netwire::Build build(const std::string& version, const std::string& body,
                       const std::string& url) {
    netwire::Build b;
    b.Version = version;
    b.URL = url;
    b.SHA256 = sha256Hex(body);
    // The build id is the first 16 hex digits of the SHA-256, so a changed hash with an unchanged
    // id still fails on the hash.
    b.Build = b.SHA256.substr(0, 16);
    return b;
  }
  std::string manifestURL() const { return srv.url("/rel/manifest.json"); }
  std::string dir(const std::string& v) const { return root.data() + "/versions/" + v; }

  // Runs an install (short pauses between attempts) and returns its error text,
  // or "ok". Only a transfer that broke off keeps its part file, with its record.
  std::string run(const netwire::Build& b, progress& p, std::chrono::milliseconds timeout = 10s) {
    Settings o = timedSettings(timeout);
    o.backoff = 10ms;
    install(manifestURL(), b, p, o);
    const std::string part = dir(safeVersion(b.Version)) + "/ambrevast.part";
    if (p.Err() && p.Err()->text().starts_with("download interrupted: ")) {
      // The part and its record stand or fall together: a part without a record could not be
      // continued, and a record without a part describes nothing.
      EXPECT_EQ(exists(part), exists(part + ".json"));
    } else {
      // Any other outcome, success included, must leave neither file behind.
      EXPECT_FALSE(exists(part));
      EXPECT_FALSE(exists(part + ".json"));
    }
    if (p.Err()) {
      EXPECT_FALSE(p.ok.load());
      return p.Err()->text();
    }
    EXPECT_TRUE(p.ok.load());
    EXPECT_EQ(p.Stage(), "done");
    return "ok";
  }
  std::string run(const netwire::Build& b) {
    progress p;
    return run(b, p);
  }
};

TEST_F(Install, InstallsAVerifiedBuild) {
  srv.file("/rel/builds/game-1.0", game);
  // The leading slash does not lead to the server's root: the file is served under /rel, the
  // manifest's folder, and is still found.
  auto b = build("1.0", game, "/builds/game-1.0");
  progress p;
  ASSERT_EQ(run(b, p), "ok");
  EXPECT_EQ(readFile(exePath("1.0")), game);
  struct stat st;
  ASSERT_EQ(::stat(exePath("1.0").c_str(), &st), 0);
  // The mask takes in the set-id and sticky bits too, so the mode must be exactly 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(p.total.load(), static_cast<int64_t>(game.size()));  // from the content length
  EXPECT_EQ(p.done.load(), static_cast<int64_t>(game.size()));
  EXPECT_EQ(p.frac(), 1.0);
  EXPECT_EQ(installed(), std::vector<std::string>{"1.0"});

  // Upper-case SHA-256 is accepted; an empty build id skips only the comparison.
  for (auto& c : b.SHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  b.Build.clear();
  EXPECT_EQ(run(b), "ok");
}

TEST_F(Install, FailureTable) {
  srv.file("/rel/g", game);
  srv.status("/rel/missing", 404);
  // Sends 1,000 bytes but announces the full 300,020, so the connection ends before the body does.
  srv.cut("/rel/cut", game.substr(0, 1000), game.size());
  const std::string mismatch = "the download does not match what the signed manifest describes";
  const std::string wrongBuild = "the download is not the build the manifest names";

  struct Case {
    std::string name;
    // Applied to a fresh, valid build, so the one change is what makes the case fail.
    std::function<void(netwire::Build&)> change;
    std::string want;  // exact text, or a prefix ending in a blank
  };
  // An empty SHA-256 counts as a mismatch, unlike an empty build id, which skips its check.
  // Capitals are refused in the build id though accepted in the SHA-256. The wrong hash swaps the
  // first digit for 0, or for 1 if it was 0 already, so it always differs.
  const std::vector<Case> cases = {
      {"404", [](auto& b) { b.URL = "missing"; }, "download failed: server said 404 Not Found"},
      {"no server", [](auto& b) { b.URL = "http://127.0.0.1:1/g"; }, "download failed: get "},
      {"cut body", [](auto& b) { b.URL = "cut"; }, "download interrupted: get "},
      {"wrong sha", [](auto& b) { b.SHA256[0] = b.SHA256[0] == '0' ? '1' : '0'; }, mismatch},
      {"empty sha", [](auto& b) { b.SHA256.clear(); }, mismatch},
      {"sha with a line end", [](auto& b) { b.SHA256 += "\n"; }, mismatch},
      {"wrong build", [](auto& b) { b.Build = "0000000000000000"; }, wrongBuild},
      {"build in capitals",
       [](auto& b) {
         for (auto& c : b.Build) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       wrongBuild},
      {"no url", [](auto& b) { b.URL.clear(); }, "download failed: server said 404 Not Found"},
  };
  for (const auto& c : cases) {
    auto b = build("2.0", game, "g");
    c.change(b);
    progress p;
    std::string got = run(b, p);
    if (c.want.ends_with(' ')) {
      EXPECT_TRUE(got.starts_with(c.want)) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
    // The directory exists after a failure, so its presence alone must not make a version count as
    // installed.
    EXPECT_FALSE(isInstalled("2.0")) << c.name;
    EXPECT_TRUE(exists(dir("2.0"))) << c.name;  // the directory stays
  }
  // The inner error stays reachable.
  auto b = build("2.0", game, "missing");
  progress p;
  run(b, p);
  // The outer text adds "download failed: " while the cause keeps the server's answer alone.
  ASSERT_NE(p.Err()->cause(), nullptr);
  EXPECT_EQ(p.Err()->cause()->text(), "server said 404 Not Found");
}

TEST_F(Install, FileSystemFailures) {
  srv.file("/rel/g", game);
  // The version directory cannot be made: a file stands where the versions go.
  writeFile(root.data() + "/versions", "file");
  // The error names the parent that could not be made, not the version's own directory below it.
  EXPECT_EQ(run(build("1.0", game, "g")), "mkdir " + root.data() + "/versions: not a directory");
  ::unlink((root.data() + "/versions").c_str());

  // The part file cannot be made.
  makeDirs(dir("1.0") + "/ambrevast.part/x");
  // Calls install() directly, because run() would expect the part path to be gone, and here the
  // directory in its place stays.
  progress p;
  install(manifestURL(), build("1.0", game, "g"), p, testSettings());
  ASSERT_NE(p.Err(), nullptr);
  EXPECT_EQ(p.Err()->text(), "remove " + dir("1.0") + "/ambrevast.part: is a directory");
  EXPECT_EQ(srv.hits("/rel/g"), 0);  // nothing was fetched
  ASSERT_EQ(std::system(("rm -rf '" + dir("1.0") + "'").c_str()), 0);

  // The rename fails: a non-empty directory stands where the executable goes.
  makeDirs(dir("3.0") + "/ambrevast/keep");
  // The download itself succeeds here, so run() also checks that a failed rename removes the
  // finished part.
  std::string got = run(build("3.0", game, "g"));
  EXPECT_TRUE(got.starts_with("rename " + dir("3.0") + "/ambrevast.part")) << got;
  EXPECT_TRUE(exists(dir("3.0") + "/ambrevast/keep"));
}

TEST_F(Install, WriteFailureUnderAFileSizeLimit) {
  srv.file("/rel/g", game);
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write fail with an error instead.
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = old;
  // Lowers the soft limit alone. The hard limit stays, so the old value can be put back without
  // privileges.
  lim.rlim_cur = 100000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
  progress p;
  install(manifestURL(), build("1.0", game, "g"), p, testSettings());
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  // The limit holds for the whole process, so it is lifted before the first check that could leave
  // the test early.
  ASSERT_NE(p.Err(), nullptr);
  EXPECT_EQ(p.Err()->text(), "write " + dir("1.0") + "/ambrevast.part: file too large");
  // The part is removed although bytes had arrived: a failed write is not a broken transfer to
  // continue.
  EXPECT_FALSE(exists(dir("1.0") + "/ambrevast.part"));
  EXPECT_EQ(p.Stage(), "downloading");
}

TEST_F(Install, LeftoversAndReinstall) {
  srv.file("/rel/g", game);
  // This leftover has no record, so it must not be continued. Written over without being cut, it
  // would keep 199,980 stale bytes at its end and fail the hash.
  writeFile(dir("1.0") + "/ambrevast.part", std::string(500000, 'L'));  // longer than the build
  ASSERT_EQ(run(build("1.0", game, "g")), "ok");
  EXPECT_EQ(readFile(exePath("1.0")), game);
  const std::string next = game + "v2";
  srv.file("/rel/g2", next);
  // Same version, other contents: the new build replaces the installed one.
  ASSERT_EQ(run(build("1.0", next, "g2")), "ok");
  EXPECT_EQ(readFile(exePath("1.0")), next);
}

TEST_F(Install, TotalComesFromSizeOrLength) {
  srv.file("/rel/g", game);
  srv.route("/rel/gz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(gzip(game), "application/octet-stream");
  });
  // A chunked answer carries no content length. The provider is called with the offset reached so
  // far, and sends four full chunks and a last one of 37,876 bytes.
  srv.route("/rel/chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/octet-stream", [&](size_t off, httplib::DataSink& sink) {
          if (off < game.size()) {
            sink.write(game.data() + off, std::min<size_t>(65536, game.size() - off));
          } else {
            sink.done();
          }
          return true;
        });
  });
  struct Case {
    std::string url;
    int64_t size, total;
    double frac;
  };
  const int64_t n = static_cast<int64_t>(game.size());
  // A positive size wins over the content length, even a wrong one: twice the real size ends at
  // 0.5 and still installs. Zero or less falls back to the length, and a compressed or chunked
  // answer leaves the total at -1, with a fraction of 0.
  const std::vector<Case> cases = {
      {"g", 0, n, 1.0},   {"g", n, n, 1.0},         {"g", n * 2, n * 2, 0.5},
      {"gz", 0, -1, 0.0}, {"chunked", -5, -1, 0.0}, {"chunked", n * 4, n * 4, 0.25},
  };
  for (const auto& c : cases) {
    auto b = build("1.0", game, c.url);
    b.Size = c.size;
    progress p;
    ASSERT_EQ(run(b, p), "ok") << c.url;
    EXPECT_EQ(p.total.load(), c.total) << c.url << " " << c.size;
    // For the gzip case too this is the unpacked size, not the bytes on the wire.
    EXPECT_EQ(p.done.load(), n);
    EXPECT_DOUBLE_EQ(p.frac(), c.frac) << c.url << " " << c.size;
  }
}

TEST_F(Install, SlowDownloadTimesOutWhileBytesArrive) {
  srv.stall("/rel/slow", game.substr(0, 100));
  progress p;
  EXPECT_TRUE(run(build("1.0", game, "slow"), p, 300ms).starts_with("download interrupted: "));
  EXPECT_EQ(p.done.load(), 100);
}

TEST_F(Install, TheLogKeepsTheWholeStoryAndNoSecret) {
  srv.status("/builds/missing", 404);
  auto b = build("1.0", game, "http://player:secret@" + srv.url("/builds/missing").substr(7));
  EXPECT_EQ(run(b), "download failed: server said 404 Not Found");
  const std::string log = readFile(logPath());
  const std::string shown = srv.url("/builds/missing");
  EXPECT_NE(log.find(" install 1.0 from " + shown + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" install of 1.0 failed: download failed: server said 404 Not Found\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  EXPECT_EQ(log.find("player"), std::string::npos) << log;
  struct stat st;
  ASSERT_EQ(::stat(logPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A full log starts afresh; the one before is kept.
  writeFile(logPath(), std::string(kLogLimit - 10, 'x'), 0600);
  logLine("one more");
  EXPECT_TRUE(readFile(logPath()).ends_with(" one more\n"));
  EXPECT_EQ(readFile(logPath() + ".old").size(), static_cast<size_t>(kLogLimit - 10));
}

TEST_F(Install, EveryByteReceivedIsWrittenWhileTheServerPauses) {
  // A slow disk keeps the writer behind; the server then sends nothing more.
  const std::string first = randomBytes((1 << 20) + 100, 5);
  srv.stall("/paused", first);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> written{0};
  std::atomic<int> calls{0};
  DownloadRequest req;
  req.places = {{srv.url("/paused")}};
  req.path = root.data() + "/paused.part";
  makeDirs(root.data());
  // Longer than the ten seconds waited below, so a timeout cannot end the transfer and flush the
  // rest in its place.
  req.settings.timeout = 20s;
  req.cancel = &stop;
  DownloadHooks hooks;
  hooks.onWritten = [&](size_t n) {
    // Delays the first two writes by 200 ms each, so that received bytes pile up behind the
    // writer.
    if (calls++ < 2) std::this_thread::sleep_for(200ms);
    written += static_cast<int64_t>(n);
  };
  // The hash "00" can match nothing, but the transfer is stopped before that matters, so the
  // result is dropped. The thread uses `req` and the counters by reference, so it must be joined
  // before they go.
  std::thread t([&] { (void)downloadVerified(std::move(req), Expected{"00", ""}, hooks); });
  EXPECT_TRUE(waitFor([&] { return written.load() == static_cast<int64_t>(first.size()); }, 10s))
      << written.load();
  // Reached even if the wait failed, since that is an EXPECT: leaving with the thread unjoined
  // would end the whole process.
  stop = true;
  t.join();
  EXPECT_EQ(readFile(root.data() + "/paused.part"), first);
}

TEST_F(Install, ReaderSeesMonotonicProgress) {
  const std::string big(8 << 20, 'x');
  srv.file("/rel/big", big);
  progress p;
  std::atomic<bool> finished{false};
  // Plain bools are enough: the reader writes them, and this thread looks at them after the join.
  bool sawDoneWithOk = true, monotonic = true;
  std::thread reader([&] {
    int64_t last = 0;
    while (!finished.load()) {
      const int64_t d = p.done.load();
      monotonic = monotonic && d >= last;
      last = d;
      // Reads `ok` before the stage, so the stage must be set to "done" before `ok` turns true.
      // The other order would let a reader see success in an earlier stage.
      if (p.ok.load() && p.Stage() != "done") sawDoneWithOk = false;
      (void)p.frac();
      (void)p.Err();
    }
  });
  // An EXPECT, so that a failed install still goes on to stop and join the reader.
  EXPECT_EQ(run(build("9.0", big, "big"), p), "ok");
  finished = true;
  reader.join();
  EXPECT_TRUE(monotonic);
  EXPECT_TRUE(sawDoneWithOk);
}

}  // namespace
}  // namespace launcher
