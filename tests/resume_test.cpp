// Installs that continue where a broken transfer stopped: against a server that
// drops a connection once, ignores ranges, changes the build, and counts bytes.

#include "launcher/install/resume.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <thread>

#include "launcher/install/install.h"
#include "launcher/net/http.h"
#include "launcher/store/log.h"
#include "launcher/store/store.h"
#include "platform/file.h"
#include "tests/support/clock.h"
#include "tests/support/range_server.h"
#include "tests/support/settings.h"
#include "tests/support/support.h"

namespace launcher {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Installs `b` with short pauses between attempts; returns the error or "ok".
std::string installWith(const netwire::Build& b, int attempts = 5) {
  progress p;
  Settings o = timedSettings(30s);
  o.backoff = 10ms;
  o.attempts = attempts;
  install("http://127.0.0.1/manifest.json", b, p, o);
  return p.Err() ? p.Err()->text() : "ok";
}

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
  std::string run(const netwire::Build& b, int attempts = 5) { return installWith(b, attempts); }
  size_t partSize() {
    return exists(versionPaths("1.0").part) ? readFile(versionPaths("1.0").part).size() : 0;
  }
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
  EXPECT_FALSE(exists(versionPaths("1.0").part));
  EXPECT_FALSE(exists(versionPaths("1.0").partRecord));
}

// Bytes this process has read from files so far (the client receives with
// recv, which this does not count).
int64_t bytesRead() {
  std::ifstream io("/proc/self/io");
  for (std::string line; std::getline(io, line);) {
    if (line.starts_with("rchar: ")) return std::stoll(line.substr(7));
  }
  return -1;
}

TEST_F(Resume, KeptBytesAreHashedOnce) {
  // Within an install (a retry after a cut) the hash goes on from where it
  // stopped; across installs (the state kept with the part's record) too, and
  // the file is then checked once more as it lies.
  const auto b = build(game);
  const int64_t size = static_cast<int64_t>(game.size());
  // The first request of a process reads the program's own build id.
  (void)testSettings().userAgent.text();
  srv.setBody(game);
  srv.dropOnceAfter(game.size() * 6 / 10);
  int64_t before = bytesRead();
  EXPECT_EQ(run(b), "ok");
  EXPECT_LT(bytesRead() - before, size + size / 10);
  EXPECT_EQ(readFile(exePath("1.0")), game);
  ASSERT_TRUE(uninstall("1.0"));

  srv.dropOnceAfter(game.size() / 2);
  EXPECT_TRUE(run(b, 1).starts_with("download interrupted: "));
  auto rec = readPartRecord(versionPaths("1.0").partRecord);
  ASSERT_TRUE(rec);
  // All that was written before the cut, in whole blocks of the hash.
  EXPECT_EQ(rec->hashed, static_cast<int64_t>(partSize()) / 64 * 64);
  EXPECT_EQ(rec->midstate.size(), 64u);
  // The next install takes the digest up from the kept state, and then checks
  // the file once as it lies: a state read from the disk is the player's word,
  // not the signed list's. The kept bytes are read for that check alone.
  before = bytesRead();
  EXPECT_EQ(run(b), "ok");
  EXPECT_LT(bytesRead() - before, size - rec->hashed + size + size / 10);
  EXPECT_EQ(readFile(exePath("1.0")), game);
}

