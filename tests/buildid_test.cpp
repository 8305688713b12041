#include "netwire/build/buildid.h"

#include <gtest/gtest.h>

#include <thread>

#include "launcher/config/key.h"
#include "netwire/build/keynote.h"
#include "platform/path.h"
#include "tests/support/support.h"

namespace netwire {
namespace {

using namespace testing_support;

TEST(KeyNote, ALauncherBuildSaysWhichKeysItTrusts) {
  // This test program is built as launchers are, with the test key in its note.
  auto self = platform::selfExePath();
  ASSERT_TRUE(self);
  auto mine = KeyListOfFile(*self);
  ASSERT_TRUE(mine) << mine.error().text();
  EXPECT_EQ(*mine, launcher::builtInManifestKey());
  // Other files say nothing, and never make it read outside what they hold.
  TempDir dir;
  const std::string elf = readFile(*self);
  const size_t note = elf.find(std::string_view(kKeyNoteName, sizeof kKeyNoteName));
  ASSERT_NE(note, std::string::npos);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"an empty file", ""},
      {"a script", "#!/bin/sh\nexit 0\n"},
      {"the header alone", elf.substr(0, 64)},
      {"cut before its note", elf.substr(0, note)},
      {"a 32-bit header", std::string("\x7f" "ELF\x01\x01", 6) + elf.substr(6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / "f", c.bytes);
    auto got = KeyListOfFile(dir / "f");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), dir / "f" + " carries no list of trusted keys");
  }
  EXPECT_FALSE(KeyListOfFile(dir / "missing"));
}

TEST(BuildID, HashesTheWholeFile) {
  TempDir dir;
  writeFile(dir / "empty", "");
  auto empty = BuildIDOf(dir / "empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "e3b0c44298fc1c14");  // SHA-256 of no bytes

  std::string big(3 << 20, 'a');  // spans several read chunks
  writeFile(dir / "a", big);
  big.back() = 'b';
  writeFile(dir / "b", big);
  auto a = BuildIDOf(dir / "a"), b = BuildIDOf(dir / "b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), BuildIDLen);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);

  auto missing = BuildIDOf(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open " + (dir / "missing") + ": no such file or directory");
  auto directory = BuildIDOf(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().text(), "read " + dir.path() + ": is a directory");
}

TEST(BuildID, SelfBuildIDIsComputedOnceForAllThreads) {
  std::string ids[2];
  std::thread t1([&] { ids[0] = SelfBuildID(); });
  std::thread t2([&] { ids[1] = SelfBuildID(); });
  t1.join();
  t2.join();
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(ids[0], BuildIDOf("/proc/self/exe").value());
}

}  // namespace
}  // namespace netwire
