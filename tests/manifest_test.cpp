#include "netwire/update/manifest.h"

#include <gtest/gtest.h>

#include "netwire/build/seal.h"
#include "netwire/update/json.h"
#include "netwire/update/mirrors.h"

namespace netwire {
namespace {

TEST(Manifest, ReadingRules) {
  struct Case {
    std::string json;
    bool ok;
    std::function<void(const Manifest&)> check;
  };
  auto latest = [](std::string want) {
    return [want](const Manifest& m) { EXPECT_EQ(m.Latest, want); };
  };
  const std::vector<Case> cases = {
      {R"({"schema":1,"latest":"1.2","unknown":{"deep":[1,2.5,"x"]}})", true, latest("1.2")},
      {R"({"LATEST":"a"})", true, latest("a")},
      {R"({"Latest":"a","latest":"b","lAtEsT":"c"})", true, latest("c")},
      {R"({"latest":"a","latest":null})", true, latest("a")},
      {R"({"latest":null,"schema":null,"builds":null,"launcher":null})", true,
       [](const Manifest& m) {
         EXPECT_EQ(m.Schema, 0);
         EXPECT_TRUE(m.Builds.empty());
         EXPECT_FALSE(m.Launcher);
       }},
      {R"({"schema":-0,"builds":[{"size":9223372036854775807,"SHA256":"AB","Sections":[{"Heading":"h","lines":["- a","b"]}]}]})",
       true,
       [](const Manifest& m) {
         ASSERT_EQ(m.Builds.size(), 1u);
         EXPECT_EQ(m.Builds[0].Size, INT64_MAX);
         EXPECT_EQ(m.Builds[0].SHA256, "AB");
         ASSERT_EQ(m.Builds[0].Sections.size(), 1u);
         EXPECT_EQ(m.Builds[0].Sections[0].Lines, (std::vector<std::string>{"- a", "b"}));
       }},
      {R"({"platforms":{"linux":[{"version":"1"}],"linux":[{"version":"2"}]},"launchers":{"linux":null}})",
       true,
       [](const Manifest& m) {
         EXPECT_EQ(m.Platforms.at("linux").at(0).Version, "2");
         EXPECT_TRUE(m.Launchers.contains("linux"));
         EXPECT_FALSE(m.Launchers.at("linux"));
       }},
      {"{\"latest\":\"x\"}  \n\t", true, latest("x")},
      {"{\"\xE2\x84\xAA"
       "ey\":1,\"latest\":\"k\"}",
       true, latest("k")},  // Kelvin sign folds to k
      // Wrong types anywhere make the document unreadable.
      {R"({"schema":1.0})", false, nullptr},
      {R"({"schema":1e2})", false, nullptr},
      {R"({"schema":"1"})", false, nullptr},
      {R"({"schema":9223372036854775808})", false, nullptr},
      {R"({"schema":-9223372036854775809})", false, nullptr},
      {R"({"builds":{}})", false, nullptr},
      {R"({"builds":[{"size":"12"}]})", false, nullptr},
      {R"({"builds":[{"sections":[{"lines":[1]}]}]})", false, nullptr},
      {R"({"builds":[7]})", false, nullptr},
      {R"({"launchers":{"linux":[]}})", false, nullptr},
      {R"({"latest":true})", false, nullptr},
      {R"({"size":"x","latest":"ok"})", true, latest("ok")},  // unknown keys are never typed
      {R"([])", false, nullptr},
      {R"({"latest":"a"} {})", false, nullptr},
      {R"({"latest":"a"}x)", false, nullptr},
      {"", false, nullptr},
      {R"({"latest":"a",})", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto m = DecodeManifest(c.json);
    ASSERT_EQ(m.has_value(), c.ok) << (m ? "" : m.error().text());
    if (c.ok && c.check) c.check(*m);
    if (!c.ok) {
      EXPECT_FALSE(m.error().text().empty());
    }
  }
}

TEST(Manifest, DeepNestingIsUnreadableNotACrash) {
  auto nest = [](size_t depth) {
    return R"({"schema":1,"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_TRUE(DecodeManifest(nest(kMaxJsonDepth - 1)).has_value());
  auto deep = DecodeManifest(nest(kMaxJsonDepth));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "JSON nested more than 256 levels deep");
  // Two million levels, far past any stack, never even closed.
  EXPECT_FALSE(DecodeManifest(std::string(2'000'000, '[')));
  EXPECT_FALSE(DecodeManifest(std::string(1'000'000, '{') + std::string(1'000'000, '}')));
}

TEST(Manifest, PatchesAreReadAndWrittenOnlyWhenPresent) {
  auto m = DecodeManifest(R"({"builds":[{"version":"2.0","PATCHES":[
      {"From":"0123456789abcdef","url":"p/2.0","size":12,"SHA256":"ab","extra":1}]}]})");
  ASSERT_TRUE(m.has_value()) << m.error().text();
  ASSERT_EQ(m->Builds[0].Patches.size(), 1u);
  EXPECT_EQ(m->Builds[0].Patches[0], (Patch{"0123456789abcdef", "p/2.0", 12, "ab"}));
  // The writer puts them after every other key; without any, nothing changes.
  const std::string out = EncodeManifest(*m);
  EXPECT_NE(out.find("\"notes\": \"\",\n      \"patches\": ["), std::string::npos) << out;
  EXPECT_EQ(DecodeManifest(out).value().Builds[0], m->Builds[0]);
  m->Builds[0].Patches.clear();
  EXPECT_EQ(EncodeManifest(*m).find("patches"), std::string::npos);
  for (const char* bad :
       {R"({"builds":[{"patches":{}}]})", R"({"builds":[{"patches":[{"size":"1"}]}]})",
        R"({"builds":[{"patches":[1]}]})"}) {
    EXPECT_FALSE(DecodeManifest(bad)) << bad;
  }
}

