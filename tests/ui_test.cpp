// The screen's state, rows, selection and actions, driven headless with synthetic
// input against a loopback update server.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "base/scope.h"
#include "base/stamp.h"
#include "launcher/install/integrity.h"
#include "launcher/install/resume.h"
#include "launcher/net/mirrors.h"
#include "launcher/state/run.h"
#include "launcher/state/state.h"
#include "launcher/store/log.h"
#include "launcher/store/store.h"
#include "launcher/ui/notes.h"
#include "netwire/build/blocks.h"
#include "netwire/build/buildid.h"
#include "netwire/build/seal.h"
#include "platform/fault.h"
#include "tests/support/range_server.h"
#include "tests/support/screen.h"
#include "tests/support/settings.h"

namespace launcher {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

class Screen : public testing::Test, public ScreenFixture {
 protected:
  netwire::Manifest manifest(std::vector<std::string> versions, std::string latest) {
    netwire::Manifest m;
    m.Schema = 1;
    m.Latest = std::move(latest);
    for (auto& v : versions) m.Builds.push_back(offered(v, "short " + v));
    return m;
  }
  // Offers version 1.0 of a small game, downloadable from the server.
  void publishOneGame() {
    const std::string game = "#!/bin/sh\nexit 0\n";
    auto m = manifest({"1.0"}, "1.0");
    m.Builds[0].SHA256 = sha256Hex(game);
    m.Builds[0].URL = "builds/1.0";
    publish(m);
    srv.file("/builds/1.0", game);
  }
  // A tick in which only the key behind `field` went down.
  static Input key(bool Input::*field) {
    Input in;
    in.*field = true;
    return in;
  }
  std::vector<std::string> versionsOf(ui& u) {
    std::vector<std::string> out;
    for (const auto& r : u.rows())
      out.push_back(r.b->Version + (r.orphan ? "*" : "") + (r.installed ? "+" : "") +
                    (r.latest ? "!" : ""));
    return out;
  }
};

// What the bar adds of a transfer's pace: its speed, and the time left when
// the size is known.
TEST(Bar, SpeedAndTimeLeft) {
  constexpr int64_t MB = 1 << 20;
  const std::vector<std::tuple<int64_t, int64_t, std::string>> cases = {
      {0, 6 * MB, ""},  // not known yet
      {2202010, 252 * MB, " \u00b7 2.1 MB/s \u00b7 2 min left"},
      {2 * MB, -1, " \u00b7 2.0 MB/s"},  // no size: no time left
      {2 * MB, 0, " \u00b7 2.0 MB/s \u00b7 1 s left"},
      {MB, 59 * MB, " \u00b7 1.0 MB/s \u00b7 59 s left"},
      {MB, 60 * MB, " \u00b7 1.0 MB/s \u00b7 1 min left"},
      {MB, 89 * MB, " \u00b7 1.0 MB/s \u00b7 1 min left"},
      {MB, 90 * MB, " \u00b7 1.0 MB/s \u00b7 2 min left"},
      {MB, 3569 * MB, " \u00b7 1.0 MB/s \u00b7 59 min left"},
      {MB, 3570 * MB, " \u00b7 1.0 MB/s \u00b7 1 h left"},
      {MB, 5400 * MB, " \u00b7 1.0 MB/s \u00b7 1 h 30 min left"},
      {MB / 10 - 1, MB, " \u00b7 102 KB/s \u00b7 11 s left"},  // never "0.0 MB/s"
      {MB / 10 + 1, MB, " \u00b7 0.1 MB/s \u00b7 10 s left"},
  };
  for (const auto& [rate, left, want] : cases)
    EXPECT_EQ(paceText(rate, left), want) << rate << " " << left;
  EXPECT_EQ(barText("downloading", "1.1.0", 0.31, 0, paceText(2202010, 252 * MB)),
            "downloading 1.1.0  31% \u00b7 2.1 MB/s \u00b7 2 min left");
  // A wait to try again shows its countdown alone.
  EXPECT_EQ(barText("downloading", "1.1.0", 0.31, 7, paceText(2202010, 252 * MB)),
            "downloading 1.1.0  waiting for the server, retrying in 7 s");
}

TEST_F(Screen, NewUIStartsACheckAndKeepsTheNotice) {
  publish(manifest({"1.0"}, "1.0"));
  auto plain = screen(false);
  EXPECT_EQ(notice(*plain), "");
  auto upd = screen(true);
  EXPECT_EQ(notice(*upd), "a newer version is available");
  const auto snap = upd->snapshot();
  ASSERT_NE(snap->man, nullptr);
  EXPECT_EQ(snap->man->Latest, "1.0");
  EXPECT_EQ(snap->loadErr, "");
  EXPECT_EQ(upd->Layout(1920, 1080), (std::pair<int64_t, int64_t>{900, 600}));
  EXPECT_EQ(upd->Layout(450, 300), (std::pair<int64_t, int64_t>{900, 600}));
}

TEST_F(Screen, RowsMergeOfferedAndInstalled) {
  installFake("0.9");
  installFake("2.0");
  // A directory whose name differs from its version text.
  writeFile(root.data() + "/versions/1.0 beta/ambrevast", "x", 0755);
  writeFile(exePath("1.0beta"), "x", 0755);
  // Before any manifest: every installed version is an orphan.
  srv.status("/manifest.json", 500);
  auto u = screen();
  EXPECT_EQ(versionsOf(*u),
            (std::vector<std::string>{"2.0*+", "1.0 beta*+", "1.0beta*+", "0.9*+"}));
  EXPECT_EQ(u->rows()[0].b->Short, "installed, no longer offered by the server");

  publish(manifest({"3.0", "2.0", "1.0beta", "2.0"}, "3.0"));
  u->refresh();
  waitIdle(*u);
  EXPECT_EQ(versionsOf(*u),
            (std::vector<std::string>{"3.0!", "2.0+", "1.0beta+", "2.0+", "1.0 beta*+", "0.9*+"}));

  // A failing check keeps the rows of the last good one and shows its error.
  srv.status("/manifest.json", 503);
  u->refresh();
  waitIdle(*u);
  EXPECT_EQ(versionsOf(*u).size(), 6u);
  const auto snap = u->snapshot();
  EXPECT_EQ(snap->loadErr,
            "could not fetch the update manifest: server said 503 Service Unavailable");
}

TEST_F(Screen, StartsWithTheKeptListAndKeepsItWhenTheServerIsOutOfReach) {
  auto m = manifest({"2.0", "1.0"}, "2.0");
  m.Builds[1].Notes = "what 1.0 brought";
  publish(m);
  installFake("1.0", root.base() + "/played");
  screen();  // a good run keeps the manifest
  srv.status("/manifest.json", 503);
  auto u = screenNow();
  {
    // Shown at once, while the check runs.
    const auto snap = u->snapshot();
    ASSERT_NE(snap->man, nullptr);
    EXPECT_EQ(snap->man->Latest, "2.0");
  }
  waitIdle(*u);
  {
    const auto snap = u->snapshot();
    EXPECT_EQ(snap->loadErr,
              "could not fetch the update manifest: server said 503 Service Unavailable");
  }
  // Offered as before, never "no longer offered"; notes and PLAY work.
  EXPECT_EQ(versionsOf(*u), (std::vector<std::string>{"2.0!", "1.0+"}));
  EXPECT_EQ(u->rows()[1].b->Notes, "what 1.0 brought");
  u->Update(key(&Input::arrowDown));
  EXPECT_EQ(settle(*u, key(&Input::enter)), UpdateResult::terminate);
  EXPECT_TRUE(waitFor([&] { return exists(root.base() + "/played"); }));
}

TEST_F(Screen, AnInstallPausesAndContinuesFromTheKeptBytes) {
  const std::string game = "#!/bin/sh\n" + randomBytes(3 << 20, 21);
  struct Case {
    const char* name;
    Input pause;
  };
  for (const auto& c :
       {Case{"Escape", key(&Input::escape)}, Case{"a click on the bar", clickOn(br)}}) {
    SCOPED_TRACE(c.name);
    RangeServer files;
    files.setBody(game);
    files.pace(32 * 1024, 10ms);  // about 3 MiB a second
    auto m = manifest({"1.0"}, "1.0");
    m.Builds[0].URL = files.url();
    m.Builds[0].SHA256 = sha256Hex(game);
    m.Builds[0].Size = static_cast<int64_t>(game.size());
    publish(m);
    ::unlink(exePath("1.0").c_str());
    auto u = screen();
    u->Update(key(&Input::enter));
    std::shared_ptr<progress> p;
    {
      const auto snap = u->snapshot();
      p = snap->prog;
    }
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(waitFor([&] { return p->done.load() > static_cast<int64_t>(game.size() / 4); }));
    u->Update(c.pause);
    ASSERT_TRUE(waitFor([&] { return p->paused.load() && !u->snapshot()->working; },
                        std::chrono::seconds(2)));
    const int64_t at = p->done.load();
    u->Update(Input{});
    EXPECT_EQ(p->Stage(), "paused");
    EXPECT_LT(at, static_cast<int64_t>(game.size()));
    EXPECT_TRUE(exists(versionPaths("1.0").part));
    {
      const auto snap = u->snapshot();
      EXPECT_EQ(snap->prog, p);  // the bar stays, at its fraction
    }
    // Nothing else waits on the paused install; PLAY/INSTALL continues it.
    files.pace(1 << 20, 0us);
    u->Update(key(&Input::enter));
    ASSERT_TRUE(waitFor([&] { return isInstalled("1.0"); }));
    ASSERT_TRUE(waitFor([&] {
      u->Update(Input{});
      return notice(*u) == "installed 1.0";
    }));
    EXPECT_EQ(readFile(exePath("1.0")), game);
    EXPECT_LE(files.bytesSent(), game.size() * 11 / 10);
    EXPECT_TRUE(files.requests().back().starts_with("bytes=")) << files.requests().back();
  }
}

TEST_F(Screen, PlayChecksAChangedBuildAndARepairMendsADamagedOne) {
  // A game that leaves a mark when it runs, 64 KiB blocks, and its block list.
  const std::string game = "#!/bin/sh\ntouch \"$0.ran\"\nexit 0\n" + randomBytes(40 << 16, 31);
  std::string list;
  for (size_t at = 0; at < game.size(); at += 1 << 16)
    list += netwire::RawSha256(std::string_view(game).substr(at, 1 << 16));
  RangeServer files;
  files.setBody(game);
  auto m = manifest({"1.0"}, "1.0");
  m.Builds[0].URL = files.url();
  m.Builds[0].SHA256 = sha256Hex(game);
  m.Builds[0].Size = static_cast<int64_t>(game.size());
  m.Builds[0].Blocks = netwire::BlockList{"builds/1.0.blocks", sha256Hex(list), 1 << 16};
  publish(m);
  srv.file("/builds/1.0.blocks", list);
  std::string damaged = game;
  damaged[(7 << 16) + 3] ^= 1;
  writeFile(exePath("1.0"), damaged, 0755);
  auto u = screen();
  // Never checked: PLAY checks it first, off the window's thread, with a bar.
  EXPECT_EQ(u->Update(clickOn(playBtn)), UpdateResult::goOn);
  ASSERT_TRUE(waitFor([&] {
    u->Update(Input{});
    return notice(*u) == "version 1.0 is damaged; INSTALL repairs it";
  }));
  EXPECT_FALSE(exists(exePath("1.0") + ".ran"));
  // The row offers the repair, and the notes say what it costs.
  auto rs = u->rows();
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_TRUE(rs[0].installed);
  EXPECT_TRUE(rs[0].damaged);
  EXPECT_EQ(rs[0].fetch, (Fetch{1 << 16, Fetch::Way::repair}));
  EXPECT_EQ(noteLines(rs[0], pr.w).at(1).text, "64 KB download (repair)");
  EXPECT_EQ(lookOf(rs[0], 0, false, false).tag, "DAMAGED");
  EXPECT_EQ(buttonsOf(*u->snapshot(), 0, 0).play.label, "INSTALL");
  const a11y::Model heard = u->accessibleModel();
  EXPECT_NE(heard.rows.at(0).find(", installed, damaged"), std::string::npos);
  EXPECT_EQ(heard.rowTags, std::vector<std::string>{"DAMAGED"});
  EXPECT_NE(heard.notes.find("\n64 KB download (repair)\n"), std::string::npos) << heard.notes;
  // INSTALL repairs it, fetching the one damaged block.
  u->Update(clickOn(playBtn));
  ASSERT_TRUE(waitFor([&] {
    u->Update(Input{});
    return notice(*u) == "installed 1.0";
  }));
  EXPECT_EQ(files.bytesSent(), size_t{1} << 16);
  EXPECT_EQ(readFile(exePath("1.0")), game);
  EXPECT_FALSE(u->rows()[0].damaged);
  // Changed again by hand, but intact: checked, then started.
  writeFile(exePath("1.0"), game, 0755);
  EXPECT_EQ(u->Update(clickOn(playBtn)), UpdateResult::goOn);
  EXPECT_TRUE(waitFor([&] { return u->Update(Input{}) == UpdateResult::terminate; }));
  EXPECT_TRUE(waitFor([&] { return exists(exePath("1.0") + ".ran"); }));
  EXPECT_EQ(loadState().LastPlayed, "1.0");
}

TEST_F(Screen, SelectRowKeepsTheSelectionVisible) {
  publish(manifest({}, ""));
  auto u = screen();
  struct Step {
    int64_t i, n, sel, scroll;
  };
  const std::vector<Step> steps = {
      {3, 0, 0, 0},   {-1, 10, 0, 0}, {8, 10, 8, 2}, {1, 10, 1, 1},
      {15, 10, 9, 3}, {5, 10, 5, 3},  {0, 1, 0, 0},
  };
  for (const auto& s : steps) {
    u->noteY = 99;
    u->selectRow(s.i, s.n);
    EXPECT_EQ(u->sel, s.sel) << s.i << "/" << s.n;
    EXPECT_EQ(u->scrollY, s.scroll) << s.i << "/" << s.n;
    EXPECT_EQ(u->noteY, s.n == 0 ? 99 : 0);
  }
}

TEST_F(Screen, WheelKeysAndClicks) {
  std::vector<std::string> many;
  for (int i = 0; i < 10; ++i) many.push_back("1." + std::to_string(i));
  publish(manifest(many, "1.0"));
  auto u = screen();
  u->noteMax = 1000;

  // Wheel over the notes moves noteY by the truncated product; elsewhere the list.
  auto wheel = [&](int64_t x, int64_t y, double dy) {
    auto in = at(x, y);
    in.wheelDy = dy;
    u->Update(in);
  };
  u->noteY = 100;
  wheel(500, 200, 0.2);
  EXPECT_EQ(u->noteY, 94);
  wheel(500, 200, -1);
  EXPECT_EQ(u->noteY, 128);
  wheel(100, 200, 0.2);
  EXPECT_EQ(u->scrollY, 0);
  wheel(100, 200, -1);
  EXPECT_EQ(u->scrollY, 3);
  wheel(100, 200, -5);
  EXPECT_EQ(u->scrollY, 3);  // clamped to 10 - 7
  wheel(100, 200, 5);
  EXPECT_EQ(u->scrollY, 0);

  // PageDown wins over ArrowDown in the same tick.
  auto in = at(0, 0);
  in.pageDown = in.arrowDown = true;
  u->noteY = 0;
  u->Update(in);
  EXPECT_EQ(u->noteY, 370);
  EXPECT_EQ(u->sel, 0);
  in = at(0, 0);
  in.arrowUp = true;
  u->Update(in);  // at row 0: stays, notes reset
  EXPECT_EQ(u->sel, 0);
  EXPECT_EQ(u->noteY, 0);
  in = at(0, 0);
  in.arrowDown = true;
  for (int i = 0; i < 12; ++i) u->Update(in);
  EXPECT_EQ(u->sel, 9);
  EXPECT_EQ(u->scrollY, 3);
  in.pageUp = true;
  u->noteY = 500;
  u->Update(in);
  EXPECT_EQ(u->noteY, 130);

  // A click on a visible row selects it; the strip between rows selects nothing.
  u->Update(clickAt(100, rowRect(1).y + 10));
  EXPECT_EQ(u->sel, 4);
  u->Update(clickAt(100, rowRect(1).y + rowRect(1).h + 2));
  EXPECT_EQ(u->sel, 4);
  // The close button ends the loop; its right edge does not.
  EXPECT_EQ(u->Update(clickAt(884, 20)), UpdateResult::goOn);
  EXPECT_EQ(u->Update(clickAt(856, 20)), UpdateResult::terminate);
}

TEST_F(Screen, ShrinkingListFallsBackToRowZero) {
  installFake("1.0");
  installFake("2.0");
  installFake("3.0");
  srv.status("/manifest.json", 404);
  auto u = screen();
  u->selectRow(2, 3);
  ASSERT_TRUE(uninstall("1.0"));
  u->Update(clickOn(refreshBtn));  // the check re-reads the installed versions
  waitIdle(*u);
  u->Update(at(0, 0));
  EXPECT_EQ(u->sel, 0);
  // With no rows: PLAY and REMOVE do nothing, REFRESH and close still work.
  ASSERT_TRUE(uninstall("2.0") && uninstall("3.0"));
  u->Update(clickOn(refreshBtn));
  waitIdle(*u);
  EXPECT_TRUE(u->rows().empty());
  EXPECT_EQ(u->Update(clickOn(playBtn)), UpdateResult::goOn);
  EXPECT_EQ(u->Update(clickOn(removeBtn)), UpdateResult::goOn);
  EXPECT_EQ(notice(*u), "");
  EXPECT_EQ(u->sel, 0);
  EXPECT_EQ(u->scrollY, 0);
  EXPECT_EQ(u->Update(clickOn(xr)), UpdateResult::terminate);
}

TEST_F(Screen, AGameStartedDuringACheckHoldsOnlyTheStandardStreams) {
  publish(manifest({"1.0"}, "1.0"));
  writeFile(exePath("1.0"), readFile(binPath("fd_helper")), 0755);
  const std::string record = root.base() + "/fds";
  ScopedEnv recordTo("FD_RECORD", record);
  auto u = screen();
  // The next check hangs with its connection open while the game starts.
  srv.stall("/manifest.json");
  u->refresh();
  ASSERT_TRUE(waitFor([&] { return srv.hits("/manifest.json") == 2; }));
  const int leaky = ::dup(2);  // without close-on-exec, as libraries leave them
  EXPECT_EQ(settle(*u, clickOn(playBtn)), UpdateResult::terminate);
  ::close(leaky);
  ASSERT_TRUE(waitFor([&] { return exists(record); }));
  EXPECT_EQ(readFile(record), "0\n1\n2\n");
}

TEST_F(Screen, PlayRecordsTheVersionAndStartsTheGame) {
  publish(manifest({"1.0"}, "1.0"));
  saveState({.LastManifest = "stamp-before", .LastPlayed = ""});
  const std::string record = root.base() + "/ran";
  installFake("1.0", record);
  installFake("2.0");
  ::chmod(exePath("2.0").c_str(), 0644);  // a game that will not start
  auto u = screen();
  EXPECT_EQ(settle(*u, clickOn(playBtn)), UpdateResult::terminate);
  ASSERT_TRUE(waitFor([&] { return exists(record); }));
  EXPECT_EQ(readFile(record), versionDir("1.0") + "\n");
  EXPECT_EQ(loadState().LastPlayed, "1.0");

  // A game that will not start: still recorded, and the error is the notice.
  u = screen();
  u->Update(clickAt(100, rowRect(1).y + 10));  // the orphan row 2.0
  EXPECT_EQ(settle(*u, clickOn(playBtn)), UpdateResult::goOn);
  EXPECT_EQ(loadState().LastPlayed, "2.0");
  EXPECT_TRUE(notice(*u).find("permission denied") != std::string::npos) << notice(*u);
}

TEST_F(Screen, AFailedRunIsNamedWithItsLogAndTheVersionThatWorked) {
  using C = a11y::Control;
  publish(manifest({"1.2.0", "1.1.0"}, "1.2.0"));
  const std::string record = root.base() + "/ran";
  installFake("1.1.0", record);
  installFake("1.2.0");
  const VersionPaths p = versionPaths("1.2.0");
  RunRecord run;
  run.version = "1.2.0";
  run.start = "2026-12-18T09:00:00Z";
  run.end = "2026-12-18T09:00:03Z";
  run.durationMs = 3999;
  run.signal = "SIGSEGV";
  ASSERT_TRUE(saveRun(p, run).has_value());
  writeFile(p.gameLogOld, "older\n");
  writeFile(p.gameLog, "Segmentation fault\n");
  auto u = screen();
  // The notice, its two buttons, and what a screen reader hears as it comes.
  auto m = u->accessibleModel();
  EXPECT_EQ(m.notice, "1.2.0 ended after 3 s with signal SIGSEGV");
  EXPECT_EQ(m.copyLog.label, "COPY LOG");
  EXPECT_TRUE(m.copyLog.shown && m.playOther.shown);
  EXPECT_EQ(m.playOther.label, "PLAY 1.1.0");
  EXPECT_TRUE(m.noticeSaid.starts_with(m.notice) &&
              m.noticeSaid.find("PLAY 1.1.0") != std::string::npos)
      << m.noticeSaid;
  // Painted in the notice's line, the buttons beside it.
  Canvas canvas;
  canvas.resize(900, 600);
  u->Draw(canvas);
  const RGBA edge = canvas.at(copyLogBtn.x, copyLogBtn.y + copyLogBtn.h / 2);

  // COPY LOG by a click, and through the bus: the output across both logs.
  u->Update(clickOn(copyLogBtn));
  EXPECT_EQ(u->takeClipboard(), "older\nSegmentation fault\n");
  Input press;
  press.press = C::copyLog;
  u->Update(press);
  EXPECT_EQ(u->takeClipboard(), "older\nSegmentation fault\n");
  EXPECT_EQ(u->takeClipboard(), std::nullopt);
  // Tab reaches both buttons after the list.
  u->Update(key(&Input::tab));
  u->Update(key(&Input::tab));
  EXPECT_EQ(u->focus, C::copyLog);
  u->Update(key(&Input::tab));
  EXPECT_EQ(u->focus, C::playOther);

  // PLAY 1.1.0 starts the version that worked at once.
  EXPECT_EQ(settle(*u, key(&Input::enter)), UpdateResult::terminate);
  ASSERT_TRUE(waitFor([&] { return exists(record); }));
  EXPECT_EQ(readFile(record), versionDir("1.1.0") + "\n");
  EXPECT_EQ(loadState().LastPlayed, "1.1.0");

  // Still named in the next window, until Escape dismisses it for good.
  u = screen();
  EXPECT_EQ(u->accessibleModel().notice, "1.2.0 ended after 3 s with signal SIGSEGV");
  u->Update(key(&Input::escape));
  EXPECT_EQ(u->accessibleModel().notice, "");
  EXPECT_FALSE(u->accessibleModel().copyLog.shown);
  u->Draw(canvas);
  EXPECT_NE(canvas.at(copyLogBtn.x, copyLogBtn.y + copyLogBtn.h / 2), edge)
      << "COPY LOG's edge was not painted";
  ASSERT_TRUE(waitFor([&] { return loadRun(p).value_or(RunRecord{}).dismissed; }));
  EXPECT_EQ(screen()->accessibleModel().notice, "");

  // A clean run shows nothing; a failure with no other version offers no PLAY.
  run.signal.clear();
  run.dismissed = false;
  ASSERT_TRUE(saveRun(p, run).has_value());
  EXPECT_EQ(screen()->accessibleModel().notice, "");
  run.exitStatus = 127;
  ASSERT_TRUE(saveRun(p, run).has_value());
  ASSERT_TRUE(uninstall("1.1.0").has_value());
  m = screen()->accessibleModel();
  EXPECT_EQ(m.notice, "1.2.0 ended after 3 s with exit status 127");
  EXPECT_FALSE(m.playOther.shown);
}

TEST_F(Screen, TheNoticeOfAnInstallNamesAMirrorThatFailed) {
  forgetFailedPlaces();
  const std::string game = "#!/bin/sh\nexit 0\n";
  auto m = manifest({"1.0"}, "1.0");
  m.Builds[0].SHA256 = sha256Hex(game);
  m.Builds[0].URL = "builds/1.0";
  m.Mirrors = {"http://127.0.0.1:1/"};  // nothing listens there
  publish(m);
  srv.file("/builds/1.0", game);
  auto u = screen();
  u->Update(clickOn(playBtn));
  const std::string want =
      "installed 1.0; mirror 127.0.0.1:1 failed (no answer); continuing from 127.0.0.1:" +
      std::to_string(srv.port());
  ASSERT_TRUE(waitFor([&] {
    u->Update(at(0, 0));
    return notice(*u) == want;
  })) << notice(*u);
  EXPECT_EQ(readFile(exePath("1.0")), game);
  // The line may cut it; the log keeps it whole.
  EXPECT_NE(readFile(logPath()).find(" notice: " + want + "\n"), std::string::npos);
}

TEST_F(Screen, InstallThenRemove) {
  publishOneGame();
  auto u = screen(true);
  EXPECT_EQ(notice(*u), "a newer version is available");
  u->Update(clickOn(playBtn));
  {
    const auto snap = u->snapshot();
    EXPECT_EQ(snap->busyVer, "1.0");
    EXPECT_NE(snap->prog, nullptr);
    EXPECT_EQ(snap->notice, "");  // startInstall clears the notice
  }
  // While it runs, REFRESH, PLAY and REMOVE are refused; the poll ends it.
  ASSERT_TRUE(waitFor([&] {
    u->Update(at(0, 0));
    return notice(*u) == "installed 1.0";
  }));
  {
    const auto snap = u->snapshot();
    EXPECT_EQ(snap->prog, nullptr);
    EXPECT_EQ(snap->busyVer, "");
  }
  EXPECT_TRUE(u->rows()[0].installed);
  settle(*u, clickOn(removeBtn));
  EXPECT_EQ(notice(*u), "removed 1.0 (your saves are untouched)");
  EXPECT_FALSE(isInstalled("1.0"));
  EXPECT_FALSE(u->rows()[0].installed);

  // A failing install shows its error and drops the progress.
  srv.status("/builds/1.0", 404);
  u->Update(clickOn(playBtn));
  ASSERT_TRUE(waitFor([&] {
    u->Update(at(0, 0));
    return !notice(*u).empty();
  }));
  EXPECT_EQ(notice(*u), "download failed: server said 404 Not Found");
}

TEST_F(Screen, BusyRefusesActionsButNotCloseOrSelection) {
  // 9.9 installs from a server that sends its first bytes and then nothing.
  auto m = manifest({"9.9"}, "9.9");
  m.Builds[0].URL = "builds/9.9";
  m.Builds[0].Size = 100;
  m.Builds[0].SHA256 = std::string(64, 'a');
  publish(m);
  srv.stall("/builds/9.9", "#!");
  installFake("1.0");
  installFake("2.0");
  auto u = screen();
  u->Update(clickOn(playBtn));
  ASSERT_TRUE(u->snapshot()->working);
  const int before = srv.hits("/manifest.json");
  u->Update(clickOn(refreshBtn));
  u->Update(clickOn(removeBtn));
  EXPECT_EQ(u->Update(clickOn(playBtn)), UpdateResult::goOn);
  // The keys that stand for those buttons are refused alike.
  u->Update(key(&Input::f5));
  u->Update(key(&Input::del));
  EXPECT_EQ(u->Update(key(&Input::enter)), UpdateResult::goOn);
  waitIdle(*u);
  EXPECT_EQ(srv.hits("/manifest.json"), before);
  EXPECT_TRUE(isInstalled("2.0"));
  u->Update(clickAt(100, rowRect(1).y + 10));
  EXPECT_EQ(u->sel, 1);
  EXPECT_EQ(u->Update(clickOn(xr)), UpdateResult::terminate);
  EXPECT_EQ(u->Update(key(&Input::quit)), UpdateResult::terminate);
  u->Update(key(&Input::escape));  // the stalled install, paused
  EXPECT_TRUE(waitFor([&] { return !u->snapshot()->working; }));
}

TEST_F(Screen, KeysPressTheButtonsTheyStandFor) {
  publishOneGame();
  auto u = screen();
  const int before = srv.hits("/manifest.json");
  u->Update(key(&Input::f5));  // REFRESH
  waitIdle(*u);
  EXPECT_EQ(srv.hits("/manifest.json"), before + 1);
  u->Update(key(&Input::del));  // REMOVE does nothing for a version not installed
  EXPECT_EQ(notice(*u), "");
  u->Update(key(&Input::enter));  // INSTALL
  ASSERT_TRUE(waitFor([&] {
    u->Update(at(0, 0));
    return notice(*u) == "installed 1.0";
  }));
  settle(*u, key(&Input::del));  // REMOVE
  EXPECT_EQ(notice(*u), "removed 1.0 (your saves are untouched)");
  EXPECT_FALSE(isInstalled("1.0"));
  EXPECT_EQ(u->Update(key(&Input::quit)), UpdateResult::terminate);
}

TEST_F(Screen, LauncherUpdateBanner) {
  auto m = manifest({"1.0"}, "1.0");
  offerLauncher(m, "ffffffffffffffff", 3 * 1048576);
  publish(m);
  installFake("1.0");
  auto u = screen();
  {
    const auto snap = u->snapshot();
    ASSERT_TRUE(snap->selfHas);
    EXPECT_EQ(snap->selfUpd.Build, "ffffffffffffffff");
  }
  // The banner covers the buttons' lower edge: a click there is the banner's
  // alone and presses nothing beneath, also while the update runs.
  auto idle = [&] {
    return waitFor([&] {
      const auto snap = u->snapshot();
      return !snap->selfBusy;
    });
  };
  EXPECT_TRUE(bannerRect.has(removeBtn.x + 10, 565) && removeBtn.has(removeBtn.x + 10, 565));
  u->Update(clickAt(removeBtn.x + 10, 565));
  EXPECT_TRUE(isInstalled("1.0"));
  ASSERT_TRUE(idle());
  EXPECT_EQ(u->Update(clickAt(playBtn.x + 10, 565)), UpdateResult::goOn);
  EXPECT_TRUE(isInstalled("1.0"));
  ASSERT_TRUE(idle());
  EXPECT_EQ(selfUpdates.load(), 2);
  // The failure shows once nothing else writes the notice.
  u->Update(clickAt(bannerRect.x + 2, bannerRect.y + 2));
  ASSERT_TRUE(waitFor([&] { return notice(*u) == "launcher update failed: no network"; }));
  EXPECT_EQ(selfUpdates.load(), 3);
  // A launcher that the package manager installed downloads nothing and says so.
  selfReplaceableError =
      "this launcher is managed by the system's package manager; update it there";
  u->Update(clickAt(bannerRect.x + 2, bannerRect.y + 2));
  ASSERT_TRUE(waitFor([&] { return notice(*u) == selfReplaceableError; }));
  EXPECT_EQ(selfUpdates.load(), 3);
  {
    const auto snap = u->snapshot();
    EXPECT_TRUE(snap->selfHas);  // still offered
    EXPECT_FALSE(snap->selfBusy);
  }
  // A check whose manifest offers nothing keeps the offer.
  publish(manifest({"1.0"}, "1.0"));
  u->refresh();
  waitIdle(*u);
  const auto snap = u->snapshot();
  EXPECT_TRUE(snap->selfHas);
}

TEST_F(Screen, AnExpiredListStaysListedButInstallsNothing) {
  const int64_t t0 = base::Stamp::Parse("2026-12-15T03:04:05Z")->seconds;
  struct Case {
    const char* name;
    std::string expires;
    bool expired;
  };
  const std::vector<Case> cases = {
      {"no expiry", "", false},
      {"expires later", "2026-12-15T03:04:06Z", false},
      {"expired", "2026-12-15T03:04:04Z", true},
      {"not a stamp", "soon", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock.setWall(t0);
    (void)uninstall("1.0");
    auto m = manifest({"1.0", "0.9"}, "1.0");
    m.Expires = c.expires;
    m.Builds[0].SHA256 = sha256Hex("#!/bin/sh\nexit 0\n");
    m.Builds[0].URL = "builds/1.0";
    offerLauncher(m);
    publish(m);
    srv.file("/builds/1.0", "#!/bin/sh\nexit 0\n");
    installFake("0.9");
    const int updatesBefore = selfUpdates.load();
    auto u = screen();
    {
      const auto snap = u->snapshot();
      EXPECT_EQ(expiredOn(*snap, clock.wallSeconds()), c.expired ? c.expires : "");
    }
    // Listed either way, the installed version included.
    EXPECT_EQ(versionsOf(*u), (std::vector<std::string>{"1.0!", "0.9+"}));
    const std::string refused =
        "the update list expired on " + c.expires + "; nothing is installed from it";
    // INSTALL looks refused, as REMOVE does for a version not installed.
    EXPECT_EQ(u->accessibleModel().play.sensitive, !c.expired);
    u->Update(clickOn(playBtn));  // INSTALL 1.0
    if (c.expired) {
      EXPECT_EQ(notice(*u), refused);
      const auto snap = u->snapshot();
      EXPECT_EQ(snap->prog, nullptr);
    } else {
      ASSERT_TRUE(waitFor([&] {
        u->Update(at(0, 0));
        return notice(*u) == "installed 1.0";
      }));
    }
    // The launcher's own update is refused alike.
    u->Update(clickAt(bannerRect.x + 2, bannerRect.y + 2));
    if (c.expired) {
      EXPECT_EQ(notice(*u), refused);
      EXPECT_EQ(selfUpdates.load(), updatesBefore);
    } else {
      EXPECT_TRUE(waitFor([&] { return selfUpdates.load() == updatesBefore + 1; }));
    }
    // What is installed can still be removed.
    u->Update(clickAt(100, rowRect(1).y + 10));
    settle(*u, clickOn(removeBtn));
    EXPECT_EQ(notice(*u), "removed 0.9 (your saves are untouched)");
    // The log says what was refused and why.
    const std::string log = readFile(logPath());
    EXPECT_EQ(log.find("refused to install 1.0: " + refused) != std::string::npos, c.expired);
    EXPECT_EQ(log.find("refused to update the launcher: " + refused) != std::string::npos,
              c.expired);
  }
}

TEST_F(Screen, TheKeptListsLauncherIsOfferedWhenAListIsRefusedForItsKey) {
  // The player's launcher knows one key; the maker rotated to a key it does not
  // know. The launcher the list verified last time offered (one that knows both)
  // is what this player needs.
  auto m = manifest({"1.0"}, "1.0");
  offerLauncher(m, "ffffffffffffffff", 3 * 1048576);
  publish(m);
  { auto first = screen(); }
  TestKey successor;
  const std::string rotated = netwire::EncodeManifest(manifest({"1.1"}, "1.1"));
  srv.file("/manifest.json", rotated);
  srv.file("/manifest.json.sig", successor.sign(rotated));
  auto u = screen();
  {
    const auto snap = u->snapshot();
    EXPECT_EQ(snap->loadErr, "the update manifest is not signed by this launcher's key");
    ASSERT_TRUE(snap->selfHas);
    EXPECT_EQ(snap->selfUpd.Build, "ffffffffffffffff");
  }
  u->Update(clickAt(bannerRect.x + 2, bannerRect.y + 2));
  ASSERT_TRUE(waitFor([&] { return selfUpdates.load() == 1; }));
  EXPECT_EQ(selfUpdateKey, ScreenFixture::key.pubHex());  // the key of the list that offered it
  // A check that fails for another reason offers nothing it did not offer.
  srv.status("/manifest.json", 503);
  auto offline = screen();
  EXPECT_FALSE(offline->snapshot()->selfHas);
}

TEST_F(Screen, OnlyThisSystemsBuildsAreListedAndInstalled) {
  const std::string linuxGame = "#!/bin/sh\nexit 0\n", windowsGame = "MZ windows";
  auto m = manifest({"1.0"}, "1.0");
  m.Builds[0].URL = "builds/game.exe";
  m.Builds[0].SHA256 = sha256Hex(windowsGame);
  struct Case {
    const char* name;
    std::vector<netwire::Build> linuxList;
    std::string installed;
  };
  netwire::Build forLinux = offered("1.0", "for linux");
  forLinux.URL = "builds/game";
  forLinux.SHA256 = sha256Hex(linuxGame);
  const std::vector<Case> cases = {
      {"a Linux list", {forLinux}, linuxGame},
      {"an empty Linux list: the top-level builds", {}, windowsGame},
  };
  srv.file("/builds/game.exe", windowsGame);
  srv.file("/builds/game", linuxGame);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)uninstall("1.0");
    m.Platforms["windows"] = {m.Builds[0]};
    m.Platforms["linux"] = c.linuxList;
    publish(m);
    auto u = screen();
    ASSERT_EQ(versionsOf(*u), std::vector<std::string>{"1.0!"});
    u->Update(clickOn(playBtn));
    ASSERT_TRUE(waitFor([&] {
      u->Update(at(0, 0));
      return notice(*u) == "installed 1.0";
    })) << notice(*u);
    EXPECT_EQ(readFile(exePath("1.0")), c.installed);
  }
}

