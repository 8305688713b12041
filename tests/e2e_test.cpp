// End to end: the real launcher binary in a virtual display, driven by real input
// events, fed by `ambrevast-publish serve` on loopback, checked from outside.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "launcher/ui/geometry.h"
#include "tests/support/display.h"
#include "tests/support/server.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

using RGB = VirtualDisplay::RGB;
bool greenText(RGB p) { return p.g > 150 && p.r < 170 && p.b < 170; }
bool redText(RGB p) { return p.r > 180 && p.g < 150 && p.b < 140; }

class E2E : public testing::Test {
 protected:
  VirtualDisplay display;
  TempDir work;
  std::unique_ptr<Child> server;
  std::string base;  // http://127.0.0.1:PORT/
  std::string data() const { return work / "data/AMBREVAST"; }
  std::string versions() const { return data() + "/versions"; }

  // A fake game that records where it ran.
  std::string game(const std::string& tag) {
    return "#!/bin/sh\n# " + tag + "\npwd > '" + work / "ran.tmp" + "' && mv '" + work / "ran.tmp" +
           "' '" + work / "ran" + "'\n";
  }
  void addFile(const std::string& rel, const std::string& content) {
    writeFile(work / ("release/" + rel), content, 0755);
  }
  void publish(const std::string& description, const std::string& generated) {
    writeFile(work / "release/release.json", description);
    auto r = run({binPath("ambrevast-publish"), "manifest", e2eKeyFile(), work / "release",
                  work / "release/release.json", "--generated", generated});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  void serve() {
    server = std::make_unique<Child>(
        std::vector<std::string>{binPath("ambrevast-publish"), "serve", work / "release"});
    ASSERT_TRUE(waitFor([&] {
      auto out = server->out();
      auto at = out.find("http://");
      if (at == std::string::npos || out.back() != '\n') return false;
      base = out.substr(at, out.find('\n', at) - at);
      return true;
    })) << server->err();
  }
  std::unique_ptr<Child> launcher(std::vector<std::string> args = {}, std::string exe = "") {
    auto env = currentEnv();
    env["DISPLAY"] = display.name();
    env["LOCALAPPDATA"] = work / "data";
    env.erase("WAYLAND_DISPLAY");
    env.erase("SDL_VIDEODRIVER");
    // The pixels looked at are those of scale 1, whatever the desktop running this.
    env.erase("GDK_SCALE");
    env.erase("AMBREVAST_SCALE");
    args.insert(args.begin(), {exe.empty() ? binPath("ambrevast-launcher-e2e") : exe, "-url",
                               base + "manifest.json"});
    return std::make_unique<Child>(args, env);
  }
  // The launcher's window once it shows; fails the test when it never does.
  Window window() {
    Window w = display.findWindow("AMBREVAST");
    EXPECT_NE(w, 0u);
    return w;
  }
  bool statusShows(Window w, bool (*pred)(RGB)) {
    return waitFor([&] { return display.count(w, 28, 68, 850, 18, pred) > 20; });
  }
  // Clicks the centre of one of the screen's named rectangles (the window is at
  // its first size, one pixel per logical pixel).
  void click(Window w, const launcher::rect& r) {
    display.click(w, static_cast<int>(r.x + r.w / 2), static_cast<int>(r.y + r.h / 2));
  }
  void wheelOver(Window w, const launcher::rect& r, int steps) {
    display.wheel(w, static_cast<int>(r.x + r.w / 2), static_cast<int>(r.y + r.h / 2), steps);
  }
  // The install progress bar is up (its top edge crosses the space between panels).
  bool barShown(Window w) {
    return display.count(w, 300, 483, 100, 2, [](RGB p) { return p.b > 60; }) > 50;
  }
  // Yellow pixels of the banner below the buttons.
  int bannerPixels(Window w) {
    return display.count(w, 20, 577, 860, 7, [](RGB p) { return p.r > 60 && p.b < p.r; });
  }
  // A notice is shown in the notice line and no progress bar.
  bool noticeShown(Window w) {
    return !barShown(w) && display.count(w, 28, 488, 600, 14, [](RGB p) { return p.r > 120; }) > 20;
  }
};

TEST_F(E2E, KeysAloneInstallRemoveAndClose) {
  addFile("builds/1.1", game("1.1"));
  addFile("builds/1.0", game("1.0"));
  publish(
      R"({"latest":"1.1","builds":[{"version":"1.1","file":"builds/1.1"},{"version":"1.0","file":"builds/1.0"}]})",
      "2026-01-01T00:00:00Z");
  serve();
  auto l = launcher();
  Window w = window();
  ASSERT_TRUE(statusShows(w, greenText));
  display.click(w, 600, 40);  // the keyboard goes to the window under the pointer; nothing is here
  display.key("Return");      // INSTALL 1.1
  ASSERT_TRUE(waitFor([&] { return exists(versions() + "/1.1/ambrevast"); }));
  ASSERT_TRUE(waitFor([&] { return noticeShown(w); }));  // the install has ended
  display.key("Down");
  display.key("Return");  // INSTALL 1.0
  ASSERT_TRUE(waitFor([&] { return exists(versions() + "/1.0/ambrevast"); }));
  ASSERT_TRUE(waitFor([&] { return noticeShown(w); }));
  display.key("Delete");  // REMOVE 1.0
  ASSERT_TRUE(waitFor([&] { return !exists(versions() + "/1.0"); }));
  EXPECT_TRUE(exists(versions() + "/1.1/ambrevast"));
  display.key("q", "Control_L");
  EXPECT_EQ(l->wait(20s), 0);
  EXPECT_EQ(l->out() + l->err(), "");
}

TEST_F(E2E, PauseAndContinueByClicksAndKeysUnderASpeedCap) {
  const std::string body = game("1.0") + "#" + randomBytes(6 << 20, 5);
  addFile("builds/1.0", body);
  publish(R"({"latest":"1.0","builds":[{"version":"1.0","file":"builds/1.0"}]})",
          "2026-01-01T00:00:00Z");
  serve();
  auto l = launcher({"-limit-rate", "1M"});  // about six seconds for the build
  Window w = window();
  ASSERT_TRUE(statusShows(w, greenText));
  const std::string part = versions() + "/1.0/ambrevast.part";
  auto partSize = [&] { return exists(part) ? readFile(part).size() : 0; };
  // Paused when the part stops growing (the bar stays, marked as paused).
  auto pausedNow = [&] {
    return waitFor([&] {
      const size_t before = partSize();
      std::this_thread::sleep_for(1500ms);
      return before > 0 && partSize() == before && barShown(w);
    });
  };
  display.click(w, 600, 40);
  display.key("Return");  // INSTALL
  ASSERT_TRUE(waitFor([&] { return partSize() > (1u << 20); }));
  click(w, launcher::br);  // a click on the bar pauses
  ASSERT_TRUE(pausedNow());
  display.screenshotIfAsked(w, "screenshot-paused");
  display.key("Return");  // continues
  ASSERT_TRUE(waitFor([&] { return partSize() > (3u << 20); }));
  display.key("Escape");  // pauses too
  ASSERT_TRUE(pausedNow());
  const size_t kept = partSize();
  click(w, launcher::playBtn);  // INSTALL continues from the kept bytes
  ASSERT_TRUE(waitFor([&] { return exists(versions() + "/1.0/ambrevast"); }));
  EXPECT_GT(kept, 3u << 20);
  EXPECT_EQ(readFile(versions() + "/1.0/ambrevast"), body);
  display.key("q", "Control_L");
  EXPECT_EQ(l->wait(20s), 0);
}

TEST_F(E2E, TypicalRunCheckInstallPlay) {
  addFile("builds/1.1", game("1.1") + std::string(4 << 20, '#'));
  addFile("builds/1.0", game("1.0"));
  publish(R"({"latest":"1.1","builds":[{"version":"1.1","short":"new","file":"builds/1.1"},
                                       {"version":"1.0","short":"old","file":"builds/1.0"}]})",
          "2026-01-01T00:00:00Z");
  serve();
  auto l = launcher();
  Window w = window();
  ASSERT_TRUE(statusShows(w, greenText)) << "no \"latest version is\"";
  display.screenshotIfAsked(w, "screenshot-checked");
  // The first row (1.1, selected) is not installed: the big button reads INSTALL.
  click(w, launcher::playBtn);
  ASSERT_TRUE(waitFor([&] { return exists(versions() + "/1.1/ambrevast"); }));
  EXPECT_FALSE(exists(versions() + "/1.1/ambrevast.part"));
  // The notice "installed 1.1" shows in the notice line.
  ASSERT_TRUE(waitFor([&] { return noticeShown(w); }));
  click(w, launcher::playBtn);  // PLAY 1.1
  EXPECT_EQ(l->wait(20s), 0);
  ASSERT_TRUE(waitFor([&] { return exists(work / "ran"); }));
  EXPECT_EQ(readFile(work / "ran"), versions() + "/1.1\n");
  EXPECT_NE(readFile(data() + "/launcher-state.json").find("\"lastPlayed\": \"1.1\""),
            std::string::npos);
  EXPECT_NE(
      readFile(data() + "/launcher-state.json").find("\"lastManifest\": \"2026-01-01T00:00:00Z\""),
      std::string::npos);

  // Next run: REMOVE the installed version.
  auto again = launcher();
  w = window();
  ASSERT_TRUE(statusShows(w, greenText));
  click(w, launcher::removeBtn);
  ASSERT_TRUE(waitFor([&] { return !exists(versions() + "/1.1"); }));
  click(w, launcher::xr);
  EXPECT_EQ(again->wait(20s), 0);
  EXPECT_EQ(again->out() + again->err(), "");
}

