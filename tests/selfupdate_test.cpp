// The launcher's self-update, run in a stand-in program copied into a temporary
// directory, against a loopback server.

#include "launcher/selfupdate/selfupdate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/config/key.h"
#include "netwire/build/buildid.h"
#include "netwire/update/manifest.h"
#include "platform/file.h"
#include "tests/support/range_server.h"
#include "tests/support/server.h"
#include "tests/support/settings.h"
#include "tests/support/support.h"

namespace launcher {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

class SelfUpdate : public testing::Test {
 protected:
  TempDir dir;
  TestServer srv;
  std::string exe = dir / "bin/launcher";
  std::string record = dir / "record";
  // The new launcher: records its arguments and working directory.
  std::string next =
      "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > \"$SU_RECORD.tmp\"\n"
      "mv \"$SU_RECORD.tmp\" \"$SU_RECORD\"\n";
  std::string helper;

  void SetUp() override {
    helper = readFile(binPath("selfupdate_helper"));
    writeFile(exe, helper, 0755);
    // Tests that serve another file put it at this same path, and must then compute a new hash,
    // since goodEnv() hashes next.
    srv.file("/rel/launcher-2", next);
  }
  // SU_KEY is not set here, so the key check stays out of the way unless a test adds it. The
  // default url is relative and resolves against the manifest's address, which makes it
  // /rel/launcher-2.
  std::map<std::string, std::string> env(const std::string& sha, const std::string& build,
                                         const std::string& url = "launcher-2") {
    auto e = currentEnv();
    e["SU_MANIFEST"] = srv.url("/rel/manifest.json");
    e["SU_URL"] = url;
    e["SU_SHA256"] = sha;
    e["SU_BUILD"] = build;
    e["SU_RECORD"] = record;
    return e;
  }
  // Describes next truthfully: the build id is the first 16 digits of its SHA-256. With upper set,
  // hash and build id are both in capitals, so the update passes only if letter case is ignored.
  std::map<std::string, std::string> goodEnv(bool upper = false) {
    std::string sha = sha256Hex(next);
    if (upper) {
      // The cast to unsigned char is needed because std::toupper is undefined for negative values
      // other than EOF.
      for (auto& c : sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return env(sha, sha.substr(0, 16));
  }
};

TEST_F(SelfUpdate, ReplacesItselfAndRestartsWithTheSameArguments) {
  auto r = run({exe, "-url", "http://x/m.json", "-update", "two words", ""}, goodEnv(true));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  // The script writes to a temporary name and renames it, so once the record exists it is
  // complete.
  ASSERT_TRUE(waitFor([&] { return exists(record); }));
  // The quoted "two words" and the empty last argument must arrive as separate arguments, the
  // empty one as "[]".
  EXPECT_EQ(readFile(record), dir / "bin\n[-url]\n[http://x/m.json]\n[-update]\n[two words]\n[]\n");
  EXPECT_EQ(readFile(exe), next);
  EXPECT_EQ(readFile(exe + ".old"), helper);
  EXPECT_FALSE(exists(exe + ".new"));
  struct stat st;
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(SelfUpdate, TheRestartedLauncherHoldsOnlyTheStandardStreams) {
  // The helper keeps a descriptor without close-on-exec open; the new launcher
  // lists what it was started with.
  const std::string lister = readFile(binPath("fd_helper"));
  srv.file("/rel/launcher-2", lister);
  const std::string sha = sha256Hex(lister);
  auto e = env(sha, sha.substr(0, 16));
  e["FD_RECORD"] = record;
  auto r = run({exe}, e);
  EXPECT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(waitFor([&] { return exists(record); }));
  EXPECT_EQ(readFile(record), "0\n1\n2\n");
}

TEST_F(SelfUpdate, ALauncherInADirectoryItCannotWriteIsManagedElsewhere) {
  auto e = goodEnv();
  e["SU_CHECK_ONLY"] = "1";
  // The same program in a writable directory comes first, so that the refusal below can only come
  // from the permissions.
  EXPECT_EQ(run({exe}, e).out, "replaceable\n");
  // The directory belongs to someone else (as a package's /usr/bin belongs to root).
  std::vector<std::string> argv = {exe};
  // Root passes permission checks whatever the mode, so as root the program is run under another
  // user id instead. The temporary directory is opened to 0755 because that user has to be able to
  // reach the program inside it.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", exe};
  } else {
    // Without the write bit no entry can be created or renamed in the directory, though the
    // program in it can still be started.
    ASSERT_EQ(::chmod((dir / "bin").c_str(), 0555), 0);
  }
  auto r = run(argv, e);
  ::chmod((dir / "bin").c_str(), 0755);
  EXPECT_EQ(r.out, "this launcher is managed by the system's package manager; update it there\n")
      << r.err;
}

TEST_F(SelfUpdate, StartedThroughALinkReplacesTheTarget) {
  makeDirs(dir / "links");
  ASSERT_EQ(::symlink(exe.c_str(), (dir / "links/launcher").c_str()), 0);
  auto r = run({dir / "links/launcher", "-list=false"}, goodEnv());
  EXPECT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(waitFor([&] { return exists(record); }));
  // The working directory is the target's, not that of the link used to start it.
  EXPECT_EQ(readFile(record), dir / "bin\n[-list=false]\n");
  struct stat st;
  // lstat looks at the link itself. With stat the check would see the target, and a link replaced
  // by a plain file would go unnoticed.
  ASSERT_EQ(::lstat((dir / "links/launcher").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile(exe), next);
  EXPECT_FALSE(exists(dir / "links/launcher.old"));
}

TEST_F(SelfUpdate, FailuresLeaveTheLauncherUntouched) {
  const std::string sha = sha256Hex(next);
  // As long as a real SHA-256, so it is refused for not matching and not for its form.
  const std::string wrongSha = std::string(64, '0');
  struct Case {
    std::map<std::string, std::string> env;
    std::string err;
  };
  // The rows fail at successive checks: the transfer, the hash, then the build id. The last two
  // pass the hash check, and an empty build id is refused just like a wrong one.
  const std::vector<Case> cases = {
      {env(sha, sha.substr(0, 16), "missing"), "download failed: server said 404 Not Found"},
      {env(wrongSha, sha.substr(0, 16)),
       "the download does not match what the signed manifest describes"},
      {env(sha, "0000000000000000"), "the download is not the launcher the manifest names"},
      {env(sha, ""), "the download is not the launcher the manifest names"},
  };
  for (const auto& c : cases) {
    auto r = run({exe}, c.env);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, c.err + "\n");
    EXPECT_EQ(readFile(exe), helper);
    EXPECT_FALSE(exists(exe + ".new"));
    // The record is written by the new launcher, so its absence shows that the refused file was
    // not run.
    EXPECT_FALSE(exists(record));
  }
}

TEST_F(SelfUpdate, ALauncherThatWouldNotTrustTheListsKeyIsNotInstalled) {
  // A maker uploaded the wrong launcher: installed, it would refuse every list
  // its player can get. Offered as the list signed by SU_KEY offers it.
  TempDir other;
  const std::string otherKey = std::string(64, 'a');
  const std::string sha = sha256Hex(helper);
  struct Case {
    const char* name;
    std::string file, key;
  };
  const std::vector<Case> cases = {
      {"a launcher that trusts other keys", helper, otherKey},
      {"a file that says nothing of its keys", next, std::string(builtInManifestKey())},
  };
  // Hash and build id are computed from the file actually served, so those checks pass and the key
  // alone decides.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    srv.file("/rel/launcher-2", c.file);
    const std::string fileSha = sha256Hex(c.file);
    auto e = env(fileSha, fileSha.substr(0, 16));
    e["SU_KEY"] = c.key;
    auto r = run({exe}, e);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out,
              "the offered launcher does not trust this update list's key; it was not installed\n");
    EXPECT_EQ(readFile(exe), helper);
    EXPECT_FALSE(exists(exe + ".new"));
  }
  // The launcher built with the list's key is accepted; so is a list of several
  // keys that holds it, in either letter case.
  writeFile(other / "launcher", helper, 0755);
  // trustsKey reads the offered file through an open descriptor, so it can be asked directly here,
  // without running an update.
  auto fd = platform::openFile(other / "launcher", O_RDONLY);
  ASSERT_TRUE(fd);
  std::string upper(builtInManifestKey());
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(trustsKey(*fd, other / "launcher", builtInManifestKey()));
  EXPECT_TRUE(trustsKey(*fd, other / "launcher", upper));
  EXPECT_FALSE(trustsKey(*fd, other / "launcher", otherKey));
  EXPECT_FALSE(trustsKey(*fd, other / "launcher", "not hex"));
  (void)sha;
}

TEST_F(SelfUpdate, AnotherLauncherUpdatingItIsLeftAlone) {
  auto held = platform::lockFile(exe + ".lock", false);
  ASSERT_TRUE(held && *held);
  writeFile(exe + ".new", "the other launcher's download");
  auto r = run({exe}, goodEnv());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "another launcher is already updating this launcher\n");
  EXPECT_EQ(readFile(exe), helper);
  // The refusal has to come before the download path is touched, or the lock holder's partial file
  // would be lost.
  EXPECT_EQ(readFile(exe + ".new"), "the other launcher's download");
}