TEST_F(Screen, TheNotesSayWhatInstallWillFetch) {
  installFake("1.0");
  const std::string id = netwire::BuildIDOf(exePath("1.0")).value();
  auto m = manifest({"2.0", "3.0", "4.0", "1.0"}, "4.0");
  for (auto& b : m.Builds) {
    b.Size = 40 << 20;
    b.SHA256 = std::string(64, 'a');
    b.URL = "builds/" + b.Version;
  }
  m.Builds[0].Patches = {netwire::Patch{id, "patches/p", 3 << 20, std::string(64, 'b')}};
  m.Builds[1].SHA256 = std::string(64, 'c');
  publish(m);
  // 12 MiB of 3.0 are kept from a broken transfer.
  makeDirs(versionDir("3.0"));
  writeFile(versionPaths("3.0").part, std::string(12 << 20, 'x'));
  ASSERT_TRUE(
      writePartRecord(versionPaths("3.0").partRecord,
                      PartRecord{m.Builds[1].SHA256, 40 << 20, "", srv.url("/builds/3.0")}));
  auto u = screen();
  const auto rs = u->rows();
  ASSERT_EQ(rs.size(), 4u);
  // An installed build downloads nothing: its size is what it takes on disk.
  const std::vector<std::string> want = {"3 MB download (patch)",
                                         "28 MB download (rest of a kept download)",
                                         "40 MB download", "40 MB on disk"};
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(rs[i].b->Version);
    const auto lines = noteLines(rs[i], pr.w);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, want[i]);
  }
}

