// Every way the disk can fail an install, a patch, a repair and a state save:
// each runs once for every call it makes that changes the disk (a write, a
// rename, an fsync or another change; the state save its reads too), that call
// failing, and must end whole or refused with one line, with nothing that was
// there before lost; the run after it must succeed.

#include "platform/fault.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "launcher/install/install.h"
#include "launcher/state/state.h"
#include "launcher/store/store.h"
#include "netwire/build/blocks.h"
#include "netwire/build/buildid.h"
#include "platform/file.h"
#include "tests/support/server.h"
#include "tests/support/settings.h"
#include "tests/support/support.h"

namespace launcher {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
namespace fault = platform::fault;

// What `zstd --patch-from=OLD NEW` makes, as a game maker would make it.
std::string zstdPatch(const std::string& oldBody, const std::string& newBody) {
  TempDir t;
  writeFile(t / "old", oldBody);
  writeFile(t / "new", newBody);
  auto r =
      run({"/usr/bin/zstd", "-q", "-f", "--patch-from=" + t / "old", t / "new", "-o", t / "patch"});
  EXPECT_EQ(r.status, 0) << r.err;
  return readFile(t / "patch");
}

// The raw block list of `body` in blocks of `size` bytes.
std::string blockList(const std::string& body, int64_t size) {
  std::string out;
  for (size_t at = 0; at < body.size(); at += static_cast<size_t>(size))
    out += netwire::RawSha256(std::string_view(body).substr(at, static_cast<size_t>(size)));
  return out;
}

class Faults : public testing::Test {
 protected:
  DataRoot root;
  TestServer srv;
  const std::string oldBody = "#!/bin/sh\n" + randomBytes(300 << 10, 5);
  const std::string newBody = [this] {
    std::string b = oldBody;
    for (size_t at = 4096; at < b.size(); at += 100000) b.replace(at, 64, randomBytes(64, 7));
    return b;
  }();
  static constexpr int64_t kBlock = 64 << 10;

  void SetUp() override {
    srv.file("/rel/builds/2.0", newBody);
    const std::string patch = zstdPatch(oldBody, newBody);
    srv.file("/rel/patches/2.0", patch);
    const std::string list = blockList(newBody, kBlock);
    srv.file("/rel/builds/2.0.blocks", list);
    b.Version = "2.0";
    b.URL = "builds/2.0";
    b.SHA256 = sha256Hex(newBody);
    b.Build = b.SHA256.substr(0, 16);
    b.Size = static_cast<int64_t>(newBody.size());
    b.Patches = {{sha256Hex(oldBody).substr(0, 16), "patches/2.0",
                  static_cast<int64_t>(patch.size()), sha256Hex(patch)}};
    b.Blocks = netwire::BlockList{"builds/2.0.blocks", sha256Hex(list), kBlock};
  }
  void TearDown() override { fault::disarm(); }

  netwire::Build b;

  // Installs `b`; "ok" or the error.
  std::string install() {
    progress p;
    Settings s = testSettings();
    s.attempts = 1;
    launcher::install(srv.url("/rel/manifest.json"), b, p, s);
    if (p.ok.load()) return "ok";
    return p.Err() ? p.Err()->text() : "neither ok nor an error";
  }

  // Runs `arrange` and then `work` once for every call of kind `op` that `work`
  // makes, that call failing with EIO, and `check`s each outcome; stops at the
  // first run that meets no fault. Returns the number of calls.
  int sweep(const std::function<void()>& arrange, const std::function<std::string()>& work,
            const std::function<void(const std::string& outcome, int call)>& check,
            fault::Op op = fault::Op::changes) {
    for (int call = 1; call < 2000; ++call) {
      arrange();
      fault::arm({.op = op, .nth = call, .err = EIO});
      const std::string outcome = work();
      const bool fired = fault::fired();
      fault::disarm();
      SCOPED_TRACE("call " + std::to_string(call) + ": " + outcome);
      // One line, whatever failed.
      EXPECT_FALSE(outcome.empty());
      EXPECT_EQ(outcome.find('\n'), std::string::npos);
      check(outcome, call);
      if (testing::Test::HasFatalFailure() || !fired) return call - 1;
    }
    ADD_FAILURE() << "the work never ended without a fault";
    return 0;
  }

  // After a refused run: the next one, with no fault, succeeds.
  void expectRecovers() {
    EXPECT_EQ(install(), "ok");
    EXPECT_EQ(readFile(exePath("2.0")), newBody);
  }
};

TEST_F(Faults, AnInstallEndsWholeOrRefused) {
  const int calls = sweep([] { (void)uninstall("2.0"); }, [&] { return install(); },
                          [&](const std::string& outcome, int) {
                            if (outcome == "ok") {
                              EXPECT_EQ(readFile(exePath("2.0")), newBody);
                            } else {
                              EXPECT_FALSE(isInstalled("2.0"));
                              expectRecovers();
                            }
                          });
  EXPECT_GT(calls, 20);
}

TEST_F(Faults, APatchEndsWholeOrRefusedAndKeepsItsSource) {
  const int calls = sweep(
      [&] {
        (void)uninstall("2.0");
        writeFile(exePath("1.0"), oldBody, 0755);
      },
      [&] { return install(); },
      [&](const std::string& outcome, int) {
        // The build it was rebuilt from is never touched.
        EXPECT_EQ(readFile(exePath("1.0")), oldBody);
        if (outcome == "ok") {
          EXPECT_EQ(readFile(exePath("2.0")), newBody);
        } else {
          EXPECT_FALSE(isInstalled("2.0"));
          expectRecovers();
        }
      });
  EXPECT_GT(calls, 20);
}

TEST_F(Faults, ARepairEndsWholeOrRefusedAndNeverWorse) {
  std::string damaged = newBody;
  damaged[kBlock + 10] ^= 1;
  const int calls =
      sweep([&] { writeFile(exePath("2.0"), damaged, 0755); }, [&] { return install(); },
            [&](const std::string& outcome, int) {
              const std::string now = readFile(exePath("2.0"));
              if (outcome == "ok") {
                EXPECT_EQ(now, newBody);
              } else {
                // Left as it was, or mended whole: never half.
                EXPECT_TRUE(now == damaged || now == newBody);
                expectRecovers();
              }
            });
  // Mended in place, the repair writes its one block and its records: fewer
  // calls than a copy of the whole build made.
  EXPECT_GT(calls, 12);
}

TEST_F(Faults, AStateSaveKeepsTheOldFileOrWritesTheNew) {
  saveState({.LastManifest = "2026-01-01T00:00:00Z", .LastPlayed = "1.0"});
  const int calls = sweep([] {},
                          [] {
                            updateState([](launcherState& s) {
                              s.LastManifest = s.LastManifest == "2026-01-01T00:00:00Z"
                                                   ? "2026-02-01T00:00:00Z"
                                                   : "2026-01-01T00:00:00Z";
                              return true;
                            });
                            return std::string("saved");
                          },
                          [&](const std::string&, int) {
                            const auto s = loadState();
                            EXPECT_TRUE(s.LastManifest == "2026-01-01T00:00:00Z" ||
                                        s.LastManifest == "2026-02-01T00:00:00Z")
                                << s.LastManifest;
                            EXPECT_EQ(s.LastPlayed, "1.0");
                          },
                          fault::Op::any);
  EXPECT_GT(calls, 3);
}

}  // namespace
}  // namespace launcher
