// ambrevast-publish run as a game maker runs it.

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "launcher/check/retrieve.h"
#include "launcher/install/install.h"
#include "launcher/store/store.h"
#include "netwire/build/blocks.h"
#include "netwire/build/buildid.h"
#include "netwire/build/seal.h"
#include "netwire/update/files.h"
#include "netwire/update/manifest.h"
#include "tests/support/fonts.h"
#include "tests/support/relay.h"
#include "tests/support/settings.h"
#include "tests/support/support.h"
#include "tools/publish/describe.h"
#include "tools/publish/privatekeys.h"
#include "tools/publish/ranges.h"
#include "tools/publish/serve.h"

namespace {

using namespace testing_support;

// The address `ambrevast-publish serve` running as `srv` says it serves at, once it
// has said so; "" when it does not in time.
std::string servedAt(const Child& srv) {
  std::string url;
  waitFor([&] {
    auto out = srv.out();
    auto at = out.find("http://");
    if (at == std::string::npos || out.back() != '\n') return false;
    url = out.substr(at, out.find('\n', at) - at);
    return true;
  });
  return url;
}

RunResult publish(std::vector<std::string> args) {
  args.insert(args.begin(), binPath("ambrevast-publish"));
  return run(args);
}

TEST(Publish, KeygenSignVerifyRoundTrip) {
  TempDir dir;
  const std::string key = dir / "key.pem";
  auto gen = publish({"keygen", key});
  ASSERT_EQ(gen.status, 0) << gen.err;
  ASSERT_EQ(gen.out.size(), 65u);
  const std::string pub = gen.out.substr(0, 64);
  struct stat st;
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(readFile(key).starts_with("-----BEGIN PRIVATE KEY-----"));
  EXPECT_EQ(gen.out.find(readFile(key)), std::string::npos);

  auto again = publish({"keygen", key});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(readFile(key).size(), static_cast<size_t>(st.st_size));
  EXPECT_EQ(publish({"pubkey", key}).out, gen.out);

  const std::string man = dir / "manifest.json";
  writeFile(man, R"({"schema":1,"generated":"2026-01-01T00:00:00Z","latest":"1.0","extra":true,)"
                 R"("builds":[{"version":"1.0","size":3}]})");
  ASSERT_EQ(publish({"sign", key, man}).status, 0);
  EXPECT_EQ(readFile(man + ".sig").size(), 64u);
  auto ok = publish({"verify", pub, man});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(
      ok.out.starts_with("{\n  \"schema\": 1,\n  \"generated\": \"2026-01-01T00:00:00Z\",\n"))
      << ok.out;
  EXPECT_NE(ok.out.find("\"size\": 3"), std::string::npos);

  writeFile(dir / "other.sig", readFile(man + ".sig") + "\n");
  auto bad = publish({"verify", pub, man, dir / "other.sig"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "ambrevast-publish: the update manifest is not signed by this launcher's key\n");
  EXPECT_EQ(publish({"verify", "abc", man}).err, "ambrevast-publish: bad public key\n");
}

TEST(Publish, AKeyFileFromAnExistingSeed) {
  // RFC 8032's first test key.
  const std::string seed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
  const std::string pub = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
  TempDir dir;
  auto made = publish({"keygen", dir / "a.pem", "--from-seed", seed});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, pub + "\n");
  EXPECT_EQ(publish({"pubkey", dir / "a.pem"}).out, pub + "\n");
  // From standard input, so that the seed never shows in the process list.
  writeFile(dir / "seed", seed + "\n");
  auto piped = run({"/bin/sh", "-c",
                    binPath("ambrevast-publish") + " keygen '" + dir / "b.pem" +
                        "' --from-seed - < '" + dir / "seed" + "'"});
  EXPECT_EQ(piped.out, pub + "\n") << piped.err;
  auto bad = publish({"keygen", dir / "c.pem", "--from-seed", seed.substr(2)});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(
      bad.err,
      "ambrevast-publish: the seed must be 64 hexadecimal digits (a raw Ed25519 private key)\n");
  EXPECT_FALSE(exists(dir / "c.pem"));
  auto again = publish({"keygen", dir / "a.pem", "--from-seed", seed});
  EXPECT_EQ(again.status, 1);  // never overwrites a key
  EXPECT_EQ(again.err,
            "ambrevast-publish: " + dir / "a.pem" + " already exists; not overwriting a key\n");
}

TEST(Publish, BuildIdsAndUsage) {
  TempDir dir;
  writeFile(dir / "a", "a");
  auto ids = publish({"buildid", dir / "a", dir / "a"});
  EXPECT_EQ(ids.status, 0);
  const std::string id = netwire::BuildIDOf(dir / "a").value();
  EXPECT_EQ(ids.out, id + "\n" + id + "\n");
  EXPECT_TRUE(publish({}).err.starts_with("usage:"));
  EXPECT_EQ(publish({}).status, 2);
  EXPECT_TRUE(publish({"-h"}).out.starts_with("usage:"));
  // Each mistake is named in one line, with its command.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"nope"}, "nope: unknown command (ambrevast-publish -h lists them)"},
      {{"sign", "k"}, "sign wants KEYFILE MANIFEST"},
      {{"buildid"}, "buildid wants FILE..."},
      {{"manifest", "k", "d", "r", "--patchs", "2"}, "--patchs: unknown flag for manifest"},
      {{"manifest", "k", "d", "r", "--patches", "abc"},
       "--patches abc: not a whole number from 0 to 999"},
      {{"manifest", "k", "d", "r", "--patch-level", "20"},
       "--patch-level 20: not a level from 1 to 19, or max"},
      {{"manifest", "k", "d", "r", "--generated"}, "--generated: needs a value"},
      {{"manifest", "k", "d", "r", "--dry-run=yes"}, "--dry-run: takes no value"},
      {{"serve", ".", "--port", "99999"}, "--port 99999: not a port"},
      {{"serve", ".", "--new-key"}, "--new-key: unknown flag for serve"},
      {{"refresh", "k", "d", "--expires=30"},
       "--expires wants whole days or hours, such as 30d or 12h, got \"30\""},
      {{"manifest", "k", "d", "r", "--mirror", "https://a.example/", "--mirror",
        "ftp://b.example/"},
       "--mirror ftp://b.example/: it is not an http or https address"},
      {{"refresh", "k", "d", "--mirror", "https://user:pass@a.example/"},
       "--mirror https://user:pass@a.example/: it names a user name or password"},
      {{"check-mirrors"}, "check-mirrors wants DIR"},
      {{"check-mirrors", "d", "--expires", "1d"}, "--expires: unknown flag for check-mirrors"},
  };
  for (const auto& c : cases) {
    auto r = publish(c.args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err, "ambrevast-publish: " + c.err + "\n");
  }
}

}  // namespace

