// ambrevast-publish run as a game maker runs it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "netwire/build/buildid.h"
#include "tests/support/support.h"

namespace {

using namespace testing_support;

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
  writeFile(man, R"({"schema":1,"latest":"1.0","extra":true,"builds":[{"version":"1.0","size":3}]})");
  ASSERT_EQ(publish({"sign", key, man}).status, 0);
  EXPECT_EQ(readFile(man + ".sig").size(), 64u);
  auto ok = publish({"verify", pub, man});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(ok.out.starts_with("{\n  \"schema\": 1,\n  \"generated\": \"\",\n")) << ok.out;
  EXPECT_NE(ok.out.find("\"size\": 3"), std::string::npos);

  writeFile(dir / "other.sig", readFile(man + ".sig") + "\n");
  auto bad = publish({"verify", pub, man, dir / "other.sig"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "ambrevast-publish: the update manifest is not signed by this launcher's key\n");
  EXPECT_EQ(publish({"verify", "abc", man}).err, "ambrevast-publish: bad public key\n");
}

TEST(Publish, BuildIdsAndUsage) {
  TempDir dir;
  writeFile(dir / "a", "a");
  auto ids = publish({"buildid", dir / "a", dir / "a"});
  EXPECT_EQ(ids.status, 0);
  const std::string id = netwire::BuildIDOf(dir / "a").value();
  EXPECT_EQ(ids.out, id + "\n" + id + "\n");
  for (auto args : std::vector<std::vector<std::string>>{{}, {"nope"}, {"sign", "k"}, {"buildid"}}) {
    auto r = publish(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("usage:")) << r.err;
  }
}

}  // namespace