TEST_F(Screen, TheBarShowsSpeedAndTimeLeftOnceKnown) {
  constexpr int64_t MB = 1 << 20;
  auto m = manifest({"1.0"}, "1.0");
  m.Builds[0].URL = "builds/1.0";
  m.Builds[0].Size = 12 * MB;
  m.Builds[0].SHA256 = std::string(64, 'a');
  publish(m);
  // 8 MB at 1 MB/s by the screen's clock (its waits for the cap jump), then
  // nothing more until the test ends: seconds enough for the speed to be known
  // wherever its samples fall.
  srv.stall("/builds/1.0", std::string(8 * MB, 'x'));
  maxRate = MB;
  auto u = screen();
  u->Update(clickOn(playBtn));
  const std::shared_ptr<progress> p = u->snapshot()->prog;
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(waitFor([&] { return p->done.load() == 8 * MB; }));
  u->Update(at(0, 0));
  const std::string bar = u->accessibleModel().barText;
  // The cap's pace, give or take where its one-second samples fall.
  const std::string head = "downloading 1.0  66% \u00b7 ";
  ASSERT_TRUE(bar.starts_with(head) && bar.ends_with(" s left")) << bar;
  const double speed = std::strtod(bar.c_str() + head.size(), nullptr);
  EXPECT_TRUE(speed >= 0.8 && speed <= 1.2 &&
              bar.find(" MB/s \u00b7 ", head.size()) != std::string::npos)
      << bar;
}