namespace {

using namespace testing_support;

class Release : public testing::Test {
 protected:
  TempDir dir;
  std::string key = dir / "key.pem";
  std::string pub;
  void SetUp() override {
    pub = publish({"keygen", key}).out.substr(0, 64);
    writeFile(dir / "rel/builds/a", "first build");
    writeFile(dir / "rel/builds/b", "second build");
  }
  RunResult manifest(const std::string& description, std::vector<std::string> extra = {}) {
    writeFile(dir / "rel/release.json", description);
    std::vector<std::string> args = {"manifest", key, dir / "rel", dir / "rel/release.json"};
    args.insert(args.end(), extra.begin(), extra.end());
    return publish(args);
  }
};

TEST_F(Release, ManifestFromAFolderVerifies) {
  writeFile(dir / "rel/builds/launcher", elfWithKeys(pub));
  auto r = manifest(R"({"latest":"2.0","builds":[
      {"version":"2.0","stage":"beta","short":"s","notes":"n","file":"builds/b",
       "sections":[{"heading":"h","lines":["- x"]}]},
      {"version":"1.0","file":"./builds/a"}],
    "launchers":{"linux":{"version":"L","file":"builds/launcher"}}})");
  ASSERT_EQ(r.status, 0) << r.err;
  auto v = publish({"verify", pub, dir / "rel/manifest.json"});
  ASSERT_EQ(v.status, 0) << v.err;
  auto m = netwire::DecodeManifest(v.out).value();
  ASSERT_EQ(m.Builds.size(), 2u);
  EXPECT_EQ(m.Builds[0].Size, 12);
  EXPECT_EQ(m.Builds[0].Build, netwire::BuildIDOf(dir / "rel/builds/b").value());
  EXPECT_EQ(m.Builds[0].SHA256.substr(0, 16), m.Builds[0].Build);
  EXPECT_EQ(m.Builds[0].URL, "builds/b");
  EXPECT_EQ(m.Builds[1].URL, "builds/a");
  EXPECT_EQ(m.Builds[0].Sections.at(0).Lines, std::vector<std::string>{"- x"});
  EXPECT_EQ(m.LauncherFor("linux")->Build, netwire::BuildIDOf(dir / "rel/builds/launcher").value());
  // A fixed-width UTC stamp.
  EXPECT_EQ(m.Generated.size(), 20u);
  EXPECT_EQ(m.Generated[10], 'T');
  EXPECT_EQ(m.Generated.back(), 'Z');

  // Publishing again with a stamp that is not newer is refused, and nothing changes.
  const std::string before = readFile(dir / "rel/manifest.json");
  auto stale = manifest(R"({"builds":[{"version":"1.0","file":"builds/a"}]})",
                        {"--generated", "2000-01-01T00:00:00Z"});
  EXPECT_EQ(stale.status, 1);
  EXPECT_TRUE(stale.err.starts_with("ambrevast-publish: refusing to publish: ")) << stale.err;
  EXPECT_EQ(readFile(dir / "rel/manifest.json"), before);
  // A stamp more than a day ahead (a wrong clock) would lock players out of every
  // correctly stamped release after it: refused unless the maker insists.
  auto future = manifest(R"({"builds":[{"version":"1.0","file":"builds/a"}]})",
                         {"--generated", "2999-01-01T00:00:00Z"});
  EXPECT_EQ(future.status, 1);
  EXPECT_EQ(
      future.err,
      "ambrevast-publish: refusing to publish: the stamp 2999-01-01T00:00:00Z is in the future; "
      "players would refuse every later manifest until then\n");
  EXPECT_EQ(readFile(dir / "rel/manifest.json"), before);
  auto newer = manifest(R"({"builds":[{"version":"1.0","file":"builds/a"}]})",
                        {"--generated", "2999-01-01T00:00:00Z", "--allow-future"});
  EXPECT_EQ(newer.status, 0) << newer.err;

  // A new version that players would install where they keep 1.0 is refused.
  const std::string kept = readFile(dir / "rel/manifest.json");
  auto clash = manifest(R"({"builds":[{"version":"1.0+","file":"builds/b"}]})",
                        {"--generated", "2999-02-01T00:00:00Z", "--allow-future"});
  EXPECT_EQ(clash.status, 1);
  EXPECT_EQ(
      clash.err,
      "ambrevast-publish: refusing to publish: in builds of the manifest it replaces, versions "
      "\"1.0\" and \"1.0+\" would share the folder \"1.0\" on players' machines\n");
  EXPECT_EQ(readFile(dir / "rel/manifest.json"), kept);
}

TEST_F(Release, DescriptionErrorsNameFileEntryAndProblem) {
  const std::string f = dir / "rel/release.json";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"builds":[{"version":"1.0","file":"builds/missing"}]})",
       f + ": builds[0] (version 1.0): file \"builds/missing\" is not a file in " + dir / "rel"},
      {R"({"builds":[{"file":"builds/a"}]})", f + ": builds[0]: needs a \"version\""},
      {R"({"builds":[{"version":"1.0","file":"../key.pem"}]})",
       f + ": builds[0] (version 1.0): file \"../key.pem\" must lie inside " + dir / "rel"},
      {R"({"builds":[{"version":"1.0","file":"builds/a","notse":"x"}]})",
       f + ": builds[0]: unknown key \"notse\""},
      {R"({"builds":[{"version":"1.0","file":"builds/a"},{"version":"1.0","file":"builds/b"}]})",
       f + ": builds[1]: version 1.0 is listed twice"},
      {R"({"latest":"3.0","builds":[{"version":"1.0","file":"builds/a"}]})",
       f + ": latest: version 3.0 is not among the builds"},
      {R"({"builds":[{"version":1}]})", f + ": builds[0]: \"version\" must be a string"},
      {R"({"builds":[{"version":"1.0+1","file":"builds/a"},{"version":"1.01","file":"builds/b"}]})",
       f + ": builds[1]: versions \"1.0+1\" and \"1.01\" would share the folder \"1.01\" on "
           "players' machines"},
      {R"({"platforms":{"linux":[{"version":"nightly-2026-12-15-build-1","file":"builds/a"},
                                 {"version":"nightly-2026-12-15-build-2","file":"builds/b"}]}})",
       f + ": platforms.linux[1]: versions \"nightly-2026-12-15-build-1\" and "
           "\"nightly-2026-12-15-build-2\" would "
           "share the folder \"nightly-2026-12-15-build\" on players' machines"},
  };
  for (const auto& [desc, err] : cases) {
    auto r = manifest(desc);
    EXPECT_EQ(r.status, 1) << desc;
    EXPECT_EQ(r.err, "ambrevast-publish: " + err + "\n") << desc;
    EXPECT_FALSE(exists(dir / "rel/manifest.json"));
  }
  auto bad = manifest("{nope");
  EXPECT_TRUE(bad.err.starts_with("ambrevast-publish: " + f + ": not valid JSON: ")) << bad.err;
}