TEST(Manifest, BlockListsAreReadAndWrittenOnlyWhenPresent) {
  auto m = DecodeManifest(
      R"({"builds":[{"version":"2.0","Blocks":{"URL":"b/2.0.blocks","sha256":"ab","size":65536,"x":1}},
      {"version":"1.0"}, {"version":"0.9","blocks":null}]})");
  ASSERT_TRUE(m.has_value()) << m.error().text();
  ASSERT_TRUE(m->Builds[0].Blocks);
  EXPECT_EQ(*m->Builds[0].Blocks, (BlockList{"b/2.0.blocks", "ab", 65536}));
  // Absent or null: no block list, as older manifests have.
  EXPECT_FALSE(m->Builds[1].Blocks);
  EXPECT_FALSE(m->Builds[2].Blocks);
  const std::string out = EncodeManifest(*m);
  EXPECT_NE(
      out.find("\"notes\": \"\",\n      \"blocks\": {\n        \"url\": \"b/2.0.blocks\",\n        "
               "\"sha256\": \"ab\",\n        \"size\": 65536\n      }\n"),
      std::string::npos)
      << out;
  EXPECT_EQ(DecodeManifest(out).value().Builds, m->Builds);
  m->Builds[0].Blocks.reset();
  EXPECT_EQ(EncodeManifest(*m).find("blocks"), std::string::npos);
  // A wrong type anywhere in it makes the manifest unreadable, as for any key.
  for (const char* bad :
       {R"({"builds":[{"blocks":"b.blocks"}]})", R"({"builds":[{"blocks":[]}]})",
        R"({"builds":[{"blocks":{"size":"65536"}}]})", R"({"builds":[{"blocks":{"url":1}}]})",
        R"({"builds":[{"blocks":{"sha256":null,"size":1.5}}]})"}) {
    EXPECT_FALSE(DecodeManifest(bad)) << bad;
  }
}