TEST_F(Screen, AnOutageShowsTheWaitOnTheBar) {
  RangeServer server;
  const std::string game = "#!/bin/sh\nexit 0\n";
  server.setBody(game);
  auto m = manifest({"1.0"}, "1.0");
  m.Builds[0].URL = server.url();
  m.Builds[0].SHA256 = sha256Hex(game);
  publish(m);
  auto u = screen();
  server.refuseFor(1h);
  ASSERT_TRUE(waitFor([&] { return !getBody(testSettings(), server.url(), 1); }));
  // The wait between attempts lasts until the test moves the clock.
  clock.hold(true);
  u->Update(clickOn(playBtn));
  // A countdown, never a hang that looks like progress.
  ASSERT_TRUE(waitFor([&] {
    u->Update(at(0, 0));
    return u->accessibleModel().barText ==
           "connecting 1.0  waiting for the server, retrying in 1 s";
  }));
  server.refuseFor(0ms);
  ASSERT_TRUE(waitFor([&] { return getBody(testSettings(), server.url(), 1).has_value(); }));
  clock.advance(1s);
  ASSERT_TRUE(waitFor([&] {
    u->Update(at(0, 0));
    return notice(*u) == "installed 1.0";
  }));
}

TEST_F(Screen, AClickOnAFailureShowsAllOfItInTheNotes) {
  installFake("1.0");
  srv.status("/manifest.json", 404);
  auto u = screen();
  const std::string failure = "could not fetch the update manifest: server said 404 Not Found";
  u->Update(clickAt(statusRect.x + 5, statusRect.y + 5));
  EXPECT_EQ(u->fullText, failure);
  u->Update(key(&Input::arrowDown));  // the next selection shows the notes again
  EXPECT_EQ(u->fullText, "");
  // Nothing to show while the status line says nothing wrong.
  publish(manifest({"1.0"}, "1.0"));
  u->refresh();
  waitIdle(*u);
  u->Update(clickAt(statusRect.x + 5, statusRect.y + 5));
  EXPECT_EQ(u->fullText, "");
}