TEST(FetchVerified, ABusyServerAndACutAreTriedAgain) {
  RangeServer srv;
  TempDir dir;
  const std::string body = randomBytes(2 << 20, 12);
  srv.setBody(body);
  srv.answerNext("503 Service Unavailable");
  srv.answerNext("");
  srv.dropOnceAfter(body.size() / 2);
  netwire::Build b;
  b.SHA256 = sha256Hex(body);
  b.Build = b.SHA256.substr(0, 16);
  Settings o = timedSettings(30s);
  // A short wait between tries keeps the retries from slowing the test.
  o.backoff = 10ms;
  ASSERT_TRUE(fetchVerified({{srv.url()}}, dir / "launcher.new", b, o));
  EXPECT_EQ(readFile(dir / "launcher.new"), body);
  EXPECT_EQ(srv.requests().size(), 3u);
  // Tells resuming from starting over. Half of the 2 MiB body is sent before the cut; a fresh
  // start would bring the total to about 3 MiB, while the bound is 2.2 MiB.
  EXPECT_LE(srv.bytesSent(), body.size() * 11 / 10);
}

TEST_F(SelfUpdate, RenameFailureKeepsTheLauncher) {
  // A file cannot be renamed onto a directory, so the step that moves the old launcher aside fails
  // after the download has succeeded.
  makeDirs(exe + ".old/blocker");  // a directory the launcher cannot be moved onto
  auto r = run({exe}, goodEnv());
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(r.out.starts_with("could not move the old launcher aside: rename ")) << r.out;
  EXPECT_EQ(readFile(exe), helper);
  EXPECT_FALSE(exists(exe + ".new"));
}