TEST(Manifest, UnlockAndSealedCopiesAreReadAndWrittenOnlyWhenPresent) {
  auto m = DecodeManifest(
      R"({"generated":"2027-01-15T17:00:00Z","builds":[{"version":"2.0","unlock":"2027-01-15T18:00:00Z",
      "sealed":{"cipher":"aes-256-ctr","nonce":"00","url":"sealed/g","size":9,"sha256":"cd",
      "blocks":{"url":"sealed/g.blocks","sha256":"ef","size":65536},"extra":1}},
      {"version":"1.0","sealed":null}]})");
  ASSERT_TRUE(m.has_value()) << m.error().text();
  const Build& b = m->Builds[0];
  EXPECT_EQ(b.Unlock, "2027-01-15T18:00:00Z");
  ASSERT_TRUE(b.Sealed);
  EXPECT_EQ(b.Sealed->URL, "sealed/g");
  EXPECT_EQ(b.Sealed->Blocks, (BlockList{"sealed/g.blocks", "ef", 65536}));
  EXPECT_FALSE(b.Sealed->PlainBlocks);
  EXPECT_FALSE(m->Builds[1].Sealed);
  const std::string out = EncodeManifest(*m);
  EXPECT_EQ(out.find("\"key\""), std::string::npos) << out;
  EXPECT_EQ(DecodeManifest(out).value().Builds, m->Builds);
  m->Builds[0].Sealed->Key = "k";
  m->Builds[0].Sealed->PlainBlocks = BlockList{"p", "q", 65536};
  EXPECT_EQ(DecodeManifest(EncodeManifest(*m)).value().Builds, m->Builds);
  m->Builds[0].Unlock.clear();
  m->Builds[0].Sealed.reset();
  const std::string plain = EncodeManifest(*m);
  EXPECT_EQ(plain.find("unlock"), std::string::npos);
  EXPECT_EQ(plain.find("sealed"), std::string::npos);
  EXPECT_FALSE(DecodeManifest(R"({"builds":[{"sealed":true}]})"));
  EXPECT_FALSE(DecodeManifest(R"({"builds":[{"unlock":5}]})"));
}

TEST(Manifest, ABuildIsLockedUntilASignedStampReachesItsUnlock) {
  Build b;
  EXPECT_FALSE(Locked(b, ""));
  b.Unlock = "2027-01-15T18:00:00Z";
  const struct {
    const char* generated;
    bool locked;
  } cases[] = {{"2027-01-15T17:59:59Z", true},
               {"2027-01-15T18:00:00Z", false},
               {"2027-01-16T00:00:00Z", false},
               {"", true},
               {"not a stamp", true}};
  for (const auto& c : cases) EXPECT_EQ(Locked(b, c.generated), c.locked) << c.generated;
  b.Unlock = "tomorrow";
  EXPECT_TRUE(Locked(b, "2099-01-01T00:00:00Z"));
}

TEST(Manifest, ASealedBuildIsDownloadedAsItsCopyAndJudgedAsItsPlaintextOnceUnsealed) {
  Build b;
  b.Version = "2.0";
  b.Size = 100;
  b.Sealed.emplace();
  b.Sealed->Cipher = "aes-256-ctr";
  b.Sealed->Nonce = std::string(32, '0');
  b.Sealed->URL = "sealed/g";
  b.Sealed->Size = 100;
  b.Sealed->SHA256 = std::string(64, 'c');
  b.Sealed->Blocks = BlockList{"sealed/g.blocks", "ef", 65536};
  const Build d = DownloadForm(b);
  EXPECT_EQ(d.SHA256, std::string(64, 'c'));
  EXPECT_EQ(d.Build, std::string(16, 'c'));
  EXPECT_EQ(d.URL, "sealed/g");
  EXPECT_EQ(d.Blocks, b.Sealed->Blocks);
  EXPECT_FALSE(Unsealable(b));
  EXPECT_EQ(OpenedForm(b), d);
  b.Sealed->Key = std::string(64, '1');
  b.Sealed->PlainSHA256 = std::string(64, 'a');
  b.Sealed->PlainBuild = std::string(16, 'a');
  EXPECT_TRUE(Unsealable(b));
  EXPECT_EQ(OpenedForm(b).SHA256, std::string(64, 'a'));
  EXPECT_EQ(OpenedForm(b).Build, std::string(16, 'a'));
  // Turning twice gives back what was turned, from any block start.
  auto key = SealKey::Parse(b.Sealed->Key, std::string(30, 'f') + "fe").value();
  std::string data(200000, 'x'), whole = data;
  ASSERT_TRUE(key.Apply(whole.data(), whole.size(), 0));
  std::string part = data.substr(65536);
  ASSERT_TRUE(key.Apply(part.data(), part.size(), 65536));
  EXPECT_EQ(part, whole.substr(65536));
  EXPECT_FALSE(SealKey::Parse("12", std::string(32, '0')));
}