TEST_F(Release, FileNamesWithBlanksAndHashesInstall) {
  writeFile(dir / "rel/builds/game 1.0", "spaced build");
  writeFile(dir / "rel/builds/game#2", "hashed build");
  auto r = manifest(
      R"({"builds":[{"version":"1.0","file":"builds/game 1.0"},{"version":"2.0","file":"builds/game#2"}]})");
  ASSERT_EQ(r.status, 0) << r.err;
  auto m = netwire::DecodeManifest(readFile(dir / "rel/manifest.json")).value();
  ASSERT_EQ(m.Builds.size(), 2u);
  EXPECT_EQ(m.Builds[0].URL, "builds/game%201.0");
  EXPECT_EQ(m.Builds[1].URL, "builds/game%232");

  Child srv({binPath("ambrevast-publish"), "serve", dir / "rel", "--port", "0"});
  const std::string url = servedAt(srv);
  ASSERT_FALSE(url.empty());
  DataRoot root;
  for (const auto& b : m.Builds) {
    launcher::progress p;
    launcher::install(url + "manifest.json", b, p, testSettings());
    EXPECT_TRUE(p.ok) << b.URL << ": " << (p.Err() ? p.Err()->text() : "");
  }
  EXPECT_EQ(readFile(launcher::exePath("1.0")), "spaced build");
  EXPECT_EQ(readFile(launcher::exePath("2.0")), "hashed build");
}

TEST_F(Release, ASecondReleaseMakesPatchesThatTheLauncherApplies) {
  std::string v1 = "#!/bin/sh\n";
  for (int i = 0; i < 200000; ++i) v1 += std::to_string(i * 7919 % 100003) + ",";
  std::string v2 = v1;
  v2.replace(v2.size() / 3, 5000, std::string(5000, 'x'));
  writeFile(dir / "rel/builds/game 1.0", v1);
  writeFile(dir / "rel/builds/game-2.0", v2);
  auto first = manifest(R"({"builds":[{"version":"1.0","file":"builds/game 1.0"}]})",
                        {"--generated", "2026-01-01T00:00:00Z"});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string both =
      R"({"builds":[{"version":"2.0","file":"builds/game-2.0"},{"version":"1.0","file":"builds/game 1.0"}]})";
  // A dry run shows what players will download and writes nothing.
  const std::string firstManifest = readFile(dir / "rel/manifest.json");
  auto dry = manifest(both, {"--generated", "2026-02-01T00:00:00Z", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("what players will download:\n  builds 2.0: the whole build, "),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("\n    from 1.0: a patch, "), std::string::npos) << dry.out;
  EXPECT_TRUE(dry.out.ends_with("dry run: nothing written\n")) << dry.out;
  EXPECT_EQ(readFile(dir / "rel/manifest.json"), firstManifest);
  EXPECT_FALSE(exists(dir / "rel/patches"));

  auto second = manifest(both, {"--generated", "2026-02-01T00:00:00Z"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(second.out.ends_with(", 1 patches\n")) << second.out;
  // The same table, now for what was written.
  const std::string table = dry.out.substr(dry.out.find("what players"),
                                           dry.out.find("dry run") - dry.out.find("what players"));
  EXPECT_NE(second.out.find(table), std::string::npos) << second.out;
  auto m = netwire::DecodeManifest(readFile(dir / "rel/manifest.json")).value();
  ASSERT_EQ(m.Builds[0].Patches.size(), 1u);
  const netwire::Patch patch = m.Builds[0].Patches[0];
  EXPECT_EQ(patch.From, m.Builds[1].Build);
  EXPECT_TRUE(m.Builds[1].Patches.empty());  // 1.0 is unchanged
  EXPECT_LT(patch.Size * 20, m.Builds[0].Size);
  EXPECT_EQ(patch.SHA256, sha256Hex(readFile(dir / ("rel/" + patch.URL))));
  // A standard frame: the zstd tool rebuilds 2.0 from it byte for byte.
  auto decoded =
      run({"/usr/bin/zstd", "-q", "-d", "--long=31", "--patch-from=" + dir / "rel/builds/game 1.0",
           dir / ("rel/" + patch.URL), "-o", dir / "decoded"});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  EXPECT_EQ(readFile(dir / "decoded"), v2);
  // Published again, 2.0 keeps its patch: nothing is made anew.
  auto again = manifest(both, {"--generated", "2026-02-02T00:00:00Z"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out.find("patch of "), std::string::npos) << again.out;
  EXPECT_EQ(netwire::DecodeManifest(readFile(dir / "rel/manifest.json")).value().Builds[0].Patches,
            std::vector<netwire::Patch>{patch});

  // A player with 1.0 installed gets 2.0 from the patch alone: the whole build is
  // not even there to download.
  ::unlink((dir / "rel/builds/game-2.0").c_str());
  Child srv({binPath("ambrevast-publish"), "serve", dir / "rel", "--port", "0"});
  const std::string url = servedAt(srv);
  ASSERT_FALSE(url.empty());
  DataRoot root;
  for (const auto& b : {m.Builds[1], m.Builds[0]}) {
    launcher::progress p;
    launcher::install(url + "manifest.json", b, p, testSettings());
    ASSERT_TRUE(p.ok) << b.Version << ": " << (p.Err() ? p.Err()->text() : "");
  }
  EXPECT_EQ(readFile(launcher::exePath("2.0")), v2);

  // A notes-only release with --patches 0 keeps the patches of builds already
  // offered, and so does the default release after it.
  writeFile(dir / "rel/builds/game-2.0", v2);
  for (auto [stamp, extra] : {std::pair<const char*, const char*>{"2026-02-03T00:00:00Z", "0"},
                              {"2026-02-04T00:00:00Z", "3"}}) {
    auto notesOnly = manifest(both, {"--generated", stamp, "--patches", extra});
    ASSERT_EQ(notesOnly.status, 0) << notesOnly.err;
    EXPECT_EQ(
        netwire::DecodeManifest(readFile(dir / "rel/manifest.json")).value().Builds[0].Patches,
        std::vector<netwire::Patch>{patch})
        << "--patches " << extra;
  }

  // Named sources count too, beside the patch 2.0 keeps.
  writeFile(dir / "rel/builds/beta", v1 + "beta");
  const std::string named =
      R"({"builds":[{"version":"2.0","file":"builds/game-2.0","patchFrom":["builds/beta"]}]})";
  auto third = manifest(named, {"--generated", "2026-03-01T00:00:00Z", "--patches", "1"});
  ASSERT_EQ(third.status, 0) << third.err;
  m = netwire::DecodeManifest(readFile(dir / "rel/manifest.json")).value();
  ASSERT_EQ(m.Builds[0].Patches.size(), 2u);
  EXPECT_EQ(m.Builds[0].Patches[0].From, netwire::BuildIDOf(dir / "rel/builds/beta").value());
  EXPECT_EQ(m.Builds[0].Patches[1], patch);
}

TEST_F(Release, APatchMadeByHandIsCheckedBeforeItIsListed) {
  std::string v1 = "#!/bin/sh\n" + randomBytes(300000, 3), v2 = v1;
  v2.replace(1000, 100, std::string(100, 'y'));
  writeFile(dir / "rel/builds/1.0", v1);
  writeFile(dir / "rel/builds/2.0", v2);
  writeFile(dir / "rel/builds/other", randomBytes(300000, 4));
  ASSERT_EQ(run({"/usr/bin/zstd", "-q", "-19", "--patch-from=" + dir / "rel/builds/1.0",
                 dir / "rel/builds/2.0", "-o", dir / "rel/hand.zst"})
                .status,
            0);
  const auto described = [](const std::string& from) {
    return R"({"builds":[{"version":"2.0","file":"builds/2.0","patches":[{"file":"hand.zst","from":")" +
           from + R"("}]},{"version":"1.0","file":"builds/1.0"}]})";
  };
  // From another build it makes something else: refused, nothing written.
  auto wrong = manifest(described("builds/other"), {"--patches", "0"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err,
            "ambrevast-publish: builds version 2.0: patch \"hand.zst\" from \"builds/other\" "
            "cannot be listed: "
            "it does not decode: Data corruption detected\n");
  EXPECT_FALSE(exists(dir / "rel/manifest.json"));
  auto listed = manifest(described("builds/1.0"), {"--patches", "0"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  auto m = netwire::DecodeManifest(readFile(dir / "rel/manifest.json")).value();
  ASSERT_EQ(m.Builds[0].Patches.size(), 1u);
  const netwire::Patch& p = m.Builds[0].Patches[0];
  EXPECT_EQ(p.From, m.Builds[1].Build);
  EXPECT_EQ(p.URL, "hand.zst");
  EXPECT_EQ(p.SHA256, sha256Hex(readFile(dir / "rel/hand.zst")));
  EXPECT_EQ(p.Size, static_cast<int64_t>(readFile(dir / "rel/hand.zst").size()));
}

TEST_F(Release, ServedManifestsCarryValidators) {
  // A launcher that kept the manifest is told it is unchanged (304): the second
  // fetch needs neither the body nor the signature, which is gone meanwhile.
  ASSERT_EQ(manifest(R"({"builds":[{"version":"1.0","file":"builds/a"}]})").status, 0);
  Child srv({binPath("ambrevast-publish"), "serve", dir / "rel", "--port", "0"});
  const std::string url = servedAt(srv);
  ASSERT_FALSE(url.empty());
  DataRoot root;
  const launcher::Settings opts = testSettings(pub);
  ASSERT_TRUE(launcher::fetchManifest(url + "manifest.json", opts));
  // Caches must check before they hand out the manifest or its signature.
  for (const char* name : {"manifest.json", "manifest.json.sig"}) {
    auto head = run({"/usr/bin/curl", "-s", "-D", "-", "-o", "/dev/null", url + name});
    EXPECT_NE(head.out.find("Cache-Control: no-cache\r\n"), std::string::npos)
        << name << ": " << head.out;
  }
  ::unlink((dir / "rel/manifest.json.sig").c_str());
  auto again = launcher::fetchManifest(url + "manifest.json", opts);
  EXPECT_TRUE(again) << again.error().error.text();
}

TEST_F(Release, EveryBuildGetsABlockListBesideIt) {
  // Three and a bit blocks of 64 KiB, and a launcher build of one short block
  // (a stand-in that says nothing of its keys, listed all the same).
  const std::string game = randomBytes((3 << 16) + 100, 11);
  writeFile(dir / "rel/builds/game 2", game);
  ASSERT_EQ(
      manifest(
          R"({"builds":[{"version":"2.0","file":"builds/game 2"},{"version":"1.0","file":"builds/a"}],
                          "launchers":{"linux":{"version":"L","file":"builds/b"}}})",
          {"--block-size", "64K", "--force"})
          .status,
      0);
  auto m = netwire::DecodeManifest(readFile(dir / "rel/manifest.json")).value();
  std::string want;
  for (size_t at = 0; at < game.size(); at += 1 << 16) {
    want += netwire::RawSha256(std::string_view(game).substr(at, 1 << 16));
  }
  const std::string list = readFile(dir / "rel/builds/game 2.blocks");
  EXPECT_EQ(list.size(), 4u * 32);
  EXPECT_EQ(list, want);
  ASSERT_TRUE(m.Builds[0].Blocks);
  EXPECT_EQ(*m.Builds[0].Blocks,
            (netwire::BlockList{"builds/game%202.blocks", sha256Hex(list), 65536}));
  EXPECT_EQ(readFile(dir / "rel/builds/a.blocks"), netwire::RawSha256("first build"));
  ASSERT_TRUE(m.LauncherFor("linux")->Blocks);
  EXPECT_EQ(readFile(dir / "rel/builds/b.blocks"), netwire::RawSha256("second build"));
  EXPECT_EQ(m.LauncherFor("linux")->Blocks->URL, "builds/b.blocks");
  // 4 MiB blocks by default; the list follows the build's own address.
  ASSERT_EQ(
      manifest(
          R"({"builds":[{"version":"2.0","file":"builds/game 2","url":"https://cdn.example/g?x=1"}]})",
          {"--generated", "2999-01-01T00:00:00Z", "--allow-future"})
          .status,
      0);
  m = netwire::DecodeManifest(readFile(dir / "rel/manifest.json")).value();
  EXPECT_EQ(*m.Builds[0].Blocks,
            (netwire::BlockList{"https://cdn.example/g.blocks?x=1",
                                sha256Hex(netwire::RawSha256(game)), 4 << 20}));
  EXPECT_EQ(readFile(dir / "rel/builds/game 2.blocks"), netwire::RawSha256(game));

  // A block size that is no power of two from 64 KiB to 64 MiB: one line that
  // names the flag, and nothing written.
  const std::string before = readFile(dir / "rel/manifest.json");
  for (const std::string bad :
       {"32K", "128M", "100000", "4MB", "", "-64K", "99999999999999999999"}) {
    auto r = manifest(R"({"builds":[{"version":"1.0","file":"builds/a"}]})", {"--block-size", bad});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_EQ(r.err, "ambrevast-publish: --block-size " + bad +
                         ": not a power of two from 64K to 64M (bytes, or with a K or M suffix)\n");
    EXPECT_EQ(readFile(dir / "rel/manifest.json"), before);
  }
  for (const auto& [text, size] :
       {std::pair{"65536", int64_t{65536}}, {"64k", 65536}, {"64M", int64_t{64} << 20}}) {
    EXPECT_EQ(::publish::parseBlockSize(text), size) << text;
  }

  // The local server hands out the block lists it lists, ranges of builds too.
  Child srv({binPath("ambrevast-publish"), "serve", dir / "rel", "--port", "0"});
  const std::string url = servedAt(srv);
  ASSERT_FALSE(url.empty());
  auto range = run({"/usr/bin/curl", "-s", "-r", "65536-65541", "-o", "-", "-w", " %{http_code}",
                    url + "builds/a"});
  EXPECT_EQ(range.out, " 404");  // 1.0 is listed no more, 2.0 only elsewhere
  writeFile(dir / "rel/release.json", R"({"builds":[{"version":"2.0","file":"builds/game 2"}]})");
  ASSERT_EQ(publish({"manifest", key, dir / "rel", dir / "rel/release.json", "--generated",
                     "2999-02-01T00:00:00Z", "--allow-future"})
                .status,
            0);
  range = run({"/usr/bin/curl", "-s", "-r", "65536-65541", "-o", "-", "-w", " %{http_code}",
               url + "builds/game%202"});
  EXPECT_EQ(range.out, game.substr(65536, 6) + " 206");
  auto blocks = run({"/usr/bin/curl", "-s", "-o", "-", url + "builds/game%202.blocks"});
  EXPECT_EQ(blocks.out, netwire::RawSha256(game));
}

