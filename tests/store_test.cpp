/*
 * Exercises the launcher's directory of installed game versions: where it lies, how version names
 * become directory names and are ordered, and how versions are listed, removed and started. Most
 * tests build a small tree under a DataRoot, where a version counts as installed once its
 * directory holds the file "ambrevast". Names pass through safeVersion on their way to a path, so
 * a test may ask for "1.4.2/" and reach "1.4.2". The later tests cover the game's capped logs and
 * the hold that keeps a running version from being removed.
 */
#include "launcher/store/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "launcher/store/gamelog.h"
#include "platform/file.h"
#include "platform/path.h"
#include "tests/support/support.h"

namespace launcher {
namespace {

using namespace testing_support;

TEST(Store, RootDirFollowsTheEnvironment) {
  const std::string home = platform::homeOfUser();
  // If the user database gives no home, rootDir() is expected to be empty as well, not a relative
  // path.
  const std::string fromDatabase =
      home.empty() ? "" : platform::joinPath({home, ".local/share/AMBREVAST"});
  struct Case {
    std::optional<std::string> local, app, home;
    std::string root;
  };
  // LOCALAPPDATA comes first, then APPDATA, then HOME, and an empty variable counts as unset.
  // Paths are tidied as text: "/a//b/" becomes /a/b and "/home/p/../q" becomes /home/q. A relative
  // setting stays relative.
  const std::vector<Case> cases = {
      {"/l", "/a", "/h", "/l/AMBREVAST"},
      {"/l/", std::nullopt, std::nullopt, "/l/AMBREVAST"},
      {"", "/a//b/", "/h", "/a/b/AMBREVAST"},
      {"", "", "/home/p", "/home/p/.local/share/AMBREVAST"},
      {std::nullopt, std::nullopt, "/home/p/../q", "/home/q/.local/share/AMBREVAST"},
      // No HOME: the user database's home, never the working directory.
      {"", "", "", fromDatabase},
      {std::nullopt, std::nullopt, std::nullopt, fromDatabase},
      {"rel/./x", std::nullopt, std::nullopt, "rel/x/AMBREVAST"},
  };
  for (const auto& c : cases) {
    ScopedEnv l("LOCALAPPDATA", c.local), a("APPDATA", c.app), h("HOME", c.home);
    EXPECT_EQ(rootDir(), c.root);
  }
  ScopedEnv l("LOCALAPPDATA", "/d");
  EXPECT_EQ(versionsDir(), "/d/AMBREVAST/versions");
  // The name is reduced before it is joined, so ".." parts cannot lead out of the versions
  // directory.
  EXPECT_EQ(versionDir("../../etc"), "/d/AMBREVAST/versions/etc");
  EXPECT_EQ(exePath("1.0 (hotfix)"), "/d/AMBREVAST/versions/1.0hotfix/ambrevast");
  EXPECT_EQ(statePath(), "/d/AMBREVAST/launcher-state.json");
}

TEST(Store, SafeVersionReducesToADirectoryName) {
  // Letters, digits, dots and dashes stay, and dots at the front go: "../../etc" loses its
  // slashes, then its dots. The cut to 24 bytes comes before anything is dropped: "release
  // candidate 2025-0" is 24 bytes long and gives 22 once its two blanks are gone. A name with
  // nothing left becomes "unknown".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.4.2", "1.4.2"},
      {"1.4.2-beta+build.7", "1.4.2-betabuild.7"},
      {"../../etc", "etc"},
      {"1.0 (hotfix)", "1.0hotfix"},
      {"", "unknown"},
      {"..", "unknown"},
      {"-.-", "unknown"},
      {"1..2", "1..2"},
      {"abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwx"},
      {"release candidate 2025-01-15 build", "releasecandidate2025-0"},
      {"\xc3\xbc"
       "ber-1.0",
       "ber-1.0"},
      {"1.0/", "1.0"},
      {std::string("a\0b", 3), "ab"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(safeVersion(in), out) << in;
}

TEST(Store, CmpVersionComparesFourIntegerFields) {
  struct Case {
    std::string a, b;
    int want;
  };
  // A field is the integer at its start, so "0-beta" reads as 0, and one with no number there,
  // such as "rc2" or " 2", is 0 too. Missing fields are 0, a fifth is ignored, and numbers beyond
  // 64 bits stop at the limit instead of wrapping.
  const std::vector<Case> cases = {
      {"1.10", "1.9", 1},
      {"1.2", "1.2.0", 0},
      {"1.2.3.4.5", "1.2.3.4.9", 0},
      {"2.0-beta", "2.0", 0},
      {"rc2", "1", -1},
      {"+3", "3", 0},
      {"-1", "0", -1},
      {"", "0", 0},
      {"1", "", 1},
      {"99999999999999999999", "9223372036854775807", 0},
      {"-99999999999999999999", "-9223372036854775808", 0},
      {"1. 2", "1.0", 0},
      {"+", "0", 0},
      {"0.0.0.1", "0.0.0.0", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cmpVersion(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, or sorting versions with this comparison would
    // have no defined order.
    EXPECT_EQ(cmpVersion(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

// Fields compare as numbers, which puts 1.10 ahead of 1.9. The list gives directory names as they
// stand, while the check for the executable uses the reduced name, so "odd name" appears only
// because "oddname" holds one.
TEST(Store, InstalledListsGameDirectoriesNewestFirst) {
  DataRoot root;
  EXPECT_TRUE(installed().empty());  // no versions directory
  const std::string vs = root.data() + "/versions";
  for (auto v : {"0.9.5", "1.9", "1.10", "2.0"}) writeFile(vs + "/" + v + "/ambrevast", "x");
  writeFile(vs + "/plainfile", "x");                                      // not a directory
  makeDirs(vs + "/3.0");                                                  // no executable
  ASSERT_EQ(::symlink((vs + "/2.0").c_str(), (vs + "/4.0").c_str()), 0);  // a link
  writeFile(vs + "/odd name/ambrevast", "x");  // tested at its reduced name "oddname"
  ASSERT_EQ(::symlink("/nonexistent", (vs + "/6.0").c_str()), 0);
  makeDirs(vs + "/oddname");
  writeFile(vs + "/oddname/ambrevast", "x");
  auto got = installed();
  // Has to stop the test on a mismatch, because begin() + 4 below would be out of range for a
  // shorter list.
  ASSERT_EQ(got.size(), 6u);
  // The two odd names compare equal (both read as 0), so their order is open.
  std::sort(got.begin() + 4, got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"2.0", "1.10", "1.9", "0.9.5", "odd name", "oddname"}));
  EXPECT_TRUE(isInstalled("1.9"));
  EXPECT_TRUE(isInstalled("1.9/"));
  EXPECT_FALSE(isInstalled("3.0"));
}

TEST(Store, InstalledIsEmptyWhenTheDirectoryCannotBeRead) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any directory";
  DataRoot root;
  writeFile(root.data() + "/versions/1.0/ambrevast", "x");
  ::chmod((root.data() + "/versions").c_str(), 0);
  EXPECT_TRUE(installed().empty());
}

TEST(Store, UninstallRemovesOnlyInstalledVersions) {
  DataRoot root;
  const std::string vs = root.data() + "/versions";
  writeFile(vs + "/1.0/ambrevast", "x");
  writeFile(vs + "/1.0/saves/deep/file", "x");
  makeDirs(vs + "/2.0");  // a failed install's leftover directory
  writeFile(vs + "/2.0/ambrevast.part", "x");
  // Removing a version that is not installed counts as success and touches nothing, so the
  // leftover download stays.
  EXPECT_TRUE(uninstall("2.0").has_value());
  EXPECT_TRUE(exists(vs + "/2.0/ambrevast.part"));
  EXPECT_TRUE(uninstall("9.9").has_value());
  EXPECT_TRUE(uninstall("1.0").has_value());
  EXPECT_FALSE(exists(vs + "/1.0"));
  // Everything outside the version's own directory stays.
  EXPECT_TRUE(exists(vs + "/2.0"));
}

TEST(Store, ARemovalCutHalfWayLeavesNoHalfRemovedVersion) {
  // A removal moves the version aside in one rename before it deletes anything:
  // a launcher that ends in between leaves a folder no list shows, which the
  // next start sweeps.
  DataRoot root;
  const std::string vs = root.data() + "/versions";
  writeFile(vs + "/.1.0.removing/ambrevast", "half");
  writeFile(vs + "/.1.0.removing/saves/file", "half");
  writeFile(vs + "/1.0/ambrevast", "x");
  // Under its dotted name the half-removed folder is not listed, although it still holds an
  // "ambrevast".
  EXPECT_EQ(installed(), std::vector<std::string>{"1.0"});
  sweepRemovals();
  EXPECT_FALSE(exists(vs + "/.1.0.removing"));
  EXPECT_TRUE(exists(vs + "/1.0/ambrevast"));
  // A removal's own leftover of the same name is no obstacle either.
  writeFile(vs + "/.1.0.removing/ambrevast", "half");
  // The leftover already occupies the name this removal moves 1.0 to, so it has to be cleared
  // before the rename can work.
  ASSERT_TRUE(uninstall("1.0").has_value());
  EXPECT_FALSE(exists(vs + "/1.0"));
  EXPECT_FALSE(exists(vs + "/.1.0.removing"));
}

TEST(Store, AVersionsFolderMovedElsewhereAndLinkedBackServesAsUsual) {
  DataRoot root;
  TempDir bigDisk;
  makeDirs(root.data());
  writeFile(bigDisk / "versions/1.0/ambrevast", "x");
  // Here the versions directory itself is a link and is followed, unlike a link among its entries,
  // which installed() leaves out.
  ASSERT_EQ(::symlink((bigDisk / "versions").c_str(), versionsDir().c_str()), 0);
  EXPECT_EQ(installed(), std::vector<std::string>{"1.0"});
  EXPECT_TRUE(uninstall("1.0").has_value());
  EXPECT_FALSE(exists(bigDisk / "versions/1.0"));
  EXPECT_TRUE(exists(versionsDir()));  // the link itself stays
}

TEST(Store, UninstallDoesNotFollowLinksOutOfTheVersion) {
  DataRoot root;
  TempDir outside;
  writeFile(outside / "keep", "x");
  const std::string v = root.data() + "/versions/1.0";
  writeFile(v + "/ambrevast", "x");
  // Deleting the tree must remove the link as an entry. Descending through it would delete "keep"
  // in a directory that is not part of the version.
  ASSERT_EQ(::symlink(outside.path().c_str(), (v + "/link").c_str()), 0);
  EXPECT_TRUE(uninstall("1.0").has_value());
  EXPECT_FALSE(exists(v));
  EXPECT_TRUE(exists(outside / "keep"));
}

TEST(Store, LaunchStartsTheGameInItsDirectory) {
  DataRoot root;
  const std::string dir = root.data() + "/versions/1.4.2";
  // The fake game records its working directory, arguments and what stdin gives.
  writeFile(dir + "/ambrevast",
            "#!/bin/sh\n{ pwd; echo \"$#:$0\"; cat; echo end; } > \"" + root.base() + "/ran\"\n",
            0755);
  ASSERT_TRUE(launch("1.4.2/").has_value());
  // The shell creates the file before the script has finished writing, so the wait is for the
  // final line and not for the file to exist.
  ASSERT_TRUE(waitFor([&] { return readFile(root.base() + "/ran").ends_with("end\n"); }));
  EXPECT_EQ(readFile(root.base() + "/ran"), dir + "\n0:" + dir + "/ambrevast\nend\n");

  auto missing = launch("9.9 beta");
  ASSERT_FALSE(missing.has_value());
  // The message repeats the name as it was given, not the reduced "9.9beta".
  EXPECT_EQ(missing.error().text(), "9.9 beta is not installed");

  // The file exists, so the version passes as installed, but it has no execute bit. The failure to
  // start it must still come back through launch.
  writeFile(root.data() + "/versions/2.0/ambrevast", "not a program", 0644);
  auto broken = launch("2.0");
  ASSERT_FALSE(broken.has_value());
  EXPECT_NE(broken.error().text().find("permission denied"), std::string::npos)
      << broken.error().text();
}

TEST(Store, AGamesLogsStayCappedAndEndWithItsLastOutput) {
  DataRoot root;
  const VersionPaths p = versionPaths("1.0");
  makeDirs(p.dir);
  // Three and a half MiB in the pieces a pipe hands over, each piece numbered,
  // over two runs: the logs never pass their cap and game.log always ends with
  // the last 64 KiB written.
  std::string all;
  for (int run = 0; run < 2; ++run) {
    // The second turn opens a new log over the files of the first, so the cap has to hold across
    // runs and not just within one.
    GameLog log(p);
    for (int i = 0; i < 28; ++i) {
      std::string piece(size_t{64} << 10, static_cast<char>('a' + (i + run) % 26));
      // Makes each piece unique, so a wrong tail cannot match by chance. The number always has
      // eight digits, as in 10000000 + 100 + 5 = 10000105, and so the piece keeps its 64 KiB.
      piece.replace(0, 8, std::to_string(10000000 + run * 100 + i));
      log.write(piece);
      all += piece;
      ASSERT_LE(static_cast<int64_t>(std::filesystem::file_size(p.gameLog)), kGameLogLimit);
    }
  }
  EXPECT_LE(static_cast<int64_t>(std::filesystem::file_size(p.gameLogOld)), kGameLogLimit);
  const std::string tail = all.substr(all.size() - kGameLogTail);
  EXPECT_TRUE(readFile(p.gameLog).ends_with(tail));
  EXPECT_EQ(gameLogTail(p, kGameLogTail), tail);
  // A short log and its older file are read across.
  ::unlink(p.gameLog.c_str());
  writeFile(p.gameLogOld, "older ");
  writeFile(p.gameLog, "newer");
  // "newer" supplies five of the eight characters, and the last three of "older " come before it.
  EXPECT_EQ(gameLogTail(p, 8), "er newer");
  EXPECT_EQ(gameLogTail(versionPaths("2.0"), kGameLogTail), "");
}

TEST(Store, ARunningVersionIsNotRemoved) {
  DataRoot root;
  writeFile(exePath("1.0"), "x", 0755);
  EXPECT_FALSE(isVersionRunning("1.0"));
  {
    // The hold lasts as long as this object. Leaving the block releases it, and the same uninstall
    // then succeeds.
    auto running = holdRunning(versionPaths("1.0"));  // as the game's waiting process
    ASSERT_TRUE(running.has_value());
    EXPECT_TRUE(isVersionRunning("1.0"));
    // There are two layers: value() shows that the question itself did not fail, and the empty
    // inner optional means that no hold was given because the version is running.
    EXPECT_FALSE(holdNotRunning(versionPaths("1.0")).value().has_value());
    auto refused = uninstall("1.0");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "version 1.0 is running");
    EXPECT_TRUE(isInstalled("1.0"));
  }
  EXPECT_FALSE(isVersionRunning("1.0"));
  EXPECT_TRUE(uninstall("1.0").has_value());
  EXPECT_FALSE(isInstalled("1.0"));
}

}  // namespace
}  // namespace launcher