TEST_F(Resume, AKeptHashStateDecidesNothingAlone) {
  // However the kept state or the part went wrong, the build installed is the
  // signed one: a part that is not is fetched whole again.
  const auto b = build(game);
  struct Case {
    const char* name;
    std::function<void(PartRecord&)> spoil;
    bool keptRight;  // the part holds the build's bytes
  };
  const std::vector<Case> cases = {
      {"a damaged state: the whole file is hashed again", [](PartRecord& r) { r.midstate[0] ^= 1; },
       true},
      {"a state of more bytes than the part holds", [](PartRecord& r) { r.hashed += 1 << 20; },
       true},
      {"a state that is not one", [](PartRecord& r) { r.midstate = "xyz"; }, true},
      // A change to the part changes its stamp: the state stands for other bytes.
      {"the part changed since",
       [&](PartRecord&) {
         std::fstream f(versionPaths("1.0").part, std::ios::in | std::ios::out | std::ios::binary);
         f.seekg(100);
         const char c = static_cast<char>(f.get() ^ 1);
         f.seekp(100);
         f.put(c);
       },
       false},
      // The same user forges a state that agrees with the part's new stamp but
      // stands for the right bytes: it must not get the wrong ones installed.
      {"a forged state of the right bytes over wrong ones",
       [&](PartRecord& r) {
         const std::string path = versionPaths("1.0").part;
         {
           std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
           f.seekp(100);
           f.put(static_cast<char>(game[100] ^ 1));
         }
         netwire::ResumableSha256 h;
         h.update(game.data(), static_cast<size_t>(r.hashed));
         auto fd = platform::openFile(path, O_RDONLY);
         ASSERT_TRUE(fd);
         ASSERT_TRUE(noteHash(r, h.midstate(), *fd, path));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)uninstall("1.0");
    srv.setBody(game);
    srv.dropOnceAfter(game.size() / 2);
    EXPECT_TRUE(run(b, 1).starts_with("download interrupted: "));
    auto rec = readPartRecord(versionPaths("1.0").partRecord);
    ASSERT_TRUE(rec);
    ASSERT_GT(rec->hashed, 0);
    c.spoil(*rec);
    ASSERT_TRUE(writePartRecord(versionPaths("1.0").partRecord, *rec));
    const int64_t before = bytesRead();
    EXPECT_EQ(run(b), "ok");
    EXPECT_EQ(readFile(exePath("1.0")), game);
    // Wrong kept bytes cost the whole file once more, never the install.
    if (!c.keptRight) {
      EXPECT_GE(bytesRead() - before, static_cast<int64_t>(game.size()));
    }
  }
  EXPECT_NE(readFile(logPath()).find(
                "taken up from its kept state differs: hashing the whole file again"),
            std::string::npos);
}

TEST_F(Resume, AKilledInstallIsContinuedByTheNextOne) {
  srv.setBody(game);
  srv.pace(64 * 1024, 20ms);  // about 3 MiB a second
  auto b = build(game);
  auto env = currentEnv();
  env["LOCALAPPDATA"] = root.base();
  {
    Child c({binPath("crash_helper"), "install", "http://127.0.0.1/m.json", b.URL, b.SHA256, "1.0"},
            env);
    ASSERT_TRUE(waitFor([&] { return srv.bytesSent() >= game.size() / 2; }));
    ::kill(c.pid(), SIGKILL);
    c.wait(10s);
  }
  ASSERT_TRUE(exists(versionPaths("1.0").partRecord));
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
  install("http://127.0.0.1/m.json", b, p, timedSettings(30s));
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
  EXPECT_FALSE(exists(versionPaths("1.0").part));
  EXPECT_FALSE(exists(versionPaths("1.0").partRecord));
  srv.setBody(game);
  EXPECT_EQ(run(b), "ok");
  EXPECT_EQ(srv.requests().back(), "|");
}

TEST_F(Resume, APartThatHoldsTheWholeBuildIsCheckedAsItLies) {
  // As after a kill between the last byte and the rename: the bytes are all
  // there, and a part longer than the build is not.
  struct Case {
    const char* name;
    std::string part;
    bool sizeSigned;
    std::vector<std::string> requests;
  };
  const std::string whole = "bytes=" + std::to_string(game.size()) + "-|";
  const std::vector<Case> cases = {
      {"the whole build, its size signed: no request", game, true, {}},
      {"the whole build, no size: the server's 416 says it is whole", game, false, {whole}},
      {"more than the build: the 416 names another length, so it starts over",
       game + "x",
       true,
       {"bytes=" + std::to_string(game.size() + 1) + "-|", "|"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RangeServer server;
    server.setBody(game);
    auto b = build(game);
    b.URL = server.url();
    if (!c.sizeSigned) b.Size = 0;
    writeFile(versionPaths("1.0").part, c.part);
    ASSERT_TRUE(
        writePartRecord(versionPaths("1.0").partRecord, PartRecord{b.SHA256, b.Size, "", b.URL}));
    EXPECT_EQ(run(b), "ok");
    EXPECT_EQ(readFile(exePath("1.0")), game);
    EXPECT_EQ(server.requests(), c.requests);
    EXPECT_FALSE(exists(versionPaths("1.0").partRecord));
    ASSERT_TRUE(uninstall("1.0"));
  }
}

TEST_F(Resume, TheSweepRemovesARecordWhosePartIsGone) {
  // A kill after the rename, before the record was removed.
  auto b = build(game);
  makeDirs(versionDir("1.0"));
  ASSERT_TRUE(
      writePartRecord(versionPaths("1.0").partRecord, PartRecord{b.SHA256, b.Size, "", b.URL}));
  netwire::Manifest m;
  m.Builds = {b};
  sweepParts(m, "");
  EXPECT_FALSE(exists(versionPaths("1.0").partRecord));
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
  // The build and 1% more, at least a MiB.
  const uint64_t needed = game.size() + std::max<uint64_t>(1 << 20, game.size() / 100);
  EXPECT_TRUE(err.starts_with(
      "not enough free space: " + std::to_string((needed + (1 << 20) - 1) >> 20) + " MB needed, "))
      << err;
  EXPECT_TRUE(err.ends_with(" MB free")) << err;
  EXPECT_TRUE(srv.requests().empty());
  EXPECT_FALSE(exists(versionPaths("1.0").part));
}

// An HTTP date `ahead` from now, as servers send it.
std::string httpDate(std::chrono::seconds ahead) {
  const std::time_t t = std::time(nullptr) + ahead.count();
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

TEST(Retry, BusyServersAndBrokenConnectionsAreRetriedKeepingTheBytes) {
  const std::string game = "#!/bin/sh\n" + randomBytes(4 << 20, 9);
  const std::string size = std::to_string(game.size()), lastMod = httpDate(-3600s);
  const size_t cut = game.size() * 6 / 10;
  const std::string from = "bytes=" + std::to_string(cut) + "-|";
  struct Case {
    const char* name;
    std::function<void(RangeServer&, TestClock&)> arrange;
    std::chrono::milliseconds backoff;
    size_t requests;
    std::string lastRequest;                 // its Range|If-Range
    std::chrono::milliseconds lastPause{0};  // the wait before the last request, at least
  };
  const std::vector<Case> cases = {
      {"503 twice, then the build",
       [](RangeServer& s, TestClock&) {
         s.answerNext("503 Service Unavailable");
         s.answerNext("503 Service Unavailable");
       },
       10ms, 3, "|"},
      {"a cut at 60%, then 503 and 429, then the rest",
       [&](RangeServer& s, TestClock&) {
         s.dropOnceAfter(cut);
         s.answerNext("");
         s.answerNext("503 Service Unavailable");
         s.answerNext("429 Too Many Requests");
       },
       10ms, 4, from + "\"v2-" + size + "\""},
      {"Retry-After in seconds",
       [](RangeServer& s, TestClock&) {
         s.answerNext("503 Service Unavailable", "Retry-After: 1\r\n");
       },
       10ms, 2, "|", 950ms},
      {"Retry-After as a date",
       [](RangeServer& s, TestClock&) {
         s.answerNext("429 Too Many Requests", "Retry-After: " + httpDate(2s) + "\r\n");
       },
       10ms, 2, "|", 950ms},
      // The server may ask for longer than the backoff step, never for less.
      {"Retry-After as a date already past: the backoff step",
       [](RangeServer& s, TestClock&) {
         s.answerNext("503 Service Unavailable", "Retry-After: " + httpDate(-60s) + "\r\n");
       },
       400ms, 2, "|", 390ms},
      {"Retry-After of 0 seconds: the backoff step",
       [](RangeServer& s, TestClock&) {
         s.answerNext("503 Service Unavailable", "Retry-After: 0\r\n");
       },
       400ms, 2, "|", 390ms},
      {"Retry-After as a date by the server's own clock, a year behind",
       [](RangeServer& s, TestClock&) {
         s.answerNext("503 Service Unavailable",
                      "Date: " + httpDate(-365 * 24h) +
                          "\r\nRetry-After: " + httpDate(-365 * 24h + 2s) + "\r\n");
       },
       10ms, 2, "|", 1900ms},
      {"connections refused until the second wait",
       [](RangeServer& s, TestClock& clock) {
         s.refuseFor(1h);
         clock.onJump([&s, waits = std::make_shared<int>(0)](std::chrono::nanoseconds) {
           if (++*waits < 2) return;
           s.refuseFor(0ms);
           while (s.refusing()) std::this_thread::sleep_for(1ms);
         });
       },
       1000ms, 1, "|", 2000ms},
      {"a weak ETag is no condition, Last-Modified is",
       [&](RangeServer& s, TestClock&) {
         s.weakTag();
         s.lastModified(lastMod);
         s.dropOnceAfter(cut);
       },
       10ms, 2, from + lastMod},
      {"a weak ETag alone: the range without a condition",
       [&](RangeServer& s, TestClock&) {
         s.weakTag();
         s.dropOnceAfter(cut);
       },
       10ms, 2, from},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataRoot root;
    RangeServer srv;
    TestClock clock;
    srv.setBody(game);
    c.arrange(srv, clock);
    netwire::Build b;
    b.Version = "1.0";
    b.URL = srv.url();
    b.SHA256 = sha256Hex(game);
    b.Size = static_cast<int64_t>(game.size());
    progress p;
    Settings o = timedSettings(60s);
    o.backoff = c.backoff;
    o.clock = &clock;
    install("http://127.0.0.1/manifest.json", b, p, o);
    ASSERT_TRUE(p.ok) << p.Err()->text();
    EXPECT_EQ(readFile(exePath("1.0")), game);
    EXPECT_LE(srv.bytesSent(), game.size() * 11 / 10);
    const auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), c.requests);
    EXPECT_EQ(reqs.back(), c.lastRequest);
    const auto waits = clock.jumps();
    ASSERT_FALSE(waits.empty());
    EXPECT_GE(waits.back(), c.lastPause);
  }
}

TEST(Retry, AnAnswerThatEndsTheInstallKeepsThePartAndNoSecret) {
  const std::string game = "#!/bin/sh\n" + randomBytes(4 << 20, 10);
  struct Case {
    const char* name;
    int refusals;
    const char* status;
  };
  for (const auto& c : {Case{"404", 1, "404 Not Found"},
                        Case{"503 past every attempt", 3, "503 Service Unavailable"}}) {
    SCOPED_TRACE(c.name);
    DataRoot root;
    RangeServer srv;
    srv.setBody(game);
    srv.dropOnceAfter(game.size() / 2);
    netwire::Build b;
    b.Version = "1.0";
    // The user name and password must not reach the record on disk.
    b.URL = "http://player:secret@" + srv.url().substr(7);
    b.SHA256 = sha256Hex(game);
    b.Size = static_cast<int64_t>(game.size());
    auto once = [&](int attempts) { return installWith(b, attempts); };
    EXPECT_TRUE(once(1).starts_with("download interrupted: "));
    for (int i = 0; i < c.refusals; ++i) srv.answerNext(c.status);
    EXPECT_EQ(once(c.refusals), std::string("download failed: server said ") + c.status);
    ASSERT_TRUE(exists(versionPaths("1.0").part));
    const std::string record = readFile(versionPaths("1.0").partRecord);
    EXPECT_EQ(record.find("secret"), std::string::npos) << record;
    struct stat st;
    ASSERT_EQ(::stat(versionPaths("1.0").partRecord.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(once(1), "ok");
    EXPECT_EQ(readFile(exePath("1.0")), game);
    EXPECT_LE(srv.bytesSent(), game.size() * 11 / 10);
  }
}

TEST(RateCap, AnInstallKeepsUnderItsCap) {
  // The cap is kept by waits on the download's clock: a test clock shows how
  // long they were without the test waiting for them.
  DataRoot root;
  RangeServer srv;
  const std::string game = "#!/bin/sh\n" + randomBytes(3 << 19, 13);
  srv.setBody(game);
  netwire::Build b;
  b.Version = "1.0";
  b.URL = srv.url();
  b.SHA256 = sha256Hex(game);
  progress p;
  TestClock clock;
  Settings o = timedSettings(60s);
  o.maxRate = 512 << 10;
  o.clock = &clock;
  install("http://127.0.0.1/manifest.json", b, p, o);
  ASSERT_TRUE(p.ok) << p.Err()->text();
  // The time the install held back for, by its clock: the build at the cap.
  const double seconds = std::chrono::duration<double>(clock.jumped()).count();
  const double rate = static_cast<double>(game.size()) / seconds;
  EXPECT_LE(rate, o.maxRate * 1.01) << seconds << " s";
  EXPECT_GE(rate, o.maxRate * 0.9) << seconds << " s";
}

TEST(Locks, TwoLaunchersNeverWorkOnOneVersionAtOnce) {
  DataRoot root;
  RangeServer srv;
  const std::string game = "#!/bin/sh\n" + randomBytes(4 << 20, 11);
  const std::string old = "#!/bin/sh\nold\n";
  writeFile(exePath("1.0"), old, 0755);
  srv.setBody(game);
  srv.pace(64 * 1024, 10ms);  // the first launcher is slow
  auto env = currentEnv();
  env["LOCALAPPDATA"] = root.base();
  const std::string sha = sha256Hex(game);
  Child slow({binPath("crash_helper"), "install", "http://127.0.0.1/m.json", srv.url(), sha, "1.0"},
             env);
  ASSERT_TRUE(waitFor([&] { return srv.bytesSent() > 0; }));
  // A second launcher (fast: it needs nothing from the server) is told and
  // leaves the version alone; so are a removal and the sweep of kept parts.
  auto second = run(
      {binPath("crash_helper"), "install", "http://127.0.0.1/m.json", srv.url(), sha, "1.0"}, env);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err,
            "another launcher is installing or removing 1.0; try again when it is done\n");
  EXPECT_EQ(uninstall("1.0").error().text(),
            "another launcher is installing or removing 1.0; try again when it is done");
  sweepParts(netwire::Manifest{}, "");
  // At every moment the executable is the old build or the new one, whole.
  while (!slow.wait(0ms)) {
    const std::string now = readFile(exePath("1.0"));
    EXPECT_TRUE(now == old || now == game) << now.size() << " bytes";
  }
  EXPECT_EQ(slow.wait(0ms), 0) << slow.err();
  EXPECT_EQ(readFile(exePath("1.0")), game);
  EXPECT_TRUE(uninstall("1.0"));
  EXPECT_FALSE(exists(exePath("1.0")));
}

TEST(PartRecords, AKeptHashStandsOnlyForTheUnchangedPart) {
  TempDir dir;
  const std::string path = dir / "part", bytes = randomBytes(1000, 5);
  writeFile(path, bytes);
  auto fd = platform::openFile(path, O_RDWR);
  ASSERT_TRUE(fd);
  netwire::ResumableSha256 h;
  h.update(bytes.data(), 700);
  const netwire::Sha256Midstate m = h.midstate();
  PartRecord r{std::string(64, 'a'), 1000, "", "http://h/b"};
  ASSERT_TRUE(noteHash(r, m, *fd, path));
  EXPECT_EQ(r.hashed, 640);
  // Kept with the record, read back as written; records without it still read.
  const std::string recordPath = dir / "record";
  ASSERT_TRUE(writePartRecord(recordPath, r));
  EXPECT_EQ(readPartRecord(recordPath), r);
  EXPECT_EQ(readPartRecord(recordPath)->hashed, 640);
  EXPECT_EQ(decodePartRecord(R"({"sha256": "aa", "size": 3})")->hashed, 0);
  const auto id = platform::fileIdentity(path).value();
  EXPECT_EQ(keptHash(r, id.changed + 1, *fd, path), m);
  struct Case {
    const char* name;
    std::function<void(PartRecord&)> spoil;
    int64_t recordWritten;
  };
  const std::vector<Case> cases = {
      {"a record written in the tick of the part's last change", [](PartRecord&) {}, id.changed},
      {"a state of more bytes than the part", [](PartRecord& x) { x.hashed = 1024; },
       id.changed + 1},
      {"another part's stamp", [](PartRecord& x) { x.stamp[0] ^= 1; }, id.changed + 1},
      {"no state", [](PartRecord& x) { x.midstate.clear(); }, id.changed + 1},
  };
  for (const auto& c : cases) {
    PartRecord spoilt = r;
    c.spoil(spoilt);
    EXPECT_FALSE(keptHash(spoilt, c.recordWritten, *fd, path)) << c.name;
  }
  ASSERT_TRUE(platform::writeAt(*fd, "x", 10, path));
  EXPECT_FALSE(keptHash(r, INT64_MAX, *fd, path));
}

TEST(PartSweep, KeepsOnlyPartsOfBuildsStillOffered) {
  DataRoot root;
  auto keep = [](const std::string& v, const std::string& sha) {
    writeFile(versionPaths(v).part, "part");
    if (!sha.empty()) {
      ASSERT_TRUE(writePartRecord(versionPaths(v).partRecord,
                                  PartRecord{sha, 10, "\"e\"", "http://h/" + v}));
    }
  };
  const std::string a(64, 'a'), b(64, 'b');
  keep("1.0", a);   // still offered: kept
  keep("2.0", b);   // another build of 2.0 is offered now: gone
  keep("3.0", a);   // 3.0 is offered no more: gone
  keep("4.0", "");  // no record yet (an install waiting for its answer): kept
  keep("5.0", b);   // being installed: kept
  netwire::Manifest m;
  netwire::Build o;
  o.Version = "1.0", o.SHA256 = std::string(64, 'A');
  m.Builds.push_back(o);
  o.Version = "2.0", o.SHA256 = a;
  m.Builds.push_back(o);
  sweepParts(m, "5.0");
  EXPECT_TRUE(exists(versionPaths("1.0").part));
  EXPECT_FALSE(exists(versionPaths("2.0").part));
  EXPECT_FALSE(exists(versionPaths("2.0").partRecord));
  EXPECT_FALSE(exists(versionPaths("3.0").part));
  EXPECT_TRUE(exists(versionPaths("4.0").part));
  EXPECT_TRUE(exists(versionPaths("5.0").part));
}

}  // namespace
}  // namespace launcher