TEST_F(Release, StampsThatLaunchersCanHoldThePublisherTo) {
  // sign: a stamp launchers can hold it to, or nothing is written.
  const std::string man = dir / "hand.json";
  const std::string refusing = "ambrevast-publish: refusing to sign: ";
  struct Case {
    std::string generated;  // "-": no "generated" key at all
    std::vector<std::string> extra;
    std::string err;
  };
  const std::vector<Case> signing = {
      {"-",
       {},
       refusing +
           "the manifest has no \"generated\" stamp, so a copy replayed at any later time would "
           "pass every launcher's rollback guard\n"},
      {"2026-12-15",
       {},
       refusing + "the stamp \"2026-12-15\" is not of the form 2026-12-15T03:04:05Z\n"},
      {"9999-12-31T23:59:59Z",
       {},
       refusing + "the stamp 9999-12-31T23:59:59Z is in the future; players would refuse "
                  "every later manifest until then\n"},
      {"9999-12-31T23:59:59Z", {"--allow-future"}, ""},
      {"2026-01-01T00:00:00Z", {}, ""},
  };
  for (const auto& c : signing) {
    SCOPED_TRACE(c.generated);
    ::unlink((man + ".sig").c_str());
    writeFile(man, c.generated == "-" ? R"({"schema":1})"
                                      : R"({"schema":1,"generated":")" + c.generated + R"("})");
    std::vector<std::string> args = {"sign", key, man};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = publish(args);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(exists(man + ".sig"), c.err.empty());
  }

  // manifest: the same rule for --generated; --expires counts from the stamp.
  auto odd = manifest(R"({"builds":[{"version":"1.0","file":"builds/a"}]})",
                      {"--generated", "2026-01-01"});
  EXPECT_EQ(odd.err,
            "ambrevast-publish: refusing to publish: the stamp \"2026-01-01\" is not of the form "
            "2026-12-15T03:04:05Z\n");
  EXPECT_FALSE(exists(dir / "rel/manifest.json"));
  EXPECT_EQ(
      manifest(R"({"builds":[{"version":"1.0","file":"builds/a"}]})", {"--expires", "30"}).status,
      2);
  auto made = manifest(R"({"builds":[{"version":"1.0","file":"builds/a"}]})",
                       {"--generated", "2026-01-01T00:00:00Z", "--expires", "30d"});
  ASSERT_EQ(made.status, 0) << made.err;
  auto m = netwire::DecodeManifest(readFile(dir / "rel/manifest.json")).value();
  EXPECT_EQ(m.Expires, "2026-01-31T00:00:00Z");

  // refresh: new stamps, nothing else.
  auto refreshed = publish(
      {"refresh", key, dir / "rel", "--generated", "2026-02-01T00:00:00Z", "--expires", "12h"});
  ASSERT_EQ(refreshed.status, 0) << refreshed.err;
  EXPECT_EQ(refreshed.out, "refreshed " + dir / "rel" +
                               "/manifest.json: generated 2026-02-01T00:00:00Z, expires "
                               "2026-02-01T12:00:00Z\n");
  auto v = publish({"verify", pub, dir / "rel/manifest.json"});
  ASSERT_EQ(v.status, 0) << v.err;
  auto after = netwire::DecodeManifest(v.out).value();
  EXPECT_EQ(after.Generated, "2026-02-01T00:00:00Z");
  EXPECT_EQ(after.Expires, "2026-02-01T12:00:00Z");
  after.Generated = m.Generated;
  after.Expires = m.Expires;
  EXPECT_EQ(netwire::EncodeManifest(after), netwire::EncodeManifest(m));
  // Without --expires the expiry stays; a stamp not newer is refused.
  ASSERT_EQ(publish({"refresh", key, dir / "rel", "--generated", "2026-02-02T00:00:00Z"}).status,
            0);
  EXPECT_EQ(netwire::DecodeManifest(readFile(dir / "rel/manifest.json")).value().Expires,
            "2026-02-01T12:00:00Z");
  auto stale = publish({"refresh", key, dir / "rel", "--generated", "2026-02-02T00:00:00Z"});
  EXPECT_EQ(stale.status, 1);
  EXPECT_TRUE(stale.err.starts_with("ambrevast-publish: refusing to refresh: ")) << stale.err;
  // A manifest another tool wrote would change beyond its stamps.
  writeFile(dir / "rel/manifest.json",
            R"({"schema":1,"generated":"2026-01-01T00:00:00Z","extra":1})");
  auto foreign = publish({"refresh", key, dir / "rel"});
  EXPECT_EQ(foreign.status, 1);
  EXPECT_TRUE(foreign.err.find("was not written by ambrevast-publish") != std::string::npos)
      << foreign.err;
  EXPECT_EQ(readFile(dir / "rel/manifest.json"),
            R"({"schema":1,"generated":"2026-01-01T00:00:00Z","extra":1})");
}

