/*
 * Checks how the launcher's state survives on disk, from the exact bytes written to what is made
 * of damaged files. Most tests save or plant a file at statePath() inside a DataRoot of their own,
 * then read it back with loadState. Neither reading nor saving reports an error: an unusable file
 * reads as empty fields and a failed save leaves the previous file. The last test has two threads
 * change the state through updateState.
 */
#include "launcher/state/state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "launcher/store/store.h"
#include "tests/support/support.h"

namespace launcher {
namespace {

using namespace testing_support;

TEST(State, WritesTheExactFormat) {
  DataRoot root;
  saveState({});
  EXPECT_EQ(readFile(statePath()), "{\n  \"lastManifest\": \"\",\n  \"lastPlayed\": \"\"\n}");
  saveState({.LastManifest = "2026-12-15T03:04:05Z",
             .LastPlayed = "1.4 <&> \"q\" \\ \xff\xc3\xa9 \t\x01\xe2\x80\xa8"});
  EXPECT_EQ(readFile(statePath()),
            "{\n  \"lastManifest\": \"2026-12-15T03:04:05Z\",\n"
            "  \"lastPlayed\": \"1.4 \\u003c\\u0026\\u003e \\\"q\\\" \\\\ \\ufffd\xc3\xa9 "
            "\\t\\u0001\\u2028\"\n}");
  EXPECT_FALSE(exists(statePath() + ".tmp"));
  struct stat st;
  ASSERT_EQ(::stat(statePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~0022u);
  auto back = loadState();
  EXPECT_EQ(back.LastManifest, "2026-12-15T03:04:05Z");
  // The round trip is lossy for invalid bytes alone: \xff comes back as the three bytes of U+FFFD,
  // and the rest is unchanged.
  EXPECT_EQ(back.LastPlayed, "1.4 <&> \"q\" \\ \xef\xbf\xbd\xc3\xa9 \t\x01\xe2\x80\xa8");
}

TEST(State, KeysOfASuccessionAreKeptOnlyWhenThereAreAny) {
  DataRoot root;
  // The order of Retired matters to the comparison: "aa" stays ahead of "a0", so the list is not
  // sorted on the way.
  saveState({.LastManifest = "s", .LastPlayed = "p", .ManifestKey = "bb", .Retired = {"aa", "a0"}});
  EXPECT_EQ(
      readFile(statePath()),
      "{\n  \"lastManifest\": \"s\",\n  \"lastPlayed\": \"p\",\n  \"lastManifestKey\": \"bb\",\n"
      "  \"retiredKeys\": [\n    \"aa\",\n    \"a0\"\n  ]\n}");
  auto back = loadState();
  EXPECT_EQ(back.ManifestKey, "bb");
  EXPECT_EQ(back.Retired, (std::vector<std::string>{"aa", "a0"}));
  // Entries that are not texts are skipped, as for the other members.
  writeFile(statePath(), R"({"lastManifest":"s","retiredKeys":["aa",1,null],"lastManifestKey":2})");
  back = loadState();
  EXPECT_EQ(back.Retired, std::vector<std::string>{"aa"});
  EXPECT_EQ(back.ManifestKey, "");
  EXPECT_EQ(back.LastManifest, "s");
}

TEST(State, ReadingRules) {
  DataRoot root;
  struct Case {
    std::string file, manifest, played;
  };
  // A member of the wrong type empties just its own field, but a file that is not one whole JSON
  // object empties both, even if good members came first. Names match in any letter case, and the
  // last of two equal members wins. The final row is valid JSON, yet its 300 nested arrays are too
  // deep and the "p" before them is dropped too.
  const std::vector<Case> cases = {
      {R"({"lastPlayed":"1.0"})", "", "1.0"},
      {R"({"lastManifest":5,"lastPlayed":"1.0"})", "", "1.0"},
      {R"({"lastManifest":null,"lastPlayed":["x"]})", "", ""},
      {R"({"LASTMANIFEST":"a","lastplayed":"b","other":1})", "a", "b"},
      {R"({"lastManifest":"a","lastManifest":"b"})", "b", ""},
      {R"({"lastManifest":"a","lastPlayed":"b")", "", ""},  // truncated
      {R"(["lastManifest"])", "", ""},
      {R"("text")", "", ""},
      {"", "", ""},
      {R"({"lastManifest":"a"} x)", "", ""},
      {std::string(1 << 20, '['), "", ""},  // nested past any stack: read as empty
      {R"({"lastPlayed":"p","x":)" + std::string(300, '[') + std::string(300, ']') + "}", "", ""},
  };
  for (const auto& c : cases) {
    writeFile(statePath(), c.file);
    auto s = loadState();
    // The message is cut to 80 characters because one of the files is 1 MiB long.
    EXPECT_EQ(s.LastManifest, c.manifest) << c.file.substr(0, 80);
    EXPECT_EQ(s.LastPlayed, c.played) << c.file.substr(0, 80);
  }
  ::unlink(statePath().c_str());
  auto none = loadState();
  EXPECT_EQ(none.LastManifest + none.LastPlayed, "");
}

TEST(State, AHugeStateFileIsNeverReadWhole) {
  // Valid JSON of 300 MiB: read whole it would give "a"; it is no file the
  // launcher writes, so it reads as empty.
  DataRoot root;
  makeDirs(root.data());
  {
    // The inner scope closes the stream, so all of the text has reached the file before loadState
    // opens it.
    std::ofstream out(statePath(), std::ios::binary);
    out << R"({"lastManifest":"a","x":")";
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 300; ++i) out << chunk;
    out << R"("})";
  }
  auto s = loadState();
  EXPECT_EQ(s.LastManifest, "");
  // One the launcher writes, at the largest it gets, is read.
  saveState({.LastManifest = std::string(1000, 's'),
             .LastPlayed = "p",
             .ManifestKey = std::string(64, 'b'),
             .Retired = std::vector<std::string>(50, std::string(64, 'a'))});
  // Ties the limit to the writer: 50 retired keys at about 72 bytes a line plus the 1000-byte
  // manifest text come to under 5 KB, which must fit or the launcher would ignore its own file.
  EXPECT_LE(readFile(statePath()).size(), kStateLimit);
  EXPECT_EQ(loadState().LastManifest, std::string(1000, 's'));
}

