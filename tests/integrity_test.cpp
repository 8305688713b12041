// Installed builds damaged after their install: -verify and -play run as a player
// runs them, and repairs that fetch only the damaged blocks from a server that
// counts what it sends.

#include "launcher/install/integrity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>

#include "launcher/check/retrieve.h"
#include "launcher/install/install.h"
#include "launcher/install/resume.h"
#include "launcher/store/store.h"
#include "netwire/build/blocks.h"
#include "tests/support/range_server.h"
#include "tests/support/server.h"
#include "tests/support/settings.h"
#include "tests/support/support.h"

namespace launcher {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

constexpr int64_t kBlock = 64 << 10;

// A game that leaves a mark beside itself when it runs, then bytes that never run.
std::string game(size_t size, unsigned seed) {
  const std::string head = "#!/bin/sh\ntouch \"$0.ran\"\nexit 0\n";
  return head + randomBytes(size - head.size(), seed);
}

// The damages a disk, a full disk or a tool does to a file.
struct Damage {
  const char* name;
  std::function<void(std::string&)> apply;
  std::vector<int64_t> blocks;  // the blocks of 2.0 it damages
};

std::vector<Damage> damages() {
  return {
      {"one flipped byte", [](std::string& b) { b[3 * kBlock + 17] ^= 0x20; }, {3}},
      {"a truncated file", [](std::string& b) { b.resize(8 * kBlock + 10); }, {8, 9, 10}},
      {"a zeroed block",
       [](std::string& b) { b.replace(7 * kBlock, kBlock, std::string(kBlock, '\0')); },
       {7}},
  };
}

class Integrity : public testing::Test {
 protected:
  DataRoot root;
  TempDir rel;
  TestServer srv;      // the manifest, its signature and the block lists
  RangeServer builds;  // the build of 2.0, counting the bytes it sends
  // Ten blocks of 64 KiB and a short one; and a build of one block.
  const std::string g2 = game(10 * kBlock + 1000, 21), g1 = game(5000, 22);
  netwire::Manifest m;
  const std::string pub = e2ePublicKey();

  std::string manifestURL() const { return srv.url("/manifest.json"); }

  void SetUp() override {
    writeFile(rel / "builds/g2", g2);
    writeFile(rel / "builds/g1", g1);
    writeFile(rel / "release.json",
              R"({"latest":"2.0","builds":[{"version":"2.0","file":"builds/g2"},
                                        {"version":"1.0","file":"builds/g1"}]})");
    auto made = run({binPath("ambrevast-publish"), "manifest", e2eKeyFile(), rel.path(),
                     rel / "release.json", "--block-size", "64K"});
    ASSERT_EQ(made.status, 0) << made.err;
    srv.file("/manifest.json", readFile(rel / "manifest.json"));
    srv.file("/manifest.json.sig", readFile(rel / "manifest.json.sig"));
    // 1.0's block list cannot be had: it is judged by its SHA-256 alone.
    srv.file("/builds/g2.blocks", readFile(rel / "builds/g2.blocks"));
    auto got = fetchManifest(manifestURL(), testSettings(pub));
    ASSERT_TRUE(got) << got.error().error.text();
    m = got->manifest;
    builds.setBody(g2);
  }

  // 2.0 as the manifest lists it, downloaded from the counting server.
  netwire::Build build2() const {
    netwire::Build b = m.Builds.at(0);
    b.URL = builds.url();
    b.Blocks->URL = srv.url("/builds/g2.blocks");
    return b;
  }

  // Installs (or repairs) `b`; returns the error or "ok".
  std::string install(const netwire::Build& b, progress& p) {
    Settings o = timedSettings(30s);
    o.backoff = 10ms;
    launcher::install(manifestURL(), b, p, o);
    return p.Err() ? p.Err()->text() : "ok";
  }
  std::string install(const netwire::Build& b) {
    progress p;
    return install(b, p);
  }

  // Runs the launcher with the data folder of the test.
  RunResult launcher(std::vector<std::string> args) {
    auto env = currentEnv();
    env["LOCALAPPDATA"] = root.base();
    env.erase("DISPLAY");
    env.erase("WAYLAND_DISPLAY");
    args.insert(args.begin(), binPath("ambrevast-launcher-e2e"));
    args.insert(args.end(), {"-url", manifestURL()});
    return run(args, env);
  }

  // Puts `content` where version `v` is installed, as a tool that edits it would.
  void replaceGame(const std::string& v, const std::string& content) {
    writeFile(exePath(v), content, 0755);
  }
};