TEST_F(Screen, ARefusedDataFolderIsTheNoticeAndNothingElseHappens) {
  installFake("1.0");
  publishOneGame();
  ASSERT_EQ(::chmod(root.data().c_str(), 0777), 0);
  auto u = screenNow();
  EXPECT_EQ(notice(*u), "the data folder " + root.data() +
                            " can be changed by other users; only you may write to "
                            "it (chmod 700 " +
                            root.data() + ")");
  EXPECT_TRUE(u->rows().empty());
  u->Update(clickOn(playBtn));
  u->Update(clickOn(refreshBtn));
  u->Update(key(&Input::del));
  EXPECT_EQ(srv.hits("/manifest.json"), 0);
  EXPECT_TRUE(isInstalled("1.0"));
  EXPECT_EQ(u->Update(clickOn(xr)), UpdateResult::terminate);
}

TEST_F(Screen, AReadOnlyDataFolderIsNamedAtStartAndPlayStillWorks) {
  publish(manifest({"2.0", "1.0"}, "2.0"));
  installFake("1.0", root.base() + "/played");
  // Every file or folder made in the data folder fails as on a read-only disk.
  platform::fault::arm({.op = platform::fault::Op::other, .nth = 1, .err = EROFS, .persist = true});
  base::ScopeExit disarm([] { platform::fault::disarm(); });
  auto u = screen();
  const std::string said = "the data folder " + root.data() + " is read-only";
  EXPECT_EQ(statusLine(*u->snapshot(), 0), (StatusLine{StatusLine::Tone::failure, said}));
  EXPECT_EQ(versionsOf(*u), (std::vector<std::string>{"2.0!", "1.0+"}));
  // INSTALL is refused in the same words, before anything is fetched.
  u->Update(clickOn(playBtn));
  EXPECT_EQ(notice(*u), said);
  EXPECT_FALSE(u->snapshot()->working);
  // PLAY is not: the installed build starts.
  u->Update(key(&Input::arrowDown));
  EXPECT_EQ(settle(*u, key(&Input::enter)), UpdateResult::terminate);
  EXPECT_TRUE(waitFor([&] { return exists(root.base() + "/played"); }));
}

