// The launcher binary's command-line modes, run as a player would run them.

#include <gtest/gtest.h>
#include <unistd.h>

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
            "#!/bin/sh\npwd > \"" + home.path() + "/ran.tmp\"; mv \"" + home.path() + "/ran.tmp\" \"" +
                home.path() + "/ran\"\n",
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