TEST_F(Integrity, VerifySaysWhatIsDamagedAndWhatARepairCosts) {
  replaceGame("2.0", g2);
  replaceGame("1.0", g1);
  replaceGame("0.5", "#!/bin/sh\n");
  struct Case {
    std::string name;
    std::function<void()> setUp;
    std::string out;
    int status;
  };
  std::vector<Case> cases = {
      {"all intact", [] {}, "2.0: intact\n1.0: intact\n0.5: not in the update list, not checked\n",
       0},
  };
  for (const auto& d : damages()) {
    cases.push_back({d.name,
                     [&, d] {
                       std::string b = g2;
                       d.apply(b);
                       replaceGame("2.0", b);
                     },
                     "2.0: damaged (" + std::to_string(d.blocks.size()) +
                         " of 11 blocks, 1 MB to repair)\n"
                         "1.0: intact\n0.5: not in the update list, not checked\n",
                     1});
  }
  cases.push_back({"no block list to be had",
                   [&] {
                     replaceGame("2.0", g2);
                     std::string b = g1;
                     b.back() ^= 1;
                     replaceGame("1.0", b);
                   },
                   "2.0: intact\n1.0: damaged\n0.5: not in the update list, not checked\n", 1});
  cases.push_back(
      {"no kept update list", [&] { ASSERT_EQ(::unlink(keptManifestPath().c_str()), 0); },
       "2.0: not in the update list, not checked\n1.0: not in the update list, not checked\n"
       "0.5: not in the update list, not checked\n",
       0});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setUp();
    auto r = launcher({"-verify"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
  }
  // The block list was fetched once and kept beside the game.
  EXPECT_EQ(readFile(versionPaths("2.0").blocks), readFile(rel / "builds/g2.blocks"));
  EXPECT_FALSE(exists(versionPaths("1.0").blocks));
}

TEST_F(Integrity, ModeFlagsListThenVerifyThenPlay) {
  replaceGame("2.0", g2);
  auto listed = launcher({"-verify", "-list", "-play", "2.0"});
  EXPECT_EQ(listed.out, "2.0\n");
  EXPECT_EQ(listed.status, 0);
  auto verified = launcher({"-play", "2.0", "-verify"});
  EXPECT_EQ(verified.out, "2.0: intact\n");
  EXPECT_EQ(verified.status, 0);
  EXPECT_FALSE(exists(exePath("2.0") + ".ran"));
}

TEST_F(Integrity, PlayNeverStartsADamagedBuild) {
  for (const auto& d : damages()) {
    SCOPED_TRACE(d.name);
    std::string b = g2;
    d.apply(b);
    replaceGame("2.0", b);
    auto r = launcher({"-play", "2.0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "launcher: version 2.0 is damaged; open the launcher to repair it\n");
    // Told again without reading it: nothing changed since.
    EXPECT_EQ(playGate("2.0"), PlayGate::damaged);
    EXPECT_EQ(launcher({"-play", "2.0"}).status, 1);
  }
  EXPECT_FALSE(exists(exePath("2.0") + ".ran"));
  // Put back as it was: checked again, found intact, started.
  replaceGame("2.0", g2);
  auto ok = launcher({"-play", "2.0"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(waitFor([&] { return exists(exePath("2.0") + ".ran"); }));
  // A version the list does not name cannot be judged: it starts as it is.
  replaceGame("0.5", "#!/bin/sh\ntouch \"$0.ran\"\n");
  EXPECT_EQ(launcher({"-play", "0.5"}).status, 0);
  EXPECT_TRUE(waitFor([&] { return exists(exePath("0.5") + ".ran"); }));
}

TEST_F(Integrity, AnUnchangedBuildStartsWithoutBeingRead) {
  ASSERT_EQ(install(build2()), "ok");
  EXPECT_EQ(playGate("2.0"), PlayGate::start);
  int asked = 0;
  // Heard from any of the threads that hash the blocks.
  std::atomic<int64_t> read{0};
  auto damaged = damagedBeforePlay(
      testSettings(), manifestURL(), "2.0",
      [&] {
        ++asked;
        return std::make_shared<const netwire::Manifest>(m);
      },
      true, nullptr, [&](int64_t n, int64_t) { read = n; });
  ASSERT_TRUE(damaged);
  EXPECT_FALSE(*damaged);
  EXPECT_EQ(asked, 0);  // not even the list was needed
  EXPECT_EQ(read, 0);
  // Any change to the file (here only its times) asks for a check, which reads it.
  ASSERT_EQ(::utimes(exePath("2.0").c_str(), nullptr), 0);
  EXPECT_EQ(playGate("2.0"), PlayGate::check);
  // A check that is stopped fails as stopped, never as a build to start, and
  // records nothing.
  std::atomic<bool> stop{true};
  auto stopped = damagedBeforePlay(
      testSettings(), manifestURL(), "2.0",
      [&] { return std::make_shared<const netwire::Manifest>(m); }, true, &stop);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is(base::Error::Code::stopped));
  EXPECT_EQ(playGate("2.0"), PlayGate::check);
  damaged = damagedBeforePlay(
      testSettings(), manifestURL(), "2.0",
      [&] { return std::make_shared<const netwire::Manifest>(m); }, true, nullptr,
      [&](int64_t n, int64_t) { read.store(std::max(read.load(), n)); });
  ASSERT_TRUE(damaged);
  EXPECT_FALSE(*damaged);
  EXPECT_GT(read, 0);
  EXPECT_EQ(playGate("2.0"), PlayGate::start);
}

TEST_F(Integrity, ARepairFetchesOnlyTheDamagedBlocks) {
  ASSERT_EQ(install(build2()), "ok");
  ASSERT_EQ(builds.bytesSent(), g2.size());
  for (const auto& d : damages()) {
    SCOPED_TRACE(d.name);
    std::string b = g2;
    d.apply(b);
    replaceGame("2.0", b);
    auto verdict = checkInstalled(testSettings(), manifestURL(), build2(), true);
    ASSERT_TRUE(verdict);
    EXPECT_TRUE(verdict->damaged);
    EXPECT_EQ(verdict->damagedBlocks, d.blocks);
    const size_t before = builds.bytesSent();
    const size_t requests = builds.requests().size();
    progress p;
    ASSERT_EQ(install(build2(), p), "ok");
    // Only the damaged blocks, adjacent ones in one request.
    EXPECT_EQ(static_cast<int64_t>(builds.bytesSent() - before), verdict->repairBytes);
    EXPECT_EQ(p.total.load(), verdict->repairBytes);
    EXPECT_EQ(p.done.load(), verdict->repairBytes);
    ASSERT_EQ(builds.requests().size(), requests + 1);
    const int64_t from = d.blocks.front() * kBlock;
    const int64_t to =
        std::min<int64_t>(static_cast<int64_t>(g2.size()), (d.blocks.back() + 1) * kBlock) - 1;
    EXPECT_EQ(builds.requests().back(),
              "bytes=" + std::to_string(from) + "-" + std::to_string(to) + "|");
    EXPECT_EQ(readFile(exePath("2.0")), g2);
    struct stat st;
    ASSERT_EQ(::stat(exePath("2.0").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_FALSE(exists(versionPaths("2.0").part));
    EXPECT_EQ(playGate("2.0"), PlayGate::start);
  }
}

TEST_F(Integrity, ARepairWithoutARecordOfTheDamageChecksTheBlocksFirst) {
  ASSERT_EQ(install(build2()), "ok");
  struct Case {
    const char* name;
    bool recordLies;  // the record of the last check names block 3 only
    size_t fetched;   // bytes the repair fetches
  };
  for (const Case& c :
       // A record that lies is found out by the check after the repair, which
       // then fetches the block it kept quiet about.
       {Case{"no record", false, kBlock}, Case{"a record that lies", true, 2 * kBlock}}) {
    SCOPED_TRACE(c.name);
    std::string b = g2;
    b[3 * kBlock + 5] ^= 1;
    replaceGame("2.0", b);
    ASSERT_TRUE(checkInstalled(testSettings(), manifestURL(), build2(), true));
    if (c.recordLies) {
      // Block 6 is damaged too, after the check, and the record says nothing of it.
      b[6 * kBlock] ^= 1;
      replaceGame("2.0", b);
      CheckRecord r = *readCheckRecord(versionPaths("2.0"));
      r.stamp = stampText(*platform::fileIdentity(exePath("2.0")));
      writeCheckRecord(versionPaths("2.0"), r);
    } else {
      ::unlink(versionPaths("2.0").checked.c_str());
    }
    const size_t before = builds.bytesSent();
    ASSERT_EQ(install(build2()), "ok");
    EXPECT_EQ(builds.bytesSent() - before, c.fetched);
    EXPECT_EQ(readFile(exePath("2.0")), g2);
  }
}

TEST_F(Integrity, WithoutRangesOrABlockListTheWholeBuildIsDownloaded) {
  ASSERT_EQ(install(build2()), "ok");
  std::string b = g2;
  b[5 * kBlock] ^= 1;
  // A server that answers a range with the whole file.
  builds.ignoreRanges();
  replaceGame("2.0", b);
  size_t before = builds.bytesSent();
  ASSERT_EQ(install(build2()), "ok");
  EXPECT_EQ(readFile(exePath("2.0")), g2);
  EXPECT_GE(builds.bytesSent() - before, g2.size());
  EXPECT_EQ(builds.requests().back(), "|");
  // A release without block lists.
  netwire::Build old = build2();
  old.Blocks.reset();
  replaceGame("2.0", b);
  before = builds.bytesSent();
  ASSERT_EQ(install(old), "ok");
  EXPECT_EQ(builds.bytesSent() - before, g2.size());
  EXPECT_EQ(readFile(exePath("2.0")), g2);
  // A block list that is not the one the manifest signed is refused: the whole
  // build comes instead, and the list is not kept.
  ::unlink(versionPaths("2.0").blocks.c_str());
  srv.file("/builds/g2.blocks", std::string(11 * 32, 'x'));
  replaceGame("2.0", b);
  before = builds.bytesSent();
  ASSERT_EQ(install(build2()), "ok");
  EXPECT_GE(builds.bytesSent() - before, g2.size());
  EXPECT_EQ(readFile(exePath("2.0")), g2);
  EXPECT_FALSE(exists(versionPaths("2.0").blocks));
}

TEST_F(Integrity, ABlockTheServerGetsWrongFailsTheRepairAndKeepsTheOldFile) {
  ASSERT_EQ(install(build2()), "ok");
  std::string b = g2;
  b[2 * kBlock] ^= 1;
  replaceGame("2.0", b);
  std::string wrong = g2;
  wrong[2 * kBlock + 1] ^= 1;
  builds.setBody(wrong);
  EXPECT_EQ(install(build2()), "the download does not match what the signed manifest describes");
  EXPECT_EQ(readFile(exePath("2.0")), b);
  EXPECT_FALSE(exists(versionPaths("2.0").part));
}

}  // namespace
}  // namespace launcher