TEST_F(E2E, RefusedManifestsShowInTheStatusLine) {
  addFile("builds/1.0", game("1.0"));
  publish(R"({"builds":[{"version":"1.0","file":"builds/1.0"}]})", "2026-01-01T00:00:00Z");
  serve();
  // Rolled back: the player already saw a newer manifest.
  writeFile(data() + "/launcher-state.json",
            R"({"lastManifest":"2027-01-01T00:00:00Z","lastPlayed":""})");
  {
    auto l = launcher();
    Window w = window();
    EXPECT_TRUE(statusShows(w, redText));
    click(w, launcher::xr);
    EXPECT_EQ(l->wait(20s), 0);
  }
  EXPECT_NE(readFile(data() + "/launcher-state.json").find("2027-01-01"), std::string::npos);
  ::unlink((data() + "/launcher-state.json").c_str());
  // Not signed by the launcher's key.
  TempDir other;
  ASSERT_EQ(run({binPath("ambrevast-publish"), "keygen", other / "k.pem"}).status, 0);
  ASSERT_EQ(run({binPath("ambrevast-publish"), "sign", other / "k.pem",
                 work / "release/manifest.json", "--new-key"})
                .status,
            0);
  auto l = launcher();
  Window w = window();
  EXPECT_TRUE(statusShows(w, redText));
  // Nothing is offered, so nothing can be installed.
  click(w, launcher::playBtn);
  click(w, launcher::xr);
  EXPECT_EQ(l->wait(20s), 0);
  EXPECT_FALSE(exists(versions()));
  EXPECT_FALSE(exists(data() + "/launcher-state.json"));
}