TEST_F(Release, MirrorsAreListedInOrderAndEachIsCheckedForEveryFile) {
  // --mirror, repeated: each a folder, in the order given, a repeat once.
  auto made =
      manifest(R"({"builds":[{"version":"1.0","file":"builds/a"}]})",
               {"--generated", "2026-01-01T00:00:00Z", "--mirror", "https://cdn1.example/game",
                "--mirror", "https://cdn2.example/", "--mirror=https://cdn1.example/game/"});
  ASSERT_EQ(made.status, 0) << made.err;
  auto listed = [&] {
    return netwire::DecodeManifest(readFile(dir / "rel/manifest.json")).value().Mirrors;
  };
  EXPECT_EQ(listed(),
            (std::vector<std::string>{"https://cdn1.example/game/", "https://cdn2.example/"}));
  // refresh keeps them unless it is given others; an http one is warned about.
  ASSERT_EQ(publish({"refresh", key, dir / "rel", "--generated", "2026-01-02T00:00:00Z"}).status,
            0);
  EXPECT_EQ(listed().size(), 2u);
  auto http = publish({"refresh", key, dir / "rel", "--generated", "2026-01-03T00:00:00Z",
                       "--mirror", "http://127.0.0.1:1"});
  ASSERT_EQ(http.status, 0) << http.err;
  EXPECT_EQ(http.err,
            "ambrevast-publish: warning: the mirror http://127.0.0.1:1/ is not https: launchers "
            "use it only "
            "when they fetch the update list over http\n");
  EXPECT_EQ(listed(), (std::vector<std::string>{"http://127.0.0.1:1/"}));

  // Three places: an exact copy, a copy with one byte of a build changed and a
  // stale manifest, and one where nothing listens (the one the manifest lists).
  writeFile(dir / "rel/builds/big", randomBytes(3 << 20, 5));
  ASSERT_EQ(
      manifest(
          R"({"builds":[{"version":"2.0","file":"builds/big"},{"version":"1.0","file":"builds/a"}]})",
          {"--generated", "2026-01-04T00:00:00Z", "--mirror", "http://127.0.0.1:1/"})
          .status,
      0);
  ASSERT_EQ(run({"/bin/cp", "-a", dir / "rel", dir / "copy"}).status, 0);
  ASSERT_EQ(run({"/bin/cp", "-a", dir / "rel", dir / "bad"}).status, 0);
  std::string big = readFile(dir / "bad/builds/big");
  big[big.size() - 10] ^= 1;
  writeFile(dir / "bad/builds/big", big);
  writeFile(dir / "bad/manifest.json", readFile(dir / "bad/manifest.json") + " ");
  Child copy({binPath("ambrevast-publish"), "serve", dir / "copy", "--port", "0"});
  Child bad({binPath("ambrevast-publish"), "serve", dir / "bad", "--port", "0"});
  const std::string good = servedAt(copy), wrong = servedAt(bad);
  ASSERT_FALSE(good.empty());
  ASSERT_FALSE(wrong.empty());
  auto ok = publish({"check-mirrors", dir / "rel", "--mirror", good});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, good + " manifest.json: ok\n" + good + " manifest.json.sig: ok\n" + good +
                        " builds/a: ok\n" + good + " builds/a.blocks: ok\n" + good +
                        " builds/big: ok\n" + good + " builds/big.blocks: ok\n");
  auto differs = publish({"check-mirrors", dir / "rel", "--mirror", good, "--mirror", wrong});
  EXPECT_EQ(differs.status, 1);
  EXPECT_NE(differs.out.find(wrong + " manifest.json: differs (it has "), std::string::npos)
      << differs.out;
  EXPECT_NE(differs.out.find(wrong + " builds/big: differs (its bytes differ from byte "),
            std::string::npos)
      << differs.out;
  EXPECT_NE(differs.out.find(wrong + " builds/a: ok\n"), std::string::npos) << differs.out;
  // Without --mirror: those the manifest lists.
  auto listedOnes = publish({"check-mirrors", dir / "rel"});
  EXPECT_EQ(listedOnes.status, 1);
  EXPECT_EQ(listedOnes.out, "http://127.0.0.1:1/: no answer (Connection); nothing checked\n");
  // A manifest without mirrors has none to check.
  ASSERT_EQ(manifest(R"({"builds":[{"version":"1.0","file":"builds/a"}]})",
                     {"--generated", "2026-01-05T00:00:00Z"})
                .status,
            0);
  EXPECT_TRUE(listed().empty());
  auto none = publish({"check-mirrors", dir / "rel"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "ambrevast-publish: the manifest in " + dir / "rel" +
                          " lists no mirrors; name them with --mirror\n");
}

TEST_F(Release, AManifestLongerThanLaunchersReadIsRefused) {
  // Launchers read 4 MiB of a manifest: a longer one would reach them cut short,
  // its signature failing for every player.
  const std::string limit = std::to_string(netwire::kManifestLimit);
  const std::string notes(netwire::kManifestLimit, 'n');
  auto published =
      manifest(R"({"builds":[{"version":"1.0","file":"builds/a","notes":")" + notes + R"("}]})");
  EXPECT_EQ(published.status, 1);
  EXPECT_TRUE(published.err.starts_with("ambrevast-publish: refusing to publish: the manifest is "))
      << published.err;
  EXPECT_TRUE(published.err.ends_with(" bytes, more than the " + limit +
                                      " that launchers read, so players would refuse it\n"))
      << published.err;
  EXPECT_FALSE(exists(dir / "rel/manifest.json"));
  // sign: exactly the limit is signed, a byte more is not.
  const std::string man = dir / "hand.json";
  const std::string head = R"({"schema":1,"generated":"2026-01-01T00:00:00Z"})";
  for (size_t size : {netwire::kManifestLimit, netwire::kManifestLimit + 1}) {
    SCOPED_TRACE(size);
    ::unlink((man + ".sig").c_str());
    writeFile(man, head + std::string(size - head.size(), ' '));
    auto r = publish({"sign", key, man});
    const bool fits = size <= netwire::kManifestLimit;
    EXPECT_EQ(r.status, fits ? 0 : 1) << r.err;
    EXPECT_EQ(r.err, fits ? ""
                          : "ambrevast-publish: refusing to sign: the manifest is " +
                                std::to_string(size) + " bytes, more than the " + limit +
                                " that launchers read, so players would refuse it\n");
    EXPECT_EQ(exists(man + ".sig"), fits);
  }
}

TEST(Serve, ServesOnlyTheManifestAndWhatItLists) {
  TempDir dir;
  writeFile(dir / "site/manifest.json",
            R"({"schema":1,"builds":[{"version":"1","url":"builds/game%201"},)"
            R"({"version":"2","url":"link"},{"version":"4","url":"builds/keyed"},)"
            R"({"version":"3","url":"../secret",)"
            R"("patches":[{"url":"/patches/p"}]}]})");
  writeFile(dir / "site/manifest.json.sig", "sig");
  writeFile(dir / "site/builds/game 1", "game");
  writeFile(dir / "site/patches/p", "patch");
  writeFile(dir / "site/.env", "TOKEN=x");
  writeFile(dir / "site/release-key.pem", "-----BEGIN PRIVATE KEY-----");
  writeFile(dir / "site/builds/old", "an older build no manifest lists");
  writeFile(dir / "site/builds/keyed", "-----BEGIN EC PRIVATE KEY-----\nMHcC\n");
  writeFile(dir / "secret", "secret");
  ASSERT_EQ(::symlink((dir / "secret").c_str(), (dir / "site/link").c_str()), 0);
  // A folder linked in from elsewhere, whose files look like listed ones.
  writeFile(dir / "game 1", "not the listed game");
  makeDirs(dir / "elsewhere");
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "site/builds/sub").c_str()), 0);
  Child srv({binPath("ambrevast-publish"), "serve", dir / "site", "--port", "0"});
  const std::string url = servedAt(srv);
  ASSERT_FALSE(url.empty());
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  auto get = [&](const std::string& path) {
    return run({"/usr/bin/curl", "-s", "--path-as-is", "-o", "-", "-w", " %{http_code}",
                url.substr(0, url.size() - 1) + path});
  };
  const std::vector<std::pair<std::string, std::string>> asked = {
      {"/manifest.json.sig", "sig 200"},
      {"/builds/game%201", "game 200"},
      {"/patches/p", "patch 200"},
      {"/./builds/../patches/p", "patch 200"},
      {"/.env", " 404"},
      {"/release-key.pem", " 404"},
      {"/builds/old", " 404"},
      {"/builds/keyed", " 404"},  // listed, but it holds a private key
      {"/../secret", " 404"},
      {"/%2e%2e/secret", " 404"},
      {"/link", " 404"},                        // listed, but leads out of the folder
      {"/builds/sub/../game%201", "game 200"},  // the listed file, never what the link leads to
      {"/", " 404"},
      {"/nothing", " 404"},
  };
  for (const auto& [path, want] : asked) EXPECT_EQ(get(path).out, want) << path;
  EXPECT_TRUE(get("/manifest.json").out.ends_with("]} 200"));
}

TEST_F(Release, AddressesOfTheReplacedManifestStayInsideTheFolder) {
  // A replaced manifest that names files elsewhere on this machine: they are
  // neither hashed nor patched from.
  writeFile(dir / "outside", "#!/bin/sh\n" + std::string(100000, 'o'));
  writeFile(
      dir / "rel/manifest.json",
      R"({"schema":1,"generated":"2026-01-01T00:00:00Z","builds":[{"version":"0.9","build":"0123456789abcdef",)"
      R"("url":"../outside"},{"version":"0.8","build":"0123456789abcdee","url":"%2e%2e/outside"}]})");
  writeFile(dir / "rel/builds/big", "#!/bin/sh\n" + std::string(100000, 'o') + "new");
  auto r = manifest(R"({"builds":[{"version":"1.0","file":"builds/big"}]})");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with(", 0 patches\n")) << r.out;
  EXPECT_EQ(r.out.find("from "), std::string::npos) << r.out;
  EXPECT_FALSE(exists(dir / "rel/patches"));
}