TEST(Manifest, MirrorsAreReadAndWrittenOnlyWhenPresent) {
  auto m = DecodeManifest(
      R"({"latest":"1.0","MIRRORS":["https://a.example/rel/","https://b.example/"],"builds":[]})");
  ASSERT_TRUE(m.has_value()) << m.error().text();
  EXPECT_EQ(m->Mirrors, (std::vector<std::string>{"https://a.example/rel/", "https://b.example/"}));
  const std::string out = EncodeManifest(*m);
  EXPECT_NE(out.find("\"latest\": \"1.0\",\n  \"mirrors\": [\n    \"https://a.example/rel/\",\n    "
                     "\"https://b.example/\"\n  ],\n  \"builds\": []"),
            std::string::npos)
      << out;
  EXPECT_EQ(DecodeManifest(out).value().Mirrors, m->Mirrors);
  // Absent or null: none, as older manifests have, written as they were.
  EXPECT_TRUE(DecodeManifest(R"({"mirrors":null})").value().Mirrors.empty());
  m->Mirrors.clear();
  EXPECT_EQ(EncodeManifest(*m).find("mirrors"), std::string::npos);
  // A wrong type makes the manifest unreadable, as for any key.
  for (const char* bad : {R"({"mirrors":"https://a.example/"})", R"({"mirrors":[1]})",
                          R"({"mirrors":{}})", R"({"mirrors":[["https://a.example/"]]})"}) {
    EXPECT_FALSE(DecodeManifest(bad)) << bad;
  }
}

TEST(Manifest, MirrorAddresses) {
  struct Case {
    std::string url, want;  // the folder, or the error
  };
  const std::vector<Case> cases = {
      {"https://cdn.example/game", "https://cdn.example/game/"},
      {"https://cdn.example/game/", "https://cdn.example/game/"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"https://[::1]:8443/x", "https://[::1]:8443/x/"},
      {"ftp://cdn.example/", "it is not an http or https address"},
      {"HTTPS://cdn.example/", "it is not an http or https address"},
      {"cdn.example/game", "it is not an http or https address"},
      {"https://", "it names no host"},
      {"https://:443/x", "it names no host"},
      {"https://user:pass@cdn.example/", "it names a user name or password"},
      {"https://user@cdn.example/", "it names a user name or password"},
      {"https://cdn.example/?token=1", "it has a query or a fragment"},
      {"https://cdn.example/#x", "it has a query or a fragment"},
      {"https://cdn.example/a b/", "it holds blanks or control characters"},
      {"https://cdn.example/\n", "it holds blanks or control characters"},
  };
  for (const auto& c : cases) {
    auto got = MirrorBase(c.url);
    EXPECT_EQ(got ? *got : got.error().text(), c.want) << c.url;
  }
  EXPECT_EQ(OnMirror("https://cdn.example/game/", "/builds/a%20b"),
            "https://cdn.example/game/builds/a%20b");
}

Manifest lookupManifest() {
  auto m = DecodeManifest(R"({
    "latest": "2.0",
    "builds": [{"version": "1.0"}, {"version": "2.0", "short": "first"}, {"version": "2.0", "short": "second"}],
    "launcher": {"version": "top"},
    "platforms": {"linux": [], "mac": [{"version": "m1"}, {"version": "m2"}]},
    "launchers": {"linux": null, "windows": null, "mac": {"version": "ml"}},
    "serverbin": {"linux": {"version": "srv"}, "mac": null}
  })");
  EXPECT_TRUE(m.has_value());
  return *m;
}

TEST(Manifest, Lookups) {
  const Manifest m = lookupManifest();
  EXPECT_TRUE(m.BuildsFor("linux").empty());  // an empty list falls back only for windows
  EXPECT_EQ(m.BuildsFor("windows").size(), 3u);
  EXPECT_EQ(m.BuildsFor("mac").size(), 2u);
  EXPECT_TRUE(m.BuildsFor("Windows").empty());

  EXPECT_EQ(m.LauncherFor("linux"), nullptr);
  ASSERT_NE(m.LauncherFor("windows"), nullptr);
  EXPECT_EQ(m.LauncherFor("windows")->Version, "top");
  EXPECT_EQ(m.LauncherFor("mac")->Version, "ml");

  EXPECT_EQ(m.ServerBinFor("linux")->Version, "srv");
  EXPECT_EQ(m.ServerBinFor("mac"), nullptr);
  EXPECT_EQ(m.ServerBinFor("windows"), nullptr);

  auto [lw, fw] = m.LatestBuildFor("windows");
  EXPECT_TRUE(fw);
  EXPECT_EQ(lw.Short, "first");             // the earlier of two equal versions
  auto [lm, fm] = m.LatestBuildFor("mac");  // latest not in the list: its first build
  EXPECT_TRUE(fm);
  EXPECT_EQ(lm.Version, "m1");
  auto [ll, fl] = m.LatestBuild();
  EXPECT_FALSE(fl);
  EXPECT_EQ(ll, Build{});

  EXPECT_EQ(m.FindBuildFor("2.0", "windows").first.Short, "first");
  EXPECT_FALSE(m.FindBuildFor("2.0.0", "windows").second);  // exact text only
  EXPECT_FALSE(m.FindBuild("1.0").second);
  EXPECT_TRUE(m.FindBuildFor("m2", "mac").second);
}

TEST(Manifest, LauncherWithoutLaunchersMap) {
  auto m = DecodeManifest(R"({"launcher":{"version":"x"}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->LauncherFor("linux"), nullptr);
  EXPECT_NE(m->LauncherFor("windows"), nullptr);
  auto empty = DecodeManifest(R"({"builds":[]})");
  EXPECT_FALSE(empty->LatestBuildFor("windows").second);
}

TEST(Manifest, WriterOmitsEmptyOptionalsAndRoundTrips) {
  Manifest m;
  m.Schema = 1;
  m.Generated = "2026-12-15T03:04:05Z";
  m.Latest = "<1&2>";
  Build b;
  b.Version = "1.0";
  b.Size = 42;
  m.Builds.push_back(b);
  EXPECT_EQ(EncodeManifest(m),
            "{\n"
            "  \"schema\": 1,\n"
            "  \"generated\": \"2026-12-15T03:04:05Z\",\n"
            "  \"server\": \"\",\n"
            "  \"latest\": \"\\u003c1\\u00262\\u003e\",\n"
            "  \"builds\": [\n"
            "    {\n"
            "      \"version\": \"1.0\",\n"
            "      \"stage\": \"\",\n"
            "      \"short\": \"\",\n"
            "      \"build\": \"\",\n"
            "      \"sha256\": \"\",\n"
            "      \"size\": 42,\n"
            "      \"url\": \"\",\n"
            "      \"notes\": \"\"\n"
            "    }\n"
            "  ]\n"
            "}");

  const Manifest full = lookupManifest();
  auto back = DecodeManifest(EncodeManifest(full));
  ASSERT_TRUE(back);
  EXPECT_EQ(EncodeManifest(*back), EncodeManifest(full));
  EXPECT_EQ(back->Builds, full.Builds);
  EXPECT_EQ(back->Launchers, full.Launchers);
  Manifest none;
  EXPECT_EQ(
      EncodeManifest(none),
      "{\n  \"schema\": 0,\n  \"generated\": \"\",\n  \"server\": \"\",\n  \"latest\": \"\",\n"
      "  \"builds\": []\n}");
}

}  // namespace
}  // namespace netwire
