// Installs that continue where a broken transfer stopped: against a server that
// drops a connection once, ignores ranges, changes the build, and counts bytes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <cstring>
#include <thread>

#include "launcher/install/install.h"
#include "launcher/install/resume.h"
#include "launcher/install/store.h"
#include "tests/support/range_server.h"
#include "tests/support/support.h"

namespace launcher {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

class Resume : public testing::Test {
 protected:
  DataRoot root;
  RangeServer srv;
  const std::string game = "#!/bin/sh\n" + randomBytes(4 << 20, 7);

  netwire::Build build(const std::string& body) {
    netwire::Build b;
    b.Version = "1.0";
    b.URL = srv.url();
    b.SHA256 = sha256Hex(body);
    b.Build = b.SHA256.substr(0, 16);
    b.Size = static_cast<int64_t>(body.size());
    return b;
  }
  // Installs `b` with short pauses between attempts; returns the error or "ok".
  std::string run(const netwire::Build& b, int attempts = 5) {
    progress p;
    InstallOptions o(30s);
    o.backoff = 10ms;
    o.attempts = attempts;
    install("http://127.0.0.1/manifest.json", b, p, o);
    return p.Err() ? p.Err()->text() : "ok";
  }
  size_t partSize() { return exists(partPath("1.0")) ? readFile(partPath("1.0")).size() : 0; }
};

TEST_F(Resume, AConnectionCutAt60PercentIsContinuedWithinTheInstall) {
  srv.setBody(game);
  srv.dropOnceAfter(game.size() * 6 / 10);
  EXPECT_EQ(run(build(game)), "ok");
  EXPECT_EQ(readFile(exePath("1.0")), game);
  EXPECT_LE(srv.bytesSent(), game.size() * 11 / 10);
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0], "|");
  EXPECT_TRUE(reqs[1].starts_with("bytes=")) << reqs[1];
  EXPECT_TRUE(reqs[1].ends_with("-|\"v2-" + std::to_string(game.size()) + "\"")) << reqs[1];
  EXPECT_FALSE(exists(partPath("1.0")));
  EXPECT_FALSE(exists(partRecordPath("1.0")));
}

TEST_F(Resume, AKilledInstallIsContinuedByTheNextOne) {
  srv.setBody(game);
  srv.pace(64 * 1024, 20ms);  // about 3 MiB a second
  auto b = build(game);
  auto env = currentEnv();
  env["LOCALAPPDATA"] = root.base();
  {
    Child c({binPath("crash_helper"), "install", "http://127.0.0.1/m.json", b.URL, b.SHA256, "1.0"}, env);
    ASSERT_TRUE(waitFor([&] { return srv.bytesSent() >= game.size() / 2; }));
    ::kill(c.pid(), SIGKILL);
    c.wait(10s);
  }
  ASSERT_TRUE(exists(partRecordPath("1.0")));
  const size_t kept = partSize();
  EXPECT_GT(kept, 0u);
  srv.pace(1 << 20, 0us);
  const size_t before = srv.bytesSent();
  // The bar starts where the download stopped.
  progress p;
  std::atomic<int64_t> firstDone{-1};
  std::thread watch([&] {
    waitFor([&] { return p.Stage() == "downloading" || p.Err() || p.ok; }, 20s);
    firstDone = p.done.load();
  });
  install("http://127.0.0.1/m.json", b, p, InstallOptions(30s));
  watch.join();
  ASSERT_TRUE(p.ok) << (p.Err() ? p.Err()->text() : "");
  EXPECT_GE(firstDone.load(), static_cast<int64_t>(kept));
  EXPECT_EQ(readFile(exePath("1.0")), game);
  EXPECT_LE(srv.bytesSent() - before, game.size() - kept + (1 << 20));
}

TEST_F(Resume, AServerWithoutRangesStillInstalls) {
  srv.setBody(game);
  srv.ignoreRanges();
  srv.dropOnceAfter(game.size() / 2);
  EXPECT_EQ(run(build(game)), "ok");
  EXPECT_EQ(readFile(exePath("1.0")), game);
}