TEST_F(E2E, UnreachableServerAndWrongBuild) {
  addFile("builds/1.0", game("1.0"));
  publish(R"({"builds":[{"version":"1.0","file":"builds/1.0"}]})", "2026-01-01T00:00:00Z");
  addFile("builds/1.0", game("tampered"));  // the served bytes no longer match
  serve();
  auto l = launcher();
  Window w = window();
  ASSERT_TRUE(statusShows(w, greenText));
  click(w, launcher::playBtn);  // INSTALL
  // The install ends with the error in the notice line: no part file stays and
  // nothing is installed.
  ASSERT_TRUE(waitFor([&] { return exists(versions() + "/1.0"); }));
  ASSERT_TRUE(
      waitFor([&] { return noticeShown(w) && !exists(versions() + "/1.0/ambrevast.part"); }));
  EXPECT_FALSE(exists(versions() + "/1.0/ambrevast"));
  click(w, launcher::xr);
  EXPECT_EQ(l->wait(20s), 0);

  base = "http://127.0.0.1:1/";
  auto down = launcher();
  w = window();
  EXPECT_TRUE(statusShows(w, redText));
  click(w, launcher::xr);
  EXPECT_EQ(down->wait(20s), 0);
}

TEST_F(E2E, CloseDuringAnInstallEndsAtOnce) {
  TestServer slow;
  // The first bytes of the build, then nothing: more bytes than the build has
  // would end the install at once, before the close could cut it short.
  slow.stall("/slow", game("1.0").substr(0, 16));
  addFile("builds/1.0", game("1.0"));
  publish(
      R"({"builds":[{"version":"1.0","file":"builds/1.0","url":")" + slow.url("/slow") + R"("}]})",
      "2026-01-01T00:00:00Z");
  serve();
  auto l = launcher();
  Window w = window();
  ASSERT_TRUE(statusShows(w, greenText));
  click(w, launcher::playBtn);
  ASSERT_TRUE(waitFor([&] { return exists(versions() + "/1.0/ambrevast.part"); }));
  // The progress bar replaces the notice line.
  ASSERT_TRUE(waitFor([&] { return barShown(w); }));
  display.screenshotIfAsked(w, "screenshot-installing");
  click(w, launcher::xr);
  EXPECT_EQ(l->wait(5s), 0);
  EXPECT_EQ(l->out() + l->err(), "");
  EXPECT_FALSE(exists(versions() + "/1.0/ambrevast"));

  // The next install of that version overwrites the part file and succeeds.
  publish(R"({"builds":[{"version":"1.0","file":"builds/1.0"}]})", "2026-01-02T00:00:00Z");
  auto next = launcher();
  w = window();
  ASSERT_TRUE(statusShows(w, greenText));
  click(w, launcher::playBtn);
  ASSERT_TRUE(waitFor([&] { return exists(versions() + "/1.0/ambrevast"); }));
  EXPECT_FALSE(exists(versions() + "/1.0/ambrevast.part"));
  click(w, launcher::xr);
  EXPECT_EQ(next->wait(20s), 0);
}