TEST_F(Release, ALauncherOnOfferMustTrustTheSigningKey) {
  // A launcher that would not trust the key refuses every list after it: its
  // players would be locked out for good.
  const std::string other(64, 'a');
  writeFile(dir / "rel/builds/mine", elfWithKeys(other + "," + pub));
  writeFile(dir / "rel/builds/theirs", elfWithKeys(other));
  const std::string refusal =
      "ambrevast-publish: refusing to publish: the launcher of launchers.linux does not trust "
      "the key this list is signed with (";
  const std::string advice =
      "), so players who take it would refuse every later list (give --force to list it anyway)\n";
  struct Case {
    const char* file;
    std::vector<std::string> extra;
    std::string err;  // "": published
  };
  const std::vector<Case> cases = {
      {"builds/mine", {}, ""},
      {"builds/theirs",
       {},
       refusal + dir / "rel/builds/theirs" + " trusts only the keys " + other + advice},
      {"builds/a",
       {},
       refusal + dir / "rel/builds/a" + " carries no list of trusted keys" + advice},
      {"builds/theirs", {"--force"}, ""},
  };
  int day = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.extra.empty() ? "" : " --force"));
    auto extra = c.extra;
    extra.insert(extra.end(), {"--generated", "2026-01-0" + std::to_string(day++) + "T00:00:00Z"});
    const std::string before =
        exists(dir / "rel/manifest.json") ? readFile(dir / "rel/manifest.json") : "";
    auto r = manifest(
        R"({"builds":[{"version":"1.0","file":"builds/a"}],"launchers":{"linux":{"version":"2","file":")" +
            std::string(c.file) + R"("}}})",
        extra);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << r.err;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(readFile(dir / "rel/manifest.json"), before);
    }
  }
}

TEST_F(Release, AKeyChangeIsRefusedUnlessMeantAndRecoversAStampSignedAhead) {
  std::string v1 = "#!/bin/sh\n";
  for (int i = 0; i < 100000; ++i) v1 += std::to_string(i * 7919 % 100003) + ",";
  std::string v2 = v1;
  v2.replace(v2.size() / 3, 5000, std::string(5000, 'x'));
  writeFile(dir / "rel/builds/1.0", v1);
  writeFile(dir / "rel/builds/2.0", v2);
  const std::string successor = dir / "successor.pem";
  const std::string next = publish({"keygen", successor}).out.substr(0, 64);
  const std::string both =
      R"({"builds":[{"version":"2.0","file":"builds/2.0"},{"version":"1.0","file":"builds/1.0"}]})";
  ASSERT_EQ(manifest(R"({"builds":[{"version":"1.0","file":"builds/1.0"}]})",
                     {"--generated", "2026-01-01T00:00:00Z"})
                .status,
            0);
  // A clock that ran years ahead: the maker overrode the warning.
  auto ahead = manifest(both, {"--generated", "2031-01-01T00:00:00Z", "--allow-future"});
  ASSERT_EQ(ahead.status, 0) << ahead.err;
  const auto patches =
      netwire::DecodeManifest(readFile(dir / "rel/manifest.json")).value().Builds[0].Patches;
  ASSERT_EQ(patches.size(), 1u);
  const std::string signedAhead = readFile(dir / "rel/manifest.json");
  auto with = [&](const std::string& keyFile, std::vector<std::string> args) {
    args.insert(args.begin() + 1, keyFile);
    return publish(args);
  };
  const std::string rel = dir / "rel", description = dir / "rel/release.json";
  const std::string changing =
      " is signed by the key " + pub + ", not by the key in " + successor +
      "; a new key makes every launcher that knows it retire the old one for good (give "
      "--new-key if that is what you mean)\n";
  // The successor by mistake: refused by manifest, refresh and sign alike.
  for (const auto& [verb, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"publish", {"manifest", rel, description}},
           {"refresh", {"refresh", rel}},
           {"sign", {"sign", rel + "/manifest.json", "--allow-future"}}}) {
    SCOPED_TRACE(verb);
    auto r = with(successor, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "ambrevast-publish: refusing to " + verb + ": " + rel + "/manifest.json" + changing);
    EXPECT_EQ(readFile(dir / "rel/manifest.json"), signedAhead);
  }
  // Meant: a warning, no stamp comparison (the stamp signed ahead is recovered
  // from), and the patches of builds already offered stay.
  auto rotated = with(successor, {"manifest", rel, description, "--new-key", "--generated",
                                  "2026-06-01T00:00:00Z"});
  ASSERT_EQ(rotated.status, 0) << rotated.err;
  EXPECT_EQ(rotated.err, "ambrevast-publish: warning: a key change: " + rel +
                             "/manifest.json was signed by the key " + pub +
                             "; every launcher that knows the new key " + next +
                             " retires the old one for good\n");
  auto m = netwire::DecodeManifest(readFile(dir / "rel/manifest.json")).value();
  EXPECT_EQ(m.Generated, "2026-06-01T00:00:00Z");
  EXPECT_EQ(m.Builds[0].Patches, patches);
  EXPECT_TRUE(publish({"verify", next, rel + "/manifest.json"}).status == 0);
  // A release job left on the retired key is refused now; the successor goes on.
  auto stale = manifest(both);
  EXPECT_EQ(stale.status, 1);
  EXPECT_TRUE(stale.err.starts_with("ambrevast-publish: refusing to publish: " + rel +
                                    "/manifest.json is signed by the key " + next +
                                    ", not by the key in " + key))
      << stale.err;
  auto refreshed = with(successor, {"refresh", rel});
  EXPECT_EQ(refreshed.status, 0) << refreshed.err;
  // A hand-edited manifest signed again: the record beside the signature still
  // tells who signed it last.
  writeFile(dir / "rel/manifest.json", readFile(dir / "rel/manifest.json") + " ");
  EXPECT_EQ(publish({"sign", key, rel + "/manifest.json"}).status, 1);
  EXPECT_EQ(with(successor, {"sign", rel + "/manifest.json"}).status, 0);
}

TEST_F(Release, LinksAreNeverFollowedOutOfTheFolder) {
  // Any link at all is refused: one that leaves the folder could publish the size
  // and digest of any file of this machine, or hand it out.
  writeFile(dir / "secret", "secret");
  ASSERT_EQ(::symlink((dir / "secret").c_str(), (dir / "rel/builds/out").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "rel/builds/a").c_str(), (dir / "rel/builds/in").c_str()), 0);
  makeDirs(dir / "elsewhere");
  writeFile(dir / "elsewhere/game", "elsewhere");
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "rel/linked").c_str()), 0);
  for (const std::string file : {"builds/out", "builds/in", "linked/game"}) {
    SCOPED_TRACE(file);
    auto r = manifest(R"({"builds":[{"version":"1.0","file":")" + file + R"("}]})");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(" is a symbolic link\n"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir / "rel/manifest.json"));
  }
}

TEST_F(Release, AKeyOthersCanReadIsWarnedAbout) {
  ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
  auto r = manifest(R"({"builds":[{"version":"1.0","file":"builds/a"}]})");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "ambrevast-publish: warning: " + key +
                       " can be read by other users; chmod 600 " + key + "\n");
  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  EXPECT_EQ(publish({"pubkey", key}).err, "");
}

TEST_F(Release, TextsThatNoInstalledFontDrawsAreWarnedAboutAndPublished) {
  // U+E000 and U+F0000 are private characters that no font draws; Japanese, Arabic and emoji
  // are drawn by the fonts the set-up installs, printable ASCII by the launcher's
  // own font wherever it runs, and a joiner is drawn by nobody at all.
  if (installedFontDraws(U"\ue000") || installedFontDraws(U"\U000f0000"))
    GTEST_SKIP() << "a font installed here draws U+E000 or U+F0000";
  if (!installedFontDraws(U"日本") || !installedFontDraws(U"\u0627\u0631") ||
      !installedFontDraws(U"\U0001f34e")) {
    GTEST_SKIP() << "the fonts of Japanese, Arabic or emoji are not installed";
  }
  auto r = manifest(R"({"latest":"2.0","builds":[
      {"version":"2.0","stage":"beta \ue000","short":"日本語 العربية 🍎",
       "notes":"a\n\ue000\ue000 x\u200d\udb80\udc00","file":"builds/b",
       "sections":[{"heading":"ok","lines":["- fine","- \ue000"]}]},
      {"version":"1.0\ue000","file":"builds/a"}]})");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "ambrevast-publish: warning: build 2.0 (builds), stage: no font installed here draws "
            "U+E000\n"
            "ambrevast-publish: warning: build 2.0 (builds), notes: no font installed here draws "
            "U+E000 U+F0000\n"
            "ambrevast-publish: warning: build 2.0 (builds), sections[0].lines[1]: no font "
            "installed here draws U+E000\n"
            "ambrevast-publish: warning: build 1.0\ue000 (builds), version: no font installed here "
            "draws U+E000\n");
  // Published all the same.
  auto m = netwire::DecodeManifest(readFile(dir / "rel/manifest.json")).value();
  EXPECT_EQ(m.Builds.at(1).Version, "1.0\ue000");
}