// An offer needs a "linux" entry under "launchers" with a url and a build that differs from the
// running one. The older-looking single "launcher" member does not count, and "0123456789ABCDEF"
// equals mine because case is ignored.
TEST(SelfNeedsUpdate, OffersOnlyADifferentLinuxLauncher) {
  auto decode = [](const std::string& json) { return netwire::DecodeManifest(json).value(); };
  const std::string mine = "0123456789abcdef";
  auto me = [&] { return mine; };
  struct Case {
    std::string json;
    bool offered;
  };
  const std::vector<Case> cases = {
      {R"({})", false},
      {R"({"launcher":{"build":"ffffffffffffffff","url":"l"}})", false},
      {R"({"launchers":{"linux":null,"windows":{"build":"ffffffffffffffff","url":"l"}}})", false},
      {R"({"launchers":{"linux":{"build":"","url":"l"}}})", false},
      {R"({"launchers":{"linux":{"build":"ffffffffffffffff","url":""}}})", false},
      {R"({"launchers":{"linux":{"build":"0123456789ABCDEF","url":"l"}}})", false},
      {R"({"launchers":{"linux":{"build":"ffffffffffffffff","url":"l","size":5}}})", true},
  };
  for (const auto& c : cases) {
    const auto m = decode(c.json);
    auto [b, yes] = selfNeedsUpdate(&m, me);
    EXPECT_EQ(yes, c.offered) << c.json;
    if (yes) {
      EXPECT_EQ(b, *m.LauncherFor("linux"));
    } else {
      // Without an offer the returned build is empty, so no half-filled entry reaches the caller.
      EXPECT_EQ(b, netwire::Build{});
    }
  }
  EXPECT_FALSE(selfNeedsUpdate(nullptr, me).second);
  const auto m = decode(R"({"launchers":{"linux":{"build":"ffffffffffffffff","url":"l"}}})");
  // With its own id unknown, a launcher cannot tell whether the offer differs, so nothing is
  // offered.
  EXPECT_FALSE(selfNeedsUpdate(&m, [] { return std::string(); }).second);  // own id unknown
  EXPECT_TRUE(selfNeedsUpdate(&m).second);  // the real running program differs
}

}  // namespace
}  // namespace launcher
