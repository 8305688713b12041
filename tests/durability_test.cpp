// What makes files survive a power cut, seen in the system calls of the real
// operations (under strace), and removal of trees of any depth.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "launcher/store/store.h"
#include "platform/path.h"
#include "tests/support/server.h"
#include "tests/support/support.h"

namespace launcher {
namespace {

using namespace testing_support;

// Runs `argv` under strace and returns the file syncs and renames it made, one
// call a line, with descriptors shown as the paths they stand for.
std::vector<std::string> traceOf(
    const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
    const std::string& calls = "fsync,fdatasync,rename,renameat,renameat2") {
  TempDir t;
  const std::string out = t / "trace";
  std::vector<std::string> cmd = {"/usr/bin/strace", "-f", "-qq", "-y", "-o", out, "-e",
                                  "trace=" + calls};
  cmd.insert(cmd.end(), argv.begin(), argv.end());
  auto r = run(cmd, env);
  EXPECT_NE(r.status, 127) << r.err;
  std::ifstream in(out);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Expects, in `trace`, a rename of `from` onto `to` preceded by a sync of `from`
// and followed by a sync of the directory of `to`.
void expectDurableRename(const std::vector<std::string>& trace, const std::string& from,
                         const std::string& to) {
  auto isSyncOf = [](const std::string& l, const std::string& path) {
    return (l.find("fsync(") != std::string::npos || l.find("fdatasync(") != std::string::npos) &&
           l.find("<" + path + ">)") != std::string::npos && l.ends_with("= 0");
  };
  size_t renamed = trace.size();
  for (size_t i = 0; i < trace.size(); ++i) {
    const auto& l = trace[i];
    if (l.find("rename") != std::string::npos && l.find("\"" + from + "\"") != std::string::npos &&
        l.find("\"" + to + "\"") != std::string::npos && l.ends_with("= 0")) {
      renamed = i;
    }
  }
  std::string all;
  for (const auto& l : trace) all += l + "\n";
  ASSERT_LT(renamed, trace.size()) << "no rename of " << from << " onto " << to << " in:\n" << all;
  bool before = false, after = false;
  for (size_t i = 0; i < renamed; ++i) before = before || isSyncOf(trace[i], from);
  for (size_t i = renamed + 1; i < trace.size(); ++i)
    after = after || isSyncOf(trace[i], platform::dirName(to));
  EXPECT_TRUE(before) << "no sync of " << from << " before its rename in:\n" << all;
  EXPECT_TRUE(after) << "no sync of the directory of " << to << " after the rename in:\n" << all;
}

TEST(Durability, InstallStateAndSelfUpdateFlushBeforeAndAfterTheirRenames) {
  DataRoot root;
  TestServer srv;
  auto env = currentEnv();
  env["LOCALAPPDATA"] = root.base();

  const std::string game = "#!/bin/sh\n" + std::string(3 << 20, 'g');
  srv.file("/g", game);
  auto install = traceOf({binPath("crash_helper"), "install", srv.url("/m.json"), srv.url("/g"),
                          sha256Hex(game), "1.0"},
                         env);
  ASSERT_EQ(readFile(exePath("1.0")), game);
  expectDurableRename(install, versionDir("1.0") + "/ambrevast.part", exePath("1.0"));
  // The directories it made are in their parents for good.
  for (const std::string& parent : {root.data(), versionsDir()}) {
    EXPECT_TRUE(std::any_of(install.begin(), install.end(),
                            [&](const std::string& l) {
                              return l.find("fsync(") != std::string::npos &&
                                     l.find("<" + parent + ">)") != std::string::npos;
                            }))
        << "no sync of " << parent;
  }

  auto state = traceOf({binPath("crash_helper"), "state", "1"}, env);
  expectDurableRename(state, statePath() + ".tmp", statePath());

  TempDir dir;
  const std::string exe = dir / "launcher";
  writeFile(exe, readFile(binPath("selfupdate_helper")), 0755);
  const std::string next = "#!/bin/sh\n";
  srv.file("/launcher-2", next);
  env["SU_MANIFEST"] = srv.url("/m.json");
  env["SU_URL"] = "launcher-2";
  env["SU_SHA256"] = sha256Hex(next);
  env["SU_BUILD"] = sha256Hex(next).substr(0, 16);
  auto self = traceOf({exe}, env);
  ASSERT_EQ(readFile(exe), next);
  expectDurableRename(self, exe + ".new", exe);
}

TEST(Durability, TheSelfUpdateNeverLeavesItsPathWithoutALauncher) {
  // The running launcher gets its second name ".old" by a hard link, and the new
  // one is renamed over it: the path itself is never renamed away or removed.
  TestServer srv;
  TempDir dir;
  const std::string exe = dir / "launcher";
  writeFile(exe, readFile(binPath("selfupdate_helper")), 0755);
  const std::string next = "#!/bin/sh\n";
  srv.file("/launcher-2", next);
  auto env = currentEnv();
  env["SU_MANIFEST"] = srv.url("/m.json");
  env["SU_URL"] = "launcher-2";
  env["SU_SHA256"] = sha256Hex(next);
  env["SU_BUILD"] = sha256Hex(next).substr(0, 16);
  auto trace = traceOf({exe}, env, "rename,renameat,renameat2,unlink,unlinkat,link,linkat");
  ASSERT_EQ(readFile(exe), next);
  EXPECT_EQ(readFile(exe + ".old"), readFile(binPath("selfupdate_helper")));
  bool linked = false;
  for (const auto& l : trace) {
    // The first path a call names is the one it renames, removes or links from.
    const size_t open = l.find('"');
    const std::string first =
        open == std::string::npos ? "" : l.substr(open + 1, l.find('"', open + 1) - open - 1);
    if (l.find("link") != std::string::npos && l.find("unlink") == std::string::npos) {
      linked = linked || (first == exe && l.ends_with("= 0"));
      continue;
    }
    EXPECT_NE(first, exe) << l;
  }
  EXPECT_TRUE(linked);
}

TEST(Durability, AReinstallNeverLeavesTheVersionWithoutAnExecutable) {
  // The new build is renamed over the old one: no removal comes first, so a
  // failed rename keeps the old build.
  DataRoot root;
  TestServer srv;
  writeFile(exePath("1.0"), "old", 0755);
  const std::string game = "new";
  srv.file("/g", game);
  auto env = currentEnv();
  env["LOCALAPPDATA"] = root.base();
  auto trace = traceOf({binPath("crash_helper"), "install", srv.url("/m.json"), srv.url("/g"),
                        sha256Hex(game), "1.0"},
                       env, "unlink,unlinkat");
  EXPECT_EQ(readFile(exePath("1.0")), game);
  for (const auto& l : trace)
    EXPECT_EQ(l.find("\"" + exePath("1.0") + "\""), std::string::npos) << l;
}

TEST(RemoveAll, RemovesATreeOfAnyDepth) {
  TempDir t;
  const std::string top = t / "deep";
  ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
  // 2,100 levels of "d/": past PATH_MAX (4096 bytes), so built and removed
  // relative to open directories.
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 2100; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << i;
    if (i % 500 == 0) {
      int f = ::openat(fd, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(f, 0);
      ::close(f);
    }
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    ::close(fd);
    fd = next;
  }
  ::close(fd);
  EXPECT_TRUE(platform::removeAll(top));
  EXPECT_FALSE(exists(top));
}

TEST(RemoveAll, KeepsGoingPastWhatItCannotRemoveAndReportsIt) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may remove anything";
  TempDir t;
  const std::string top = t / "tree";
  writeFile(top + "/locked/inner/f", "x");
  writeFile(top + "/a/b/c", "x");
  writeFile(top + "/z", "x");
  ASSERT_EQ(::chmod((top + "/locked").c_str(), 0555), 0);
  auto st = platform::removeAll(top);
  ::chmod((top + "/locked").c_str(), 0755);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find(top + "/locked/inner"), std::string::npos) << st.error().text();
  EXPECT_FALSE(exists(top + "/a"));
  EXPECT_FALSE(exists(top + "/z"));
  EXPECT_TRUE(exists(top + "/locked/inner/f"));
}

TEST(RemoveAll, AFolderMovedOutMeanwhileLeadsItNowhereElse) {
  // A running game moves a folder out of its version while the removal works
  // inside it: the removal must not climb out after it.
  TempDir t;
  const std::string top = t / "version";
  writeFile(t / "outside/precious", "keep me");
  makeDirs(top + "/a/b/c");
  for (int i = 0; i < 20000; ++i) writeFile(top + "/a/b/c/f" + std::to_string(i), "");
  std::thread mover([&] {
    waitFor([&] { return !exists(top + "/a/b/c/f0") || !exists(top + "/a/b/c/f19999"); },
            std::chrono::seconds(20));
    ::rename((top + "/a/b").c_str(), (t / "outside/b").c_str());
  });
  (void)platform::removeAll(top);
  mover.join();
  EXPECT_EQ(readFile(t / "outside/precious"), "keep me");
}

}  // namespace
}  // namespace launcher