TEST_F(Release, APrivateKeyIsNeverPublished) {
  // The key file itself, named as a build, whatever it is called inside the
  // folder; any PEM private key, in a build, a launcher or a patch made by hand.
  ASSERT_EQ(::link(key.c_str(), (dir / "rel/builds/key-copy").c_str()), 0);
  writeFile(dir / "rel/builds/tool",
            randomBytes(3000, 1) + "\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn\n");
  const std::string refused = ": a private key is never published\n";
  struct Case {
    std::string description, why;
  };
  const std::vector<Case> cases = {
      {R"({"builds":[{"version":"1.0","file":"builds/key-copy"}]})",
       "builds[0] (version 1.0): file \"builds/key-copy\" is the key file " + key},
      {R"({"builds":[{"version":"1.0","file":"builds/a"},{"version":"2.0","file":"builds/tool"}]})",
       "builds[1] (version 2.0): file \"builds/tool\" holds a private key "
       "(-----BEGIN OPENSSH PRIVATE KEY-----)"},
      {R"({"builds":[],"launchers":{"linux":{"version":"2","file":"builds/tool"}}})",
       "launchers.linux (version 2): file \"builds/tool\" holds a private key "
       "(-----BEGIN OPENSSH PRIVATE KEY-----)"},
      {R"({"builds":[{"version":"1.0","file":"builds/a",)"
       R"("patches":[{"file":"builds/tool","from":"builds/b"}]}]})",
       "builds[0] (version 1.0): file \"builds/tool\" holds a private key "
       "(-----BEGIN OPENSSH PRIVATE KEY-----)"},
  };
  for (const auto& c : cases) {
    auto r = manifest(c.description);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ambrevast-publish: " + dir / "rel/release.json" + ": " + c.why + refused);
    EXPECT_FALSE(exists(dir / "rel/manifest.json"));
  }
}

// A key's first line found in bytes that arrive in pieces, cut anywhere.
TEST(PrivateKeys, FoundAcrossThePiecesTheyArriveIn) {
  struct Case {
    std::string text, found;
  };
  const std::string pad(100, 'x');
  const std::vector<Case> cases = {
      {pad + "-----BEGIN PRIVATE KEY-----\nMC4C", "-----BEGIN PRIVATE KEY-----"},
      {"-----BEGIN EC PRIVATE KEY-----\r\n", "-----BEGIN EC PRIVATE KEY-----"},
      {pad + "-----BEGIN PGP PRIVATE KEY BLOCK-----\n", "-----BEGIN PGP PRIVATE KEY BLOCK-----"},
      {"-----BEGIN ENCRYPTED PRIVATE KEY-----\n", "-----BEGIN ENCRYPTED PRIVATE KEY-----"},
      {"-----BEGIN PUBLIC KEY-----\n", ""},
      {"-----BEGIN CERTIFICATE-----\n", ""},
      // A program that only names the line holds no key.
      {"\"-----BEGIN PRIVATE KEY-----\"", ""},
      {"-----BEGIN PRIVATE KEY-----", ""},
  };
  for (const auto& c : cases) {
    for (const size_t piece : {size_t{1}, size_t{7}, size_t{64}, c.text.size()}) {
      publish::PrivateKeyScan scan;
      for (size_t at = 0; at < c.text.size(); at += piece) scan.feed(c.text.substr(at, piece));
      EXPECT_EQ(scan.found(), c.found) << c.text << " in pieces of " << piece;
    }
  }
}

// A folder served by this process under `limits` until the value ends.
class Served {
 public:
  explicit Served(const std::string& dir, const publish::ServeLimits& limits = {}) {
    auto s = publish::Server::Open(dir, "127.0.0.1", 0, limits);
    if (!s) {
      ADD_FAILURE() << s.error().text();
      return;
    }
    server_ = std::move(*s);
    thread_ = std::thread([this] { EXPECT_TRUE(server_->run()); });
  }
  ~Served() {
    if (!server_) return;
    server_->stop();
    thread_.join();
  }
  int port() const { return server_ ? server_->port() : 0; }

 private:
  std::unique_ptr<publish::Server> server_;
  std::thread thread_;
};

// A folder whose manifest (unsigned: the server reads it as it is) lists one
// build of `size` bytes, builds/big.
std::string listedBuild(const TempDir& dir, size_t size) {
  writeFile(dir / "site/manifest.json",
            R"({"schema":1,"builds":[{"version":"1","url":"builds/big"}]})");
  const std::string data = randomBytes(size, 3);
  writeFile(dir / "site/builds/big", data);
  return data;
}

TEST(Serve, RangesAreMergedAndTooManyOrImpossibleOnesAnsweredAsNginxDoes) {
  using publish::RangePlan;
  using Spans = std::vector<publish::ByteSpan>;
  struct Plan {
    std::vector<std::pair<int64_t, int64_t>> asked;
    RangePlan::Kind kind;
    Spans spans;
  };
  std::vector<std::pair<int64_t, int64_t>> apart;  // 17 stretches of one byte
  for (int64_t i = 0; i < 17; ++i) apart.emplace_back(i * 5, i * 5);
  const std::vector<Plan> plans = {
      // of a file of 100 bytes
      {{}, RangePlan::whole, {}},
      {{{5, -1}}, RangePlan::partial, {{5, 99}}},
      {{{-1, 10}}, RangePlan::partial, {{90, 99}}},
      {{{-1, 500}}, RangePlan::partial, {{0, 99}}},
      {{{90, 500}}, RangePlan::partial, {{90, 99}}},
      {{{0, 9}, {10, 19}}, RangePlan::partial, {{0, 19}}},  // touching
      {{{50, 59}, {0, 49}, {10, 20}, {58, 70}}, RangePlan::partial, {{0, 70}}},
      {{{50, 59}, {0, 9}}, RangePlan::partial, {{0, 9}, {50, 59}}},
      {{{100, 200}, {5, 6}}, RangePlan::partial, {{5, 6}}},  // the impossible one left out
      {{{100, -1}}, RangePlan::unsatisfiable, {}},
      {{{-1, 0}}, RangePlan::unsatisfiable, {}},
      {apart, RangePlan::whole, {}},
  };
  for (size_t i = 0; i < plans.size(); ++i) {
    const RangePlan got = publish::PlanRanges(plans[i].asked, 100);
    EXPECT_EQ(got.kind, plans[i].kind) << "plan " << i;
    EXPECT_EQ(got.spans, plans[i].spans) << "plan " << i;
  }

  // As answered: 100 overlapping ranges are one; 100 apart the whole file; one
  // past the end 416 with the file's size; two apart a multipart body.
  TempDir dir;
  const std::string data = listedBuild(dir, 1000);
  Served srv(dir / "site");
  httplib::Client cli("127.0.0.1", srv.port());
  auto ranged = [&](const std::string& ranges) {
    return cli.Get("/builds/big", {{"Range", "bytes=" + ranges}});
  };
  std::string overlapping, far;
  for (int i = 0; i < 100; ++i) {
    overlapping += (i ? "," : "") + std::to_string(i) + "-" + std::to_string(i + 9);
    far += (i ? "," : "") + std::to_string(i * 10) + "-" + std::to_string(i * 10);
  }
  auto one = ranged(overlapping);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->status, 206);
  EXPECT_EQ(one->get_header_value("Content-Range"), "bytes 0-108/1000");
  EXPECT_EQ(one->body, data.substr(0, 109));
  auto whole = ranged(far);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, data);
  for (const std::string impossible : {"1000-", "9-5"}) {
    auto got = ranged(impossible);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 416) << impossible;
    EXPECT_EQ(got->get_header_value("Content-Range"), "bytes */1000") << impossible;
  }
  auto two = ranged("10-11,0-1");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->status, 206);
  const std::string type = two->get_header_value("Content-Type");
  const std::string boundary = type.substr(type.find("boundary=") + 9);
  auto part = [&](int from) {
    return "--" + boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
           std::to_string(from) + "-" + std::to_string(from + 1) + "/1000\r\n\r\n" +
           data.substr(from, 2) + "\r\n";
  };
  EXPECT_EQ(two->body, part(0) + part(10) + "--" + boundary + "--\r\n");
  // Ranges of another version of the file: the whole file.
  auto stale = cli.Get("/builds/big", {{"Range", "bytes=0-1"}, {"If-Range", "\"other\""}});
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 200);
  EXPECT_EQ(stale->body, data);
}

// A connection to 127.0.0.1:`port` that has sent `text`; -1 when none is made.
int connectAndSend(int port, const std::string& text) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// True iff the server closed the connection `fd` within `limit`, sending nothing.
bool closedUnanswered(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  char c;
  return ::poll(&p, 1, static_cast<int>(limit.count())) == 1 && ::recv(fd, &c, 1, 0) <= 0;
}