TEST_F(Screen, AMirrorsListSaysTheServerCouldNotBeReachedAndWhoseItIs) {
  TestServer behind, current;
  auto m = manifest({"1.0"}, "1.0");
  m.Generated = "2026-01-01T00:00:00Z";
  m.Mirrors = {behind.url("/"), current.url("/")};
  publish(m);
  screen();  // keeps the list and its mirrors
  // The server is down; one mirror still has that list, the other the new one.
  srv.status("/manifest.json", 503);
  const std::string old = netwire::EncodeManifest(m);
  behind.file("/manifest.json", old);
  behind.file("/manifest.json.sig", ScreenFixture::key.sign(old));
  auto newer = manifest({"2.0", "1.0"}, "2.0");
  newer.Generated = "2026-01-02T00:00:00Z";
  newer.Mirrors = m.Mirrors;
  const std::string fresh = netwire::EncodeManifest(newer);
  current.file("/manifest.json", fresh);
  current.file("/manifest.json.sig", ScreenFixture::key.sign(fresh));
  auto u = screen();
  EXPECT_EQ(statusLine(*u->snapshot(), 0),
            (StatusLine{StatusLine::Tone::failure,
                        "the update server could not be reached; list from mirror 127.0.0.1:" +
                            std::to_string(current.port()) +
                            ", generated 2026-01-02T00:00:00Z; latest version is 2.0"}));
  // The server back: its own list, and nothing said of mirrors.
  publish(newer);
  u->Update(clickOn(refreshBtn));
  waitIdle(*u);
  EXPECT_EQ(statusLine(*u->snapshot(), 0),
            (StatusLine{StatusLine::Tone::plain, "latest version is 2.0"}));
}

