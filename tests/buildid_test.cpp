/*
 * Checks what identifies a build and finds damage in it: the key list carried in an executable,
 * build ids, resumable SHA-256 and lists of block hashes. Damaged inputs are written to a
 * temporary folder and read back through the same calls that read real files. The block test
 * hashes the blocks itself, compares that list with BlockListOf, and then gives it to CheckBlocks
 * along with altered copies. Two tests read the running program's own file, so they depend on how
 * this program was linked.
 */
#include "netwire/build/buildid.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "launcher/config/key.h"
#include "netwire/build/blocks.h"
#include "netwire/build/keynote.h"
#include "netwire/build/sha256.h"
#include "netwire/update/manifest.h"
#include "platform/file.h"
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
  // The explicit length makes the search cover each byte of the name, NULs included. Cutting the
  // file at the first hit leaves a genuine header but no copy of the name.
  const size_t note = elf.find(std::string_view(kKeyNoteName, sizeof kKeyNoteName));
  ASSERT_NE(note, std::string::npos);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The last case replaces the first six bytes with the ELF magic, class 1 (32-bit) and byte order
  // 1, and keeps the rest. Its literal is split after \x7f because E is a hex digit and would be
  // read as part of the escape.
  const std::vector<Case> cases = {
      {"an empty file", ""},
      {"a script", "#!/bin/sh\nexit 0\n"},
      {"the header alone", elf.substr(0, 64)},
      {"cut before its note", elf.substr(0, note)},
      {"a 32-bit header", std::string("\x7f"
                                      "ELF\x01\x01",
                                      6) +
                              elf.substr(6)},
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
  // The two files differ only in their last byte, so equal ids would mean that the end of the file
  // was not hashed.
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
  // Opening a directory for reading succeeds and only the read fails, hence "read" in this message
  // and "open" in the one above.
  auto directory = BuildIDOf(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().text(), "read " + dir.path() + ": is a directory");
}

TEST(Sha256, AKeptStateGoesOnToTheSameDigest) {
  const std::string data = randomBytes(5000, 4);
  // SHA-256 takes in 64-byte blocks, so a state can be kept only at a multiple of 64, and these
  // cuts fall on and beside such edges. A cut at 4095 keeps the state at 4032, the 63 whole blocks
  // before it.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{4095},
                     size_t{4096}, data.size()}) {
    SCOPED_TRACE(cut);
    ResumableSha256 first;
    first.update(data.data(), cut);
    const Sha256Midstate m = first.midstate();
    EXPECT_EQ(m.at, static_cast<int64_t>(cut / 64 * 64));
    EXPECT_EQ(first.fed(), static_cast<int64_t>(cut));
    auto next = ResumableSha256::From(m);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->fed(), m.at);
    // Goes on from `m.at`, not from `cut`: the bytes of the unfinished block are not in the kept
    // state and have to be fed again.
    next->update(data.data() + m.at, data.size() - static_cast<size_t>(m.at));
    EXPECT_EQ(next->hex(), sha256Hex(data));
  }
  // Past 4 GiB the length needs both halves of the context's bit count.
  const Sha256Midstate far{int64_t{5} << 30, std::string(32, 'x')};
  EXPECT_EQ(ResumableSha256::From(far)->midstate(), far);
  // Refused in turn: a position inside a block, a negative one, and a state one byte short of 32.
  for (const Sha256Midstate& bad :
       {Sha256Midstate{65, std::string(32, 'x')}, Sha256Midstate{-64, std::string(32, 'x')},
        Sha256Midstate{64, std::string(31, 'x')}}) {
    EXPECT_FALSE(ResumableSha256::From(bad)) << bad.at;
  }
}