TEST(Serve, HalfSentRequestsHoldNoOtherClientOut) {
  TempDir dir;
  const std::string data = listedBuild(dir, 100);
  const std::string half = "GET /builds/big HTTP/1.1\r\nHost: x\r\n";
  std::vector<int> held;
  {
    // Twelve clients stop half-way through their requests, one sends nothing:
    // another is answered at once, and a stop cuts them all.
    Served srv(dir / "site");
    for (int i = 0; i < 12; ++i) held.push_back(connectAndSend(srv.port(), half));
    held.push_back(connectAndSend(srv.port(), ""));
    httplib::Client cli("127.0.0.1", srv.port());
    cli.set_read_timeout(std::chrono::seconds(2));
    auto got = cli.Get("/builds/big");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, data);
  }
  for (const int fd : held) {
    EXPECT_TRUE(closedUnanswered(fd, std::chrono::seconds(5)));
    ::close(fd);
  }
  // Without a stop, the header and idle limits end them.
  publish::ServeLimits limits;
  limits.header = limits.idle = std::chrono::milliseconds(50);
  Served srv(dir / "site", limits);
  const int slow = connectAndSend(srv.port(), half), idle = connectAndSend(srv.port(), "");
  EXPECT_TRUE(closedUnanswered(slow, std::chrono::seconds(5)));
  EXPECT_TRUE(closedUnanswered(idle, std::chrono::seconds(5)));
  ::close(slow);
  ::close(idle);
}

TEST_F(Release, CheckMirrorsGoesThroughTheProxyCurlWould) {
  ASSERT_EQ(manifest(R"({"builds":[{"version":"1.0","file":"builds/a"}]})").status, 0);
  Child origin({binPath("ambrevast-publish"), "serve", dir / "rel", "--port", "0"});
  const std::string served = servedAt(origin);
  ASSERT_FALSE(served.empty());
  // Nothing listens at the mirror's own address: only a proxy reaches it (this
  // one passes every connection on to the folder's server).
  Relay proxy(std::stoi(served.substr(served.rfind(':') + 1))), tunnels;
  const std::string mirror = "http://127.0.0.1:1/";
  std::map<std::string, std::string> clean = currentEnv();
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    clean.erase(name);
  }
  auto check = [&](std::map<std::string, std::string> env, const std::string& at) {
    env.insert(clean.begin(), clean.end());
    return run({binPath("ambrevast-publish"), "check-mirrors", dir / "rel", "--mirror", at}, env);
  };
  const std::string viaProxy = proxy.url("http", "");
  auto through = check({{"http_proxy", viaProxy}}, mirror);
  EXPECT_EQ(through.status, 0) << through.out << through.err;
  EXPECT_EQ(through.out.find("differs"), std::string::npos) << through.out;
  EXPECT_GT(proxy.connections(), 0);
  const int before = proxy.connections();
  const std::string unreached = mirror + ": no answer (Connection); nothing checked\n";
  for (const auto& env : std::vector<std::map<std::string, std::string>>{
           {{"http_proxy", viaProxy}, {"no_proxy", "example.org, 127.0.0.0/8"}},
           {{"HTTP_PROXY", viaProxy}},  // never read, as curl never reads it
           {{"https_proxy", viaProxy}},
       }) {
    auto direct = check(env, mirror);
    EXPECT_EQ(direct.status, 1);
    EXPECT_EQ(direct.out, unreached);
  }
  EXPECT_EQ(proxy.connections(), before);
  // An https mirror is reached through a tunnel of https_proxy (HTTPS_PROXY too).
  (void)check({{"HTTPS_PROXY", tunnels.url("http", "")}}, "https://127.0.0.1:1/");
  EXPECT_GT(tunnels.connections(), 0);
}

}  // namespace

namespace {

using namespace testing_support;

// A sealed build: only its encrypted copy is in the folder until a refresh at
// its unlock gives the key, and the plaintext is never needed there.
TEST_F(Release, ASealedBuildIsPublishedEncryptedAndUnsealedAtItsUnlock) {
  const std::string plain = "#!/bin/sh\n" + randomBytes(200 << 10, 9);
  writeFile(dir / "private/game-2.0", plain);
  const std::string desc = dir / "release.json";
  auto publishSealed = [&](const std::string& entry, std::vector<std::string> extra) {
    writeFile(desc, R"({"latest":"2.0","builds":[)" + entry + "]}");
    std::vector<std::string> args = {"manifest", key, dir / "rel", desc, "--block-size", "64K"};
    args.insert(args.end(), extra.begin(), extra.end());
    return publish(args);
  };
  // Refused: sealed without an unlock; an unlock that is no stamp.
  auto noUnlock =
      publishSealed(R"({"version":"2.0","file":"../private/game-2.0","sealed":true})", {});
  EXPECT_EQ(noUnlock.status, 1);
  EXPECT_NE(noUnlock.err.find("a sealed build needs an \"unlock\""), std::string::npos)
      << noUnlock.err;
  auto badUnlock =
      publishSealed(R"({"version":"2.0","file":"../private/game-2.0","unlock":"soon"})", {});
  EXPECT_EQ(badUnlock.status, 1);

  const std::string entry = R"({"version":"2.0","file":"../private/game-2.0","sealed":true,)"
                            R"("unlock":"2026-06-01T18:00:00Z"})";
  auto r = publishSealed(entry, {"--generated", "2026-05-01T00:00:00Z"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto m = netwire::DecodeManifest(readFile(dir / "rel/manifest.json")).value();
  const netwire::Build& b = m.Builds.at(0);
  // What an older launcher reads: no digest, no address, so nothing it installs.
  EXPECT_EQ(b.SHA256, "");
  EXPECT_EQ(b.Build, "");
  EXPECT_EQ(b.URL, "");
  EXPECT_EQ(b.Unlock, "2026-06-01T18:00:00Z");
  ASSERT_TRUE(b.Sealed && b.Sealed->Blocks);
  EXPECT_EQ(b.Sealed->Cipher, "aes-256-ctr");
  EXPECT_EQ(b.Sealed->Key, "");
  EXPECT_EQ(b.Sealed->PlainSHA256, "");
  const std::string copy = readFile(dir / "rel/sealed/game-2.0");
  EXPECT_EQ(copy.size(), plain.size());
  EXPECT_NE(copy, plain);
  EXPECT_EQ(sha256Hex(copy), b.Sealed->SHA256);
  EXPECT_EQ(readFile(dir / "rel/sealed/game-2.0.blocks").size(), 4u * 32);
  // The keys beside the description, for the maker alone; none in the folder.
  struct stat st;
  ASSERT_EQ(::stat((dir / "seal-keys.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(exists(dir / "rel/seal-keys.json"));

  // Published again (a notes change), the same key: preloads stay good.
  ASSERT_EQ(publishSealed(entry, {"--generated", "2026-05-02T00:00:00Z"}).status, 0);
  EXPECT_EQ(readFile(dir / "rel/sealed/game-2.0"), copy);

  // The plaintext is not needed in the folder, nor anywhere, from now on.
  ASSERT_EQ(::unlink((dir / "private/game-2.0").c_str()), 0);
  auto early =
      publish({"refresh", key, dir / "rel", "--generated", "2026-06-01T17:59:59Z", "--unseal"});
  EXPECT_EQ(early.status, 1);
  EXPECT_EQ(early.err,
            "ambrevast-publish: refusing to unseal: the first sealed build unlocks at "
            "2026-06-01T18:00:00Z, after 2026-06-01T17:59:59Z\n");
  auto open =
      publish({"refresh", key, dir / "rel", "--generated", "2026-06-01T18:00:00Z", "--unseal"});
  ASSERT_EQ(open.status, 0) << open.err;
  auto v = publish({"verify", pub, dir / "rel/manifest.json"});
  ASSERT_EQ(v.status, 0) << v.err;
  auto opened = netwire::DecodeManifest(v.out).value().Builds.at(0);
  ASSERT_TRUE(opened.Sealed);
  EXPECT_EQ(opened.Sealed->PlainSHA256, sha256Hex(plain));
  EXPECT_EQ(opened.Sealed->PlainBuild, sha256Hex(plain).substr(0, 16));
  auto key2 = netwire::SealKey::Parse(opened.Sealed->Key, opened.Sealed->Nonce).value();
  std::string turned = copy;
  ASSERT_TRUE(key2.Apply(turned.data(), turned.size(), 0));
  EXPECT_EQ(turned, plain);
  ASSERT_TRUE(opened.Sealed->PlainBlocks);
  EXPECT_EQ(sha256Hex(readFile(dir / "rel/sealed/game-2.0.plain.blocks")),
            opened.Sealed->PlainBlocks->SHA256);
}

}  // namespace
