// Patch updates from a loopback server: a build rebuilt from an installed older
// one, and every way the patch can fail falling back to the whole build.

#include "launcher/install/patch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zstd.h>

#include <memory>

#include "launcher/install/install.h"
#include "launcher/store/log.h"
#include "launcher/store/store.h"
#include "netwire/build/buildid.h"
#include "netwire/build/patch.h"
#include "tests/support/server.h"
#include "tests/support/settings.h"
#include "tests/support/support.h"

namespace launcher {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// What `zstd --patch-from=OLD NEW` makes, as a game maker would make it.
std::string zstdPatch(const std::string& oldBody, const std::string& newBody) {
  TempDir t;
  writeFile(t / "old", oldBody);
  writeFile(t / "new", newBody);
  auto r =
      run({"/usr/bin/zstd", "-q", "-f", "--patch-from=" + t / "old", t / "new", "-o", t / "patch"});
  if (r.status != 0) throw std::runtime_error("zstd: " + r.err);
  return readFile(t / "patch");
}

// A valid patch frame that asks for a window of 2^`windowLog` bytes: without a
// content size in its header, the window is what the header says.
std::string widePatch(const std::string& oldBody, const std::string& newBody, int windowLog) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> c(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(c.get(), ZSTD_c_windowLog, windowLog);
  ZSTD_CCtx_setParameter(c.get(), ZSTD_c_enableLongDistanceMatching, 1);
  ZSTD_CCtx_setParameter(c.get(), ZSTD_c_contentSizeFlag, 0);
  ZSTD_CCtx_refPrefix(c.get(), oldBody.data(), oldBody.size());
  std::string out(ZSTD_compressBound(newBody.size()), '\0');
  const size_t n = ZSTD_compress2(c.get(), out.data(), out.size(), newBody.data(), newBody.size());
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

std::string idOf(const std::string& body) { return sha256Hex(body).substr(0, 16); }

TEST(Patch, RebuildsOrFallsBackToTheWholeBuild) {
  const std::string oldBody = "#!/bin/sh\n" + randomBytes(2 << 20, 1);
  std::string newBody = oldBody;
  for (size_t at = 4096; at < newBody.size(); at += 200000)
    newBody.replace(at, 64, randomBytes(64, static_cast<unsigned>(at)));
  newBody.insert(newBody.size() / 2, randomBytes(10000, 99));
  const std::string good = zstdPatch(oldBody, newBody);
  ASSERT_LT(good.size(), newBody.size() / 10);
  std::string corrupt = good;
  corrupt[corrupt.size() / 2] ^= 0x55;
  // A valid frame whose window (128 MiB) is far beyond what two 2 MiB builds need.
  const std::string wide = widePatch(oldBody, newBody, 27);

  struct Case {
    std::string name;
    std::string served;  // the patch file served; empty: none (404)
    std::function<void(netwire::Build&)> change;
    std::function<void()> before;  // runs once the older build is installed
    bool patched;                  // rebuilt, the whole build never asked for
    bool patchAsked;
    std::string fails = "";  // the install's error; empty: it succeeds
  };
  const std::vector<Case> cases = {
      {"applies", good, nullptr, nullptr, true, true},
      {"corrupt frame", corrupt, [&](auto& b) { b.Patches[0].SHA256 = sha256Hex(corrupt); },
       nullptr, false, true},
      {"patch not its signed digest", corrupt, nullptr, nullptr, false, true},
      {"missing patch", "", nullptr, nullptr, false, true},
      // The patch is refused, and so is the whole build that is longer than signed.
      {"more output than the size", good, [&](auto& b) { b.Size -= 1; }, nullptr, false, true,
       "the download is larger than the signed manifest says"},
      {"a window larger than its builds justify", wide,
       [&](auto& b) {
         b.Patches[0] = {idOf(oldBody), "patches/2.0", static_cast<int64_t>(wide.size()),
                         sha256Hex(wide)};
       },
       nullptr, false, true},
      {"larger than its signed size", good, [&](auto& b) { b.Patches[0].Size = 100; }, nullptr,
       false, true},
      {"source changed after it was hashed", good, nullptr,
       [] {
         // Same size, same time: only the content tells, after the rebuild.
         ASSERT_TRUE(installedBuildID(exePath("1.0")));
         struct stat st;
         ASSERT_EQ(::stat(exePath("1.0").c_str(), &st), 0);
         std::string body = readFile(exePath("1.0"));
         body[100] ^= 1;
         writeFile(exePath("1.0"), body, 0755);
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, exePath("1.0").c_str(), times, 0), 0);
       },
       false, true},
      {"no source installed", good, nullptr, [] { ASSERT_TRUE(uninstall("1.0")); }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataRoot root;
    TestServer srv;
    srv.file("/rel/builds/2.0", newBody);
    if (!c.served.empty()) srv.file("/rel/patches/2.0", c.served);
    writeFile(exePath("1.0"), oldBody, 0755);
    netwire::Build b;
    b.Version = "2.0";
    b.URL = "builds/2.0";
    b.SHA256 = sha256Hex(newBody);
    b.Build = idOf(newBody);
    b.Size = static_cast<int64_t>(newBody.size());
    b.Patches = {
        {idOf(oldBody), "patches/2.0", static_cast<int64_t>(good.size()), sha256Hex(good)}};
    if (c.change) c.change(b);
    if (c.before) c.before();
    progress p;
    install(srv.url("/rel/manifest.json"), b, p, timedSettings(20s));
    EXPECT_EQ(srv.hits("/rel/builds/2.0"), c.patched ? 0 : 1);
    EXPECT_EQ(srv.hits("/rel/patches/2.0"), c.patchAsked ? 1 : 0);
    if (!c.fails.empty()) {
      ASSERT_NE(p.Err(), nullptr);
      EXPECT_EQ(p.Err()->text(), c.fails);
      EXPECT_FALSE(isInstalled("2.0"));
    } else {
      ASSERT_TRUE(p.ok) << (p.Err() ? p.Err()->text() : "");
      EXPECT_EQ(readFile(exePath("2.0")), newBody);
      EXPECT_EQ(p.done.load(), static_cast<int64_t>(newBody.size()));
      // The log says which of the two came down.
      const std::string fetched = c.patched
                                      ? "fetched a patch of " + std::to_string(b.Patches[0].Size) +
                                            " bytes from build " + idOf(oldBody)
                                      : "fetched the whole build";
      EXPECT_NE(readFile(logPath()).find("installed 2.0 (" + fetched + ")"), std::string::npos)
          << readFile(logPath());
    }
    EXPECT_FALSE(exists(versionDir("2.0") + "/ambrevast.patch"));
    EXPECT_FALSE(exists(versionDir("2.0") + "/ambrevast.part"));
  }
}

TEST(PatchDecode, TheSharedDecoderHoldsAPatchToItsWindowAndSize) {
  const std::string oldBody = randomBytes(300000, 5);
  std::string newBody = oldBody;
  newBody.replace(1000, 100, std::string(100, 'y'));
  const std::string good = zstdPatch(oldBody, newBody);
  const int64_t size = static_cast<int64_t>(newBody.size());
  const std::string n = std::to_string(size);
  struct Case {
    std::string name;
    std::string patch;
    int64_t size;
    std::string fails;  // empty: it makes the new build
  };
  const std::vector<Case> cases = {
      {"fits", good, size, ""},
      // 128 MiB where two builds of 300 kB need less than 1 MiB.
      {"a window larger than its builds justify", widePatch(oldBody, newBody, 27), size,
       "it does not decode: Frame requires too much memory for decoding"},
      {"a build shorter than it makes", good, size - 1,
       "it makes more than the build's " + std::to_string(size - 1) + " bytes"},
      {"a build longer than it makes", good, size + 1,
       "it makes " + n + " bytes, not the build's " + std::to_string(size + 1)},
      {"cut before its checksum", good.substr(0, good.size() - 4), size, "it ends early"},
      {"data after its frame", good + "x", size, "data follows its frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In place, as the launcher rebuilds into its mapped part file.
    std::string whole(static_cast<size_t>(c.size), '\0');
    int64_t heard = -1;
    auto inPlace =
        netwire::DecodePatchInto(oldBody, c.patch, whole, [&](int64_t done) { heard = done; });
    // In pieces, as the publisher hashes a patch made elsewhere.
    std::string pieces;
    auto streamed =
        netwire::DecodePatch(oldBody, c.patch, c.size, [&](std::string_view p) { pieces += p; });
    if (c.fails.empty()) {
      ASSERT_TRUE(inPlace) << inPlace.error().text();
      ASSERT_TRUE(streamed) << streamed.error().text();
      EXPECT_EQ(whole, newBody);
      EXPECT_EQ(heard, size);
      EXPECT_EQ(pieces, newBody);
    } else {
      ASSERT_FALSE(inPlace);
      EXPECT_EQ(inPlace.error().text(), c.fails);
      ASSERT_FALSE(streamed);
      EXPECT_EQ(streamed.error().text(), c.fails);
      EXPECT_LE(static_cast<int64_t>(pieces.size()), c.size);
    }
  }
}

}  // namespace
}  // namespace launcher