TEST_F(Screen, TabVisitsWhatCanActAndEnterOrSpacePressesIt) {
  publishOneGame();
  using C = a11y::Control;
  // Nothing listed yet: the first Tab skips the empty list.
  srv.status("/manifest.json", 404);
  auto empty = screen();
  empty->Update(key(&Input::tab));
  EXPECT_EQ(empty->focus, C::refresh);

  publishOneGame();
  auto u = screen();
  EXPECT_EQ(u->focus, C::none);  // no ring until the player asks for one
  std::vector<C> visited;
  for (int i = 0; i < 5; ++i) {
    u->Update(key(&Input::tab));
    visited.push_back(u->focus);
  }
  // REMOVE cannot act on a version not installed and no banner is offered: both
  // are skipped; the order wraps round.
  EXPECT_EQ(visited, (std::vector<C>{C::list, C::refresh, C::play, C::close, C::list}));
  u->Update(key(&Input::backTab));
  EXPECT_EQ(u->focus, C::close);
  u->Update(key(&Input::backTab));
  EXPECT_EQ(u->focus, C::play);

  // With the ring on a button, Enter and Space press that button under its own
  // conditions: REFRESH checks again (and installs nothing), REMOVE of a version
  // not installed is refused and says why.
  Input on;
  on.focusOn = C::refresh;
  u->Update(on);
  for (bool Input::*press : {&Input::enter, &Input::space}) {
    const int before = srv.hits("/manifest.json");
    u->Update(key(press));
    waitIdle(*u);
    EXPECT_EQ(srv.hits("/manifest.json"), before + 1);
    EXPECT_EQ(srv.hits("/builds/1.0"), 0);
  }
  on.focusOn = C::remove;
  u->Update(on);
  u->Update(key(&Input::enter));
  EXPECT_EQ(u->say, "REMOVE is not available");
  u->Update(key(&Input::space));
  EXPECT_EQ(u->sayCount, 2u);
  // With the ring on the list, Enter stands for INSTALL.
  on.focusOn = C::list;
  u->Update(on);
  u->Update(key(&Input::enter));
  ASSERT_TRUE(waitFor([&] {
    u->Update(at(0, 0));
    return notice(*u) == "installed 1.0";
  }));
  // Through the bus: a row selected and PLAY pressed, as a click would.
  Input pick;
  pick.selectRow = 0;
  pick.press = C::play;
  EXPECT_EQ(settle(*u, pick), UpdateResult::terminate);
  EXPECT_EQ(u->sayCount, 2u);
}

TEST_F(Screen, TheAccessibleModelReadsAsThePlayerSeesTheScreen) {
  auto m = manifest({"2.0", "1.0"}, "2.0");
  m.Builds[0].Stage = "beta";
  m.Builds[0].Notes = "A faster start.";
  offerLauncher(m);
  publish(m);
  installFake("1.0");
  auto u = screen();
  auto a = u->accessibleModel();
  EXPECT_EQ(a.status, "latest version is 2.0");
  EXPECT_FALSE(a.statusFailure);
  EXPECT_EQ(a.rows, (std::vector<std::string>{"beta 2.0, short 2.0, not installed",
                                              "1.0, short 1.0, installed"}));
  EXPECT_EQ(a.selected, 0);
  EXPECT_EQ(a.play, (a11y::Button{"INSTALL", true, true}));
  EXPECT_EQ(a.remove, (a11y::Button{"REMOVE", true, false}));
  EXPECT_TRUE(a.banner.shown);
  EXPECT_TRUE(a.banner.label.starts_with("A NEWER LAUNCHER IS AVAILABLE")) << a.banner.label;
  EXPECT_EQ(a.notesTitle, "short 2.0");
  EXPECT_TRUE(a.notes.starts_with("short 2.0\n")) << a.notes;
  EXPECT_NE(a.notes.find("A faster start."), std::string::npos) << a.notes;
  // The model changes only with the screen: the same tick gives the same model.
  EXPECT_EQ(u->accessibleModel(), a);
  u->Update(key(&Input::arrowDown));
  a = u->accessibleModel();
  EXPECT_EQ(a.selected, 1);
  EXPECT_EQ(a.play, (a11y::Button{"PLAY 1.0", true, true}));
  // A failed check reads as a failure.
  srv.status("/manifest.json", 404);
  u->refresh();
  waitIdle(*u);
  a = u->accessibleModel();
  EXPECT_EQ(a.status, "could not fetch the update manifest: server said 404 Not Found");
  EXPECT_TRUE(a.statusFailure);
}

TEST_F(Screen, EveryTextOfTheAccessibleModelIsUTF8) {
  const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
  // A server's words may be any bytes: a status line in Latin-1, a message of
  // bytes that are no text at all.
  RangeServer server;
  server.setBody("#!/bin/sh\n");
  auto offered = manifest({"1.0"}, "1.0");
  offered.Builds[0].URL = server.url();
  offered.Builds[0].SHA256 = sha256Hex("#!/bin/sh\n");
  publish(offered);
  auto u = screen();
  server.answerNext("404 Introuvable \xE9");
  u->Update(clickOn(playBtn));  // INSTALL: the build's server answers in Latin-1
  ASSERT_TRUE(waitFor([&] { return !notice(*u).empty(); }));
  EXPECT_EQ(u->accessibleModel().notice, "download failed: server said 404 Introuvable " + bad);
  // An update server that answers in Latin-1 too.
  RangeServer origin;
  origin.answerNext("503 Service indisponible \xE9");
  auto other = screenAt(origin.url());
  waitIdle(*other);
  EXPECT_EQ(other->accessibleModel().status,
            "could not fetch the update manifest: server said 503 Service indisponible " + bad);
  // Every text of the model, whichever field it is in, is made so.
  const std::string latin1 = "\xE9";
  a11y::Model m;
  m.status = m.barText = m.barStart = m.notice = m.notesTitle = m.notes = m.say = latin1;
  m.rows = {latin1, latin1};
  for (a11y::Button* b : {&m.refresh, &m.remove, &m.play, &m.banner, &m.close}) b->label = latin1;
  validText(m);
  for (const std::string* t : {&m.status, &m.barText, &m.barStart, &m.notice, &m.notesTitle,
                               &m.notes, &m.say, &m.rows[0], &m.rows[1], &m.refresh.label,
                               &m.remove.label, &m.play.label, &m.banner.label, &m.close.label}) {
    EXPECT_EQ(*t, bad);
  }
}