TEST_F(E2E, LauncherUpdateBannerRestartsTheNewBuild) {
  const std::string launcherBytes = readFile(binPath("ambrevast-launcher-e2e"));
  const std::string offered = launcherBytes + "\nE2E-LAUNCHER-2\n";
  addFile("builds/launcher-2", offered);
  addFile("builds/1.0", game("1.0"));
  publish(R"({"builds":[{"version":"1.0","file":"builds/1.0"}],
              "launchers":{"linux":{"version":"2","file":"builds/launcher-2"}}})",
          "2026-01-01T00:00:00Z");
  serve();
  writeFile(work / "bin/launcher", launcherBytes, 0755);
  auto l = launcher({"-update"}, work / "bin/launcher");
  Window w = window();
  ASSERT_TRUE(statusShows(w, greenText));
  // The banner shows once the check offers the other launcher.
  ASSERT_TRUE(waitFor([&] { return bannerPixels(w) > 100; }));
  display.screenshotIfAsked(w, "screenshot-banner");
  click(w, launcher::bannerRect);
  EXPECT_EQ(l->wait(20s), 0);
  EXPECT_EQ(readFile(work / "bin/launcher"), offered);
  // The new launcher runs with the same arguments and, starting, sweeps ".old".
  ASSERT_TRUE(waitFor([&] { return !exists(work / "bin/launcher.old"); }));
  Window w2 = window();
  ASSERT_NE(w2, 0u);
  const std::string cmdline = run({"/usr/bin/pgrep", "-a", "-f", work / "bin/launcher"}).out;
  EXPECT_NE(cmdline.find("-update"), std::string::npos) << cmdline;
  // The same build is offered now: no banner.
  ASSERT_TRUE(statusShows(w2, greenText));
  EXPECT_EQ(bannerPixels(w2), 0);
  display.close(w2);
  ASSERT_TRUE(waitFor([&] {
    return run({"/usr/bin/pgrep", "-f", work / "bin/launcher"}).out.empty();
  }));
}

TEST_F(E2E, SelectAndScrollWithWheelAndKeys) {
  std::string builds;
  for (int i = 0; i < 12; ++i) {
    const std::string v = "1." + std::to_string(11 - i);
    addFile("builds/" + v, game(v));
    // A long note for the first build: 60 lines, written with JSON's "\\n" escape.
    std::string notes;
    for (int k = 0; k < 60; ++k) notes += "line " + std::to_string(k) + " of the notes\\n";
    builds += std::string(i ? "," : "") + R"({"version":")" + v + R"(","short":"build )" + v +
              R"(","notes":")" + (i == 0 ? notes : "short") + R"(","file":"builds/)" + v + "\"}";
  }
  publish(R"({"latest":"1.11","builds":[)" + builds + "]}", "2026-01-01T00:00:00Z");
  serve();
  auto l = launcher();
  Window w = window();
  ASSERT_TRUE(statusShows(w, greenText));
  // The selected row has its accent bar at the left edge of its rectangle.
  auto accentAt = [&](int vi) {
    return display.count(w, 34, 102 + 56 * vi + 10, 3, 30, [](RGB p) { return p.b > 200; }) > 60;
  };
  ASSERT_TRUE(waitFor([&] { return accentAt(0); }));
  // A long first note: the scroll bar's thumb starts at the top of its track.
  auto thumbTop = [&] {
    for (int y = 102; y < 500; ++y) {
      if (display.pixel(w, 865, y).b > 120) return y;
    }
    return -1;
  };
  ASSERT_TRUE(waitFor([&] { return thumbTop() == 102; }));
  wheelOver(w, launcher::pr, 3);  // over the notes: they scroll, the list does not
  ASSERT_TRUE(waitFor([&] { return thumbTop() > 102; }));
  const int afterWheel = thumbTop();
  display.key("Next");  // PageDown
  ASSERT_TRUE(waitFor([&] { return thumbTop() > afterWheel; }));
  display.screenshotIfAsked(w, "screenshot-notes-scrolled");
  // Arrow keys move the selection; the notes go back to their top.
  display.key("Down");
  display.key("Down");
  ASSERT_TRUE(waitFor([&] { return accentAt(2); }));
  EXPECT_FALSE(accentAt(0));
  // The wheel over the list scrolls it by three rows a notch: row 2 leaves the view.
  wheelOver(w, launcher::lr, 1);
  ASSERT_TRUE(waitFor([&] { return !accentAt(2); }));
  wheelOver(w, launcher::lr, -1);
  ASSERT_TRUE(waitFor([&] { return accentAt(2); }));
  click(w, launcher::xr);
  EXPECT_EQ(l->wait(20s), 0);
}

}  // namespace
