#include "netwire/build/buildid.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/support.h"

namespace netwire {
namespace {

using namespace testing_support;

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