TEST_F(Resume, ANewBuildAtTheSameURLIsNeverMixedWithTheOld) {
  srv.setBody(game);
  srv.dropOnceAfter(game.size() / 2);
  EXPECT_TRUE(run(build(game), 1).starts_with("download interrupted: "));
  ASSERT_GT(partSize(), 0u);
  // The manifest now names another build at the same address.
  const std::string next = "#!/bin/sh\n" + randomBytes(4 << 20, 8);
  srv.setBody(next);
  EXPECT_EQ(run(build(next)), "ok");
  EXPECT_EQ(readFile(exePath("1.0")), next);
  EXPECT_EQ(srv.requests().back(), "|");  // the kept part was not continued
}

TEST_F(Resume, AFailedVerificationStartsTheNextTryFromZero) {
  // The server's second half is not what the manifest signed.
  std::string wrong = game;
  wrong.back() ^= 1;
  srv.setBody(game);
  srv.dropOnceAfter(game.size() / 2);
  auto b = build(game);
  EXPECT_TRUE(run(b, 1).starts_with("download interrupted: "));
  srv.setBody(wrong);
  srv.ignoreRanges();  // the kept half stays valid only if the server continues it
  EXPECT_EQ(run(b), "the download does not match what the signed manifest describes");
  EXPECT_FALSE(exists(partPath("1.0")));
  EXPECT_FALSE(exists(partRecordPath("1.0")));
  srv.setBody(game);
  EXPECT_EQ(run(b), "ok");
  EXPECT_EQ(srv.requests().back(), "|");
}

TEST_F(Resume, ARangeTheServerCannotServeStartsOver) {
  // The part on disk already holds the whole build, as after a kill just before
  // the rename: the server answers 416 and the install fetches it again.
  auto b = build(game);
  writeFile(partPath("1.0"), game);
  ASSERT_TRUE(writePartRecord(partRecordPath("1.0"), PartRecord{b.SHA256, b.Size, "", b.URL}));
  srv.setBody(game);
  EXPECT_EQ(run(b), "ok");
  EXPECT_EQ(readFile(exePath("1.0")), game);
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0], "bytes=" + std::to_string(game.size()) + "-|");
  EXPECT_EQ(reqs[1], "|");
}

TEST_F(Resume, TooLittleSpaceEndsBeforeAnyDownload) {
  TempDir small;
  if (::mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{small.path()};
  ScopedEnv at("LOCALAPPDATA", small.path());
  srv.setBody(game);
  const std::string err = run(build(game));
  EXPECT_TRUE(err.starts_with("not enough free space: 21 MB needed, ")) << err;
  EXPECT_TRUE(err.ends_with(" MB free")) << err;
  EXPECT_TRUE(srv.requests().empty());
  EXPECT_FALSE(exists(partPath("1.0")));
}

TEST(PartSweep, KeepsOnlyPartsOfBuildsStillOffered) {
  DataRoot root;
  auto keep = [](const std::string& v, const std::string& sha) {
    writeFile(partPath(v), "part");
    if (!sha.empty()) {
      ASSERT_TRUE(writePartRecord(partRecordPath(v), PartRecord{sha, 10, "\"e\"", "http://h/" + v}));
    }
  };
  const std::string a(64, 'a'), b(64, 'b');
  keep("1.0", a);     // still offered: kept
  keep("2.0", b);     // another build of 2.0 is offered now: gone
  keep("3.0", a);     // 3.0 is offered no more: gone
  keep("4.0", "");    // no record yet (an install waiting for its answer): kept
  keep("5.0", b);     // being installed: kept
  netwire::Manifest m;
  netwire::Build o;
  o.Version = "1.0", o.SHA256 = std::string(64, 'A');
  m.Builds.push_back(o);
  o.Version = "2.0", o.SHA256 = a;
  m.Builds.push_back(o);
  sweepParts(m, "5.0");
  EXPECT_TRUE(exists(partPath("1.0")));
  EXPECT_FALSE(exists(partPath("2.0")));
  EXPECT_FALSE(exists(partRecordPath("2.0")));
  EXPECT_FALSE(exists(partPath("3.0")));
  EXPECT_TRUE(exists(partPath("4.0")));
  EXPECT_TRUE(exists(partPath("5.0")));
}

}  // namespace
}  // namespace launcher