TEST(BuildID, OfADigestIsItsFirstDigitsInLowercase) {
  struct Case {
    std::string digest, id;
  };
  // The digest is neither checked nor padded: a short one gives a short id, and an empty one an
  // empty id.
  const std::vector<Case> cases = {
      {"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855", "e3b0c44298fc1c14"},
      {"e3b0c44298fc1c149afbf4c8996fb924", "e3b0c44298fc1c14"},
      {"AbC", "abc"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildIDOfDigest(c.digest), c.id) << c.digest;
}

TEST(BuildID, SelfBuildIDIsComputedOnceForAllThreads) {
  // Each thread writes its own element, and the joins come before the reads, so no lock is needed.
  std::string ids[2];
  std::thread t1([&] { ids[0] = SelfBuildID(); });
  std::thread t2([&] { ids[1] = SelfBuildID(); });
  t1.join();
  t2.join();
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(ids[0], BuildIDOf("/proc/self/exe").value());
}

TEST(BlockLists, SizesAndCounts) {
  for (int64_t ok : {int64_t{64} << 10, int64_t{4} << 20, int64_t{64} << 20})
    EXPECT_TRUE(ValidBlockSize(ok)) << ok;
  // 96 KiB lies between accepted sizes and is still refused; the others are zero, negative, one
  // byte off, or beyond the 64 KiB and 64 MiB ends.
  for (int64_t bad : {int64_t{0}, int64_t{32} << 10, (int64_t{64} << 10) + 1, int64_t{96} << 10,
                      int64_t{128} << 20, int64_t{-65536}}) {
    EXPECT_FALSE(ValidBlockSize(bad)) << bad;
  }
  // Rounds up: one byte past a full block makes a second block.
  EXPECT_EQ(BlockCount(0, 65536), 0);
  EXPECT_EQ(BlockCount(1, 65536), 1);
  EXPECT_EQ(BlockCount(65536, 65536), 1);
  EXPECT_EQ(BlockCount(65537, 65536), 2);
}

// A build of three and a half blocks of 64 KiB, its block list, and copies of it
// damaged in the ways a disk or a tool damages files.
TEST(BlockLists, ACheckFindsEveryDamagedBlockOnEveryCore) {
  constexpr int64_t kBlock = 64 << 10;
  const std::string build = randomBytes(3 * kBlock + kBlock / 2, 3);
  std::string list;
  for (int64_t at = 0; at < static_cast<int64_t>(build.size()); at += kBlock) {
    // substr stops at the end of the data, so the fourth hash covers only the last 32 KiB. The
    // list is 4 times 32 raw bytes.
    list += RawSha256(std::string_view(build).substr(static_cast<size_t>(at), kBlock));
  }
  TempDir dir;
  writeFile(dir / "build", build);
  {
    auto fd = platform::openFile(dir / "build", O_RDONLY);
    ASSERT_TRUE(fd);
    // Eight threads are more than the four blocks. The hashes must come out in file order
    // whichever thread finishes first.
    for (unsigned threads : {1u, 2u, 8u})
      EXPECT_EQ(BlockListOf(*fd, dir / "build", kBlock, threads).value(), list);
  }
  const BlockList signed_{"build.blocks", sha256Hex(list), kBlock};
  EXPECT_TRUE(BlockListMatches(list, signed_, static_cast<int64_t>(build.size())));
  EXPECT_FALSE(
      BlockListMatches(list + std::string(32, '\0'), signed_, static_cast<int64_t>(build.size())));
  // The digest is right here; the list is refused because a build one block longer needs five
  // hashes and it holds four.
  EXPECT_FALSE(BlockListMatches(list, signed_, static_cast<int64_t>(build.size()) + kBlock));
  EXPECT_FALSE(BlockListMatches(list, BlockList{"", sha256Hex(list + "x"), kBlock},
                                static_cast<int64_t>(build.size())));

  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    std::vector<int64_t> damaged;
    int64_t bytes;
  };
  // Damaged bytes are counted by the blocks of the intact build, not by what the copy holds: cut
  // to 64 KiB and 10 bytes, blocks 1 to 3 are damaged, 2.5 blocks or 163840 bytes. Extra bytes at
  // the end spoil the last block although its own 32 KiB are unchanged.
  const std::vector<Case> cases = {
      {"intact", [](std::string&) {}, {}, 0},
      {"one flipped byte", [](std::string& b) { b.at(kBlock + 5) ^= 1; }, {1}, kBlock},
      {"a zeroed block",
       [](std::string& b) { b.replace(2 * kBlock, kBlock, std::string(kBlock, '\0')); },
       {2},
       kBlock},
      {"truncated",
       [](std::string& b) { b.resize(kBlock + 10); },
       {1, 2, 3},
       2 * kBlock + kBlock / 2},
      {"empty", [](std::string& b) { b.clear(); }, {0, 1, 2, 3}, 3 * kBlock + kBlock / 2},
      {"longer", [](std::string& b) { b += "tail"; }, {3}, kBlock / 2},
      {"the last byte", [](std::string& b) { b.back() ^= 0x80; }, {3}, kBlock / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string copy = build;
    c.damage(copy);
    writeFile(dir / "copy", copy);
    auto fd = platform::openFile(dir / "copy", O_RDONLY);
    ASSERT_TRUE(fd);
    std::atomic<int64_t> hashed{0};
    auto got = CheckBlocks(*fd, dir / "copy", list, static_cast<int64_t>(build.size()), kBlock, 2,
                           nullptr, [&](int64_t n) { hashed = std::max<int64_t>(hashed, n); });
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->blocks, 4);
    EXPECT_EQ(got->damaged, c.damaged);
    EXPECT_EQ(got->damagedBytes, c.bytes);
    // Progress is bounded by the intact build's size, even for the copy that is longer.
    EXPECT_LE(hashed.load(), static_cast<int64_t>(build.size()));
  }
  // A stop is heard; a list that does not fit the build is refused.
  auto fd = platform::openFile(dir / "build", O_RDONLY);
  // Raised before the check starts, so the call has to report the stop instead of a result.
  std::atomic<bool> stop{true};
  auto stopped =
      CheckBlocks(*fd, dir / "build", list, static_cast<int64_t>(build.size()), kBlock, 2, &stop);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is(base::Error::Code::stopped));
  // Without its first 32 bytes the list has three hashes for four blocks. Below, blocks of 1000
  // bytes would need 230 hashes.
  EXPECT_FALSE(
      CheckBlocks(*fd, dir / "build", list.substr(32), static_cast<int64_t>(build.size()), kBlock));
  EXPECT_FALSE(CheckBlocks(*fd, dir / "build", list, static_cast<int64_t>(build.size()), 1000));
}

}  // namespace
}  // namespace netwire