TEST(State, FailedSavesAreSilentAndKeepTheOldFile) {
  DataRoot root;
  // A data directory that cannot be made: a file stands where it would go.
  writeFile(root.data(), "not a directory");
  // The parent path is a plain file, so creating the directory fails. The call must neither throw
  // nor replace that file.
  saveState({.LastManifest = "a", .LastPlayed = "b"});
  EXPECT_EQ(readFile(root.data()), "not a directory");
  ::unlink(root.data().c_str());

  saveState({.LastManifest = "old", .LastPlayed = "x"});
  // A directory in the temporary file's place makes the write fail.
  makeDirs(statePath() + ".tmp");
  saveState({.LastManifest = "new", .LastPlayed = "y"});
  EXPECT_EQ(loadState().LastManifest, "old");
}

// Each thread sets just its own field, so loading, changing and saving must happen as one step.
// Otherwise b could load "m1198", a could save "m1199", and b's save would put "m1198" back.
TEST(State, ConcurrentUpdatesKeepBothFields) {
  DataRoot root;
  saveState({});
  std::thread a([] {
    for (int i = 0; i < 200; ++i) {
      updateState([i](launcherState& s) {
        s.LastManifest = "m" + std::to_string(1000 + i);
        return true;
      });
    }
  });
  std::thread b([] {
    for (int i = 0; i < 200; ++i) {
      updateState([i](launcherState& s) {
        s.LastPlayed = "p" + std::to_string(1000 + i);
        return true;
      });
    }
  });
  a.join();
  b.join();
  auto s = loadState();
  // The last turn has i = 199, and 1000 + 199 gives the 1199 in both texts.
  EXPECT_EQ(s.LastManifest, "m1199");
  EXPECT_EQ(s.LastPlayed, "p1199");
}

}  // namespace
}  // namespace launcher
