// The launcher binary's command-line modes, run as a player would run them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "launcher/state/run.h"
#include "launcher/store/gamelog.h"
#include "launcher/store/store.h"
#include "tests/support/support.h"

namespace {

using namespace testing_support;

class Cli : public testing::Test {
 protected:
  TempDir home;
  std::string exe = binPath("ambrevast-launcher");

  RunResult launcher(std::vector<std::string> args) {
    auto env = currentEnv();
    env.erase("LOCALAPPDATA");
    env.erase("APPDATA");
    env["HOME"] = home.path();
    env.erase("DISPLAY");
    env.erase("WAYLAND_DISPLAY");
    args.insert(args.begin(), exe);
    return run(args, env);
  }
  std::string versions() const { return home.path() + "/.local/share/AMBREVAST/versions"; }
};

TEST_F(Cli, ListPrintsInstalledVersionsNewestFirst) {
  auto none = launcher({"-list"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "");
  for (auto v : {"1.9", "1.10", "0.1"}) writeFile(versions() + "/" + v + "/ambrevast", "x", 0755);
  makeDirs(versions() + "/7.0");
  auto some = launcher({"--list", "-play", "1.9"});  // -list wins: nothing starts
  EXPECT_EQ(some.status, 0);
  EXPECT_EQ(some.out, "1.10\n1.9\n0.1\n");
  EXPECT_EQ(some.err, "");
}

TEST_F(Cli, PlayStartsTheGameOrSaysWhy) {
  writeFile(versions() + "/1.4.2/ambrevast",
            "#!/bin/sh\npwd > \"" + home.path() + "/ran.tmp\"; mv \"" + home.path() +
                "/ran.tmp\" \"" + home.path() + "/ran\"\n",
            0755);
  auto ok = launcher({"-play", "1.4.2/"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out + ok.err, "");
  ASSERT_TRUE(waitFor([&] { return exists(home.path() + "/ran"); }));
  EXPECT_EQ(readFile(home.path() + "/ran"), versions() + "/1.4.2\n");

  auto missing = launcher({"-play=9.9"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "launcher: 9.9 is not installed\n");
}

// Every way a game ends, through the real waiting process that -play starts: the
// launcher returns at once, and the run's record, log and launcher.log say how
// it went.
TEST_F(Cli, TheWaitingProcessKeepsHowAGameEnded) {
  struct Case {
    std::string version, game, ending;  // ending: "" for a clean run
    std::string lastWords;              // what game.log ends with
  };
  const std::string sh = "#!/bin/sh\n";
  const std::vector<Case> cases = {
      {"1.1", sh + "head -c 204800 /dev/zero | tr '\\0' e >&2; printf 'last words' >&2; exit 1\n",
       "exit status 1", "eeelast words"},
      {"1.2", sh + "echo segv; kill -SEGV $$\n", "signal SIGSEGV", "segv\n"},
      {"1.3", sh + "echo abrt; kill -ABRT $$\n", "signal SIGABRT", "abrt\n"},
      {"1.4", readFile(binPath("gone_helper")), "exit status 127", "libambrevast_gone.so"},
      // A game that leaves a process of its own behind and exits 0 ran cleanly.
      {"1.5", sh + "{ sleep 0.2; echo late; } & echo early; exit 0\n", "", "early\nlate\n"},
  };
  for (const auto& c : cases) writeFile(versions() + "/" + c.version + "/ambrevast", c.game, 0755);
  ScopedEnv data("LOCALAPPDATA", home.path() + "/.local/share");
  for (const auto& c : cases) {
    auto started = launcher({"-play", c.version});
    EXPECT_EQ(started.status, 0) << c.version << started.err;
    EXPECT_EQ(started.out + started.err, "");
  }
  std::string log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    const launcher::VersionPaths p = launcher::versionPaths(c.version);
    ASSERT_TRUE(waitFor([&] {
      auto r = launcher::loadRun(p);
      return r && r->ended() && readFile(p.gameLog).find(c.lastWords) != std::string::npos;
    }));
    const launcher::RunRecord r = launcher::loadRun(p).value();
    EXPECT_EQ(r.failed(), !c.ending.empty());
    const std::string text = launcher::endText(r);
    EXPECT_TRUE(text.starts_with(c.version + " ended after ")) << text;
    if (!c.ending.empty()) {
      EXPECT_TRUE(text.ends_with(" s with " + c.ending)) << text;
    }
    const std::string out = readFile(p.gameLog);
    // The run's first line names the time and the launcher build.
    EXPECT_TRUE(out.starts_with("=== " + r.start + " " + c.version + " started by ambrevast-"))
        << out.substr(0, 100);
    if (c.version != "1.4") {
      EXPECT_TRUE(out.ends_with(c.lastWords)) << out.substr(0, 100);
    }
    // The version counts as running until its waiting process has ended.
    EXPECT_TRUE(waitFor([&] { return !launcher::isVersionRunning(c.version); }));
  }
  ASSERT_TRUE(waitFor([&] {
    log = readFile(home.path() + "/.local/share/AMBREVAST/launcher.log");
    return std::count(log.begin(), log.end(), '\n') == 4;
  })) << log;
  for (const auto& c : cases) {
    EXPECT_EQ(log.find(c.version + " ended after ") != std::string::npos, !c.ending.empty()) << log;
  }
  // COPY LOG's text: the last 64 KiB of the noisy game's output.
  const std::string tail =
      launcher::gameLogTail(launcher::versionPaths("1.1"), launcher::kGameLogTail);
  EXPECT_EQ(static_cast<int64_t>(tail.size()), launcher::kGameLogTail);
  EXPECT_TRUE(tail.ends_with("eeelast words"));
}

TEST_F(Cli, PlayRefusesAPreloadedVersionUntilItUnlocks) {
  const std::string ran = home.path() + "/ran";
  writeFile(versions() + "/2.0/ambrevast", "#!/bin/sh\ntouch \"" + ran + "\"\n", 0755);
  // Without a list that unlocks it, its record's stamp holds.
  writeFile(versions() + "/2.0/ambrevast.preload", R"({"unlock": "2027-01-15T18:00:00Z"})", 0600);
  auto r = launcher({"-play", "2.0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "launcher: 2.0 unlocks at 2027-01-15T18:00:00Z\n");
  EXPECT_FALSE(exists(ran));
  // -list and -verify see it as any installed version.
  EXPECT_EQ(launcher({"-list"}).out, "2.0\n");
}

TEST_F(Cli, FlagErrorsAndHelp) {
  auto bad = launcher({"-bogus"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(bad.err.starts_with("flag provided but not defined: -bogus\nUsage of " + exe + ":\n"))
      << bad.err;
  auto help = launcher({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.err.starts_with("Usage of " + exe + ":\n  -limit-rate rate\n")) << help.err;
  EXPECT_EQ(help.out, "");
}

TEST_F(Cli, AFolderOthersMayChangeIsRefused) {
  const std::string data = home.path() + "/.local/share/AMBREVAST";
  struct Case {
    const char* name;
    std::string dir;
    unsigned mode;
    std::string err;  // "" when accepted
  };
  const std::vector<Case> cases = {
      {"a data folder writable by others", data, 0777,
       "launcher: the data folder " + data +
           " can be changed by other users; only you may write to it (chmod 700 " + data + ")\n"},
      {"a versions folder writable by its group", versions(), 0775,
       "launcher: the versions folder " + versions() +
           " can be changed by other users; only you may write to it "
           "(chmod 700 " +
           versions() + ")\n"},
      {"an own folder of an older launcher", data, 0755, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(versions() + "/1.0/ambrevast", "x", 0755);
    ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(versions().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(c.dir.c_str(), c.mode), 0);
    for (const char* mode : {"-list", "-play"}) {
      auto r = launcher(std::string(mode) == "-list" ? std::vector<std::string>{"-list"}
                                                     : std::vector<std::string>{"-play", "9.9"});
      if (c.err.empty()) {
        EXPECT_EQ(r.err, std::string(mode) == "-list" ? "" : "launcher: 9.9 is not installed\n");
        struct stat st;
        ASSERT_EQ(::stat(data.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);  // made the player's alone
      } else {
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_EQ(r.out, "") << mode;
        EXPECT_EQ(r.err, c.err) << mode;
      }
    }
  }
}

TEST_F(Cli, AnotherUsersFolderOrNoHomeAtAllIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the launcher as other users";
  // A folder another user can look into, holding this user's data folder.
  TempDir base;
  ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
  writeFile(base / "AMBREVAST/versions/1.0/ambrevast", "#!/bin/sh\n", 0755);
  ASSERT_EQ(::chmod((base / "AMBREVAST").c_str(), 0755), 0);
  auto as = [&](const std::string& uid, std::map<std::string, std::string> env) {
    return run(
        {"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups", exe, "-list"},
        env);
  };
  auto other = as("65534", {{"LOCALAPPDATA", base.path()}, {"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.out, "");
  EXPECT_EQ(other.err, "launcher: the data folder " + base / "AMBREVAST" +
                           " belongs to another user; the launcher uses only its own\n");
  // A user the system does not know, with no HOME: nowhere to keep games, and
  // never the working directory.
  auto nobody = as("54321", {{"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(nobody.status, 1);
  EXPECT_EQ(nobody.err, "launcher: no home directory to keep games in: set HOME\n");
}

TEST_F(Cli, SweepRemovesSelfUpdateLeftovers) {
  // Run a copy of the launcher so that its leftovers sit in a directory of ours.
  TempDir bin;
  const std::string copy = bin / "launcher";
  writeFile(copy, readFile(exe), 0755);
  writeFile(copy + ".old", "old");
  writeFile(copy + ".new", "new");
  writeFile(copy + ".keep", "keep");
  auto r = run({copy, "-list"}, {{"HOME", home.path()}});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(exists(copy + ".old"));
  EXPECT_FALSE(exists(copy + ".new"));
  EXPECT_TRUE(exists(copy + ".keep"));
}

}  // namespace