TEST_F(Screen, SameLauncherIsNotOffered) {
  auto m = manifest({}, "");
  offerLauncher(m, "0123456789ABCDEF");  // this launcher's id, in other letters
  publish(m);
  auto u = screen();
  const auto snap = u->snapshot();
  // The list was accepted and names a launcher: only its id keeps it from the banner.
  EXPECT_EQ(snap->loadErr, "");
  ASSERT_NE(snap->man, nullptr);
  ASSERT_NE(snap->man->LauncherFor(netwire::kThisOS), nullptr);
  EXPECT_FALSE(snap->selfHas);
}

}  // namespace
}  // namespace launcher

namespace launcher {
namespace {

// Version 2.0 announced to unlock at `unlock`.
class Preload : public Screen {
 protected:
  const std::string unlock = "2026-12-10T18:00:00Z";
  const int64_t unlockAt = base::Stamp::Parse(unlock)->seconds;
  // Offers it in a list stamped `generated`.
  void offer(const std::string& generated) {
    const std::string game = "#!/bin/sh\nexit 0\n";
    auto m = manifest({"2.0"}, "2.0");
    m.Generated = generated;
    m.Builds[0].SHA256 = sha256Hex(game);
    m.Builds[0].URL = "builds/2.0";
    m.Builds[0].Unlock = unlock;
    publish(m);
    srv.file("/builds/2.0", game);
  }
};

// A build announced ahead: PRELOAD downloads it, the big button then does
// nothing, and only a signed list stamped at its unlock makes it playable,
// whatever the player's clock says; the unlock costs the manifest pair alone.
TEST_F(Preload, APreloadOpensOnlyWithASignedListAtItsUnlock) {
  offer("2026-12-01T00:00:00Z");
  clock.setWall(unlockAt + 3 * 86400);  // days ahead: opens nothing
  auto u = screen();
  auto play = [&] { return buttonsOf(*u->snapshot(), 0, clock.wallSeconds()).play; };
  EXPECT_EQ(play().label, "PRELOAD 2.0");
  EXPECT_TRUE(play().sensitive);
  u->Update(clickOn(playBtn));
  ASSERT_TRUE(waitFor([&] {
    u->Update(at(0, 0));
    return notice(*u) == "preloaded 2.0";
  }));
  EXPECT_EQ(play().label, "PRELOADED 2.0");
  EXPECT_FALSE(play().sensitive);
  EXPECT_EQ(u->rows()[0].unlocks, unlock);
  EXPECT_NE(rowName(*u->snapshot(), u->rows()[0]).find("playable from 2026-12-10"),
            std::string::npos);
  settle(*u, clickOn(playBtn));
  EXPECT_FALSE(u->snapshot()->gameStarted);
  EXPECT_EQ(notice(*u), "preloaded 2.0");
  // A refresh under the clock days ahead still finds it locked.
  settle(*u, clickOn(refreshBtn));
  waitIdle(*u);
  EXPECT_EQ(play().label, "PRELOADED 2.0");

  // The same list stamped at the unlock, under a clock hours behind it.
  offer(unlock);
  clock.setWall(unlockAt - 12 * 3600);
  const int fetched = srv.hits("/builds/2.0");
  settle(*u, clickOn(refreshBtn));
  waitIdle(*u);
  EXPECT_EQ(u->rows()[0].unlocks, "");
  EXPECT_EQ(play().label, "PLAY 2.0");
  EXPECT_EQ(notice(*u), "2.0 is unlocked");
  EXPECT_EQ(srv.hits("/builds/2.0"), fetched);
}

// A sealed build: its encrypted copy is preloaded (no plaintext on the disk), and
// the list that unlocks it turns the copy into the build where it lies.
TEST_F(Preload, ASealedPreloadIsUnsealedInPlaceAtItsUnlock) {
  const std::string game = "#!/bin/sh\nexit 0\n" + randomBytes(300 << 10, 4);
  const auto key = netwire::SealKey::Fresh().value();
  std::string copy = game;
  ASSERT_TRUE(key.Apply(copy.data(), copy.size(), 0));
  auto m = manifest({"2.0"}, "2.0");
  m.Generated = "2026-12-01T00:00:00Z";
  netwire::Build& b = m.Builds[0];
  b.Unlock = unlock;
  b.Size = static_cast<int64_t>(game.size());
  netwire::SealedCopy& c = b.Sealed.emplace();
  c.Cipher = netwire::kSealCipher;
  c.Nonce = key.nonceHex();
  c.URL = "sealed/2.0";
  c.Size = b.Size;
  c.SHA256 = sha256Hex(copy);
  publish(m);
  srv.file("/sealed/2.0", copy);
  auto u = screen();
  settle(*u, clickOn(playBtn));
  waitIdle(*u);
  ASSERT_EQ(notice(*u), "preloaded 2.0");
  EXPECT_EQ(readFile(exePath("2.0")), copy);
  struct stat st;
  ASSERT_EQ(::stat(exePath("2.0").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // never runnable

  m.Generated = unlock;
  c.Key = key.keyHex();
  c.PlainSHA256 = sha256Hex(game);
  c.PlainBuild = c.PlainSHA256.substr(0, 16);
  publish(m);
  const int fetched = srv.hits("/sealed/2.0");
  settle(*u, clickOn(refreshBtn));
  waitIdle(*u);
  EXPECT_EQ(notice(*u), "2.0 is unlocked");
  EXPECT_EQ(readFile(exePath("2.0")), game);
  EXPECT_FALSE(exists(versionPaths("2.0").unseal));
  EXPECT_EQ(buttonsOf(*u->snapshot(), 0, clock.wallSeconds()).play.label, "PLAY 2.0");
  EXPECT_EQ(playGate("2.0"), PlayGate::start);
  EXPECT_EQ(srv.hits("/sealed/2.0"), fetched);
}

// A launcher holding a preload asks for the list once at the unlock by its own
// clock (within a minute after it), and not before.
TEST_F(Preload, APreloadAsksForTheListAtItsUnlock) {
  offer("2026-12-01T00:00:00Z");
  clock.setWall(unlockAt - 3600);
  auto u = screen();
  settle(*u, clickOn(playBtn));
  waitIdle(*u);
  ASSERT_TRUE(isInstalled("2.0"));
  offer(unlock);
  const int checks = srv.hits("/manifest.json");
  clock.advance(std::chrono::seconds(3600 - 1));
  u->Update(at(0, 0));
  waitIdle(*u);
  EXPECT_EQ(srv.hits("/manifest.json"), checks);
  clock.advance(std::chrono::seconds(61));
  u->Update(at(0, 0));
  waitIdle(*u);
  EXPECT_EQ(srv.hits("/manifest.json"), checks + 1);
  EXPECT_EQ(u->rows()[0].unlocks, "");
}

}  // namespace
}  // namespace launcher
