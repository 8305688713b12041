// The real launcher in a real window on a virtual display.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "tests/support/display.h"
#include "tests/support/server.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How many times the threads of process `pid` have gone to sleep so far (their
// voluntary context switches): each wake-up follows one.
int64_t sleeps(int pid) {
  int64_t n = 0;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        n += std::stoll(line.substr(line.find(':') + 1));
    }
  }
  return n;
}

// Wake-ups a second of process `pid` over `span`.
double wakeUps(int pid, std::chrono::milliseconds span) {
  const int64_t before = sleeps(pid);
  const auto start = Clock::now();
  std::this_thread::sleep_for(span);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(sleeps(pid) - before) / seconds;
}

// The stars that cross the strip above the title (y 0 to 24, where nothing else
// is painted): star i sits on the row nearest to (79.3 i mod 600) and at x =
// (137.5 i + 0.12 tick) mod 900, at the pixel whose centre it covers.
constexpr int kStripRows = 25;
struct StripStar {
  int i, row;
};
std::vector<StripStar> stripStars() {
  std::vector<StripStar> out;
  for (int i = 0; i < 90; ++i) {
    const double y = std::fmod(79.3 * i, 600);
    if (y < kStripRows - 1) out.push_back({i, static_cast<int>(std::lround(y))});
  }
  return out;
}
int starX(int i, int64_t tick) {
  return static_cast<int>(
      std::ceil(std::fmod(137.5 * i + static_cast<double>(tick) * 0.12, 900) - 0.5));
}

// The tick (mod 7500, after which the field repeats) whose star positions the
// window shows in the strip, or -1 when no tick fits. Stars near the close
// button are not looked at.
int64_t tickShown(VirtualDisplay& display, Window w) {
  const auto px = display.grab(w, 0, 0, 900, kStripRows);
  if (px.size() != size_t{900} * kStripRows) return -1;
  auto lit = [&](int x, int row) {
    for (int y = std::max(0, row - 1); y <= std::min(kStripRows - 1, row + 1); ++y) {
      const auto c = px[static_cast<size_t>(y) * 900 + static_cast<size_t>(x)];
      if (c.r != 8 || c.g != 10 || c.b != 20) return true;
    }
    return false;
  };
  std::vector<int64_t> fits;
  for (int64_t t = 0; t < 7500; ++t) {
    bool all = true;
    for (const StripStar& s : stripStars()) {
      const int x = starX(s.i, t);
      if (x >= 848 || x < 0) continue;
      if (!lit(x, s.row)) {
        all = false;
        break;
      }
    }
    if (all) fits.push_back(t);
  }
  // A run of about 8 ticks fits (a star stays on a pixel that long).
  if (fits.empty() || fits.back() - fits.front() > 40) return -1;
  return (fits.front() + fits.back()) / 2;
}

class Window_ : public testing::Test {
 protected:
  VirtualDisplay display;
  TempDir home;
  TestServer srv;

  std::unique_ptr<Child> launcher(const std::map<std::string, std::string>& extra = {}) {
    auto env = currentEnv();
    // The desktop this runs on may have a scale of its own.
    env.erase("GDK_SCALE");
    env.erase("AMBREVAST_SCALE");
    for (const auto& [k, v] : extra) env[k] = v;
    env["DISPLAY"] = display.name();
    env["HOME"] = home.path();
    env.erase("LOCALAPPDATA");
    env.erase("APPDATA");
    env.erase("WAYLAND_DISPLAY");
    env.erase("SDL_VIDEODRIVER");
    srv.status("/manifest.json", 404);
    return std::make_unique<Child>(
        std::vector<std::string>{binPath("ambrevast-launcher"), "-url", srv.url("/manifest.json")},
        env);
  }
};

TEST_F(Window_, ClosingTheWindowEndsWithStatusZero) {
  auto l = launcher();
  Window w = display.findWindow("AMBREVAST");
  ASSERT_NE(w, 0u) << l->err();
  EXPECT_EQ(display.size(w), (std::pair<int, int>{900, 600}));
  // A window manager's close; asked again if the first came before the window
  // was ready to hear it.
  std::optional<int> status;
  for (int i = 0; i < 40 && !status; ++i) {
    display.close(display.findWindow("AMBREVAST", 1s));
    status = l->wait(500ms);
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(l->out(), "");
  EXPECT_EQ(l->err(), "");
}

TEST_F(Window_, CloseButtonWorksAtAnyWindowSize) {
  auto l = launcher();
  Window w = display.findWindow("AMBREVAST");
  ASSERT_NE(w, 0u) << l->err();
  // Wider than the screen's shape: scaled by 1.5 and letterboxed left and right.
  display.resize(w, 1500, 900);
  ASSERT_TRUE(waitFor([&] { return display.size(w) == std::pair<int, int>{1500, 900}; }));
  std::this_thread::sleep_for(100ms);  // the renderer learns the new size on its next frame
  display.click(w, 75 + 856 * 3 / 2 - 3, 20 * 3 / 2 + 3);  // inside the corner: only xr is there
  EXPECT_EQ(l->wait(1s), std::nullopt);  // 4 logical pixels left of the close button
  display.click(w, 75 + 870 * 3 / 2, 34 * 3 / 2);
  EXPECT_EQ(l->wait(20s), 0);
  EXPECT_EQ(l->out() + l->err(), "");
}

// At the desktop's scale the window opens that much larger and draws at that
// resolution, filled to its corners; the logical screen stays 900 x 600, so a
// click lands on the same control.
TEST_F(Window_, OpensAtTheDesktopsScale) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string resources;
    int w, h;
  };
  const std::vector<Case> cases = {
      {"GDK_SCALE=2", {{"GDK_SCALE", "2"}}, "", 1800, 1200},
      {"Xft.dpi 144", {}, "Xft.dpi:\t144\n", 1350, 900},
      {"the player's 1.5 over GDK_SCALE=2",
       {{"AMBREVAST_SCALE", "1.5"}, {"GDK_SCALE", "2"}},
       "",
       1350,
       900},
  };
  for (const Case& c : cases) {
    display.setResources(c.resources);
    auto l = launcher(c.env);
    Window w = display.findWindow("AMBREVAST");
    ASSERT_NE(w, 0u) << c.name << ": " << l->err();
    EXPECT_EQ(display.size(w), (std::pair<int, int>{c.w, c.h})) << c.name;
    // The background reaches the far corner: no letterbox, no frame of another size.
    VirtualDisplay::RGB px{};
    EXPECT_TRUE(waitFor([&] {
      px = display.pixel(w, c.w - 3, c.h - 3);
      return px.r == 8 && px.g == 10 && px.b == 20;
    })) << c.name
        << ": (" << px.r << "," << px.g << "," << px.b << ")";
    const double s = c.w / 900.0;
    auto at = [&](int logical) { return static_cast<int>(std::lround((logical + 0.5) * s)); };
    display.click(w, at(851), at(34));  // 5 logical pixels left of the close button
    EXPECT_EQ(l->wait(500ms), std::nullopt) << c.name;
    display.click(w, at(857), at(34));  // just inside it
    EXPECT_EQ(l->wait(20s), 0) << c.name;
    EXPECT_EQ(l->out() + l->err(), "") << c.name;
  }
}

TEST_F(Window_, EveryWayOfPresentingShowsTheScreen) {
  // The window's own framebuffer (the X11 default), and the renderer-backed one
  // that drivers without a framebuffer (Wayland) use, forced here.
  for (const char* accel : {"", "1"}) {
    std::map<std::string, std::string> extra;
    if (*accel) extra["SDL_FRAMEBUFFER_ACCELERATION"] = accel;
    auto l = launcher(extra);
    Window w = display.findWindow("AMBREVAST");
    ASSERT_NE(w, 0u) << l->err();
    // The background shows in the corner (a software 3D renderer may take a
    // while to start on a loaded machine). SDL may replace the X window when it
    // sets up a renderer, so the window is looked up afresh each time.
    VirtualDisplay::RGB c{};
    ASSERT_TRUE(waitFor(
        [&] {
          w = display.findWindow("AMBREVAST", 1s);
          c = display.pixel(w, 5, 590);
          return c.r == 8 && c.g == 10 && c.b == 20;
        },
        60s))
        << accel << ": (" << c.r << "," << c.g << "," << c.b << ") " << l->err();
    display.click(w, 870, 34);
    EXPECT_EQ(l->wait(20s), 0) << accel;
    EXPECT_EQ(l->err(), "") << accel;
  }
}

TEST_F(Window_, LetsTheScreenSaverStart) {
  auto l = launcher();
  Window w = display.findWindow("AMBREVAST");
  ASSERT_NE(w, 0u) << l->err();
  display.screenSaverAfter(1);
  EXPECT_TRUE(waitFor([&] { return display.screenSaverOn(); }, 10s));
  EXPECT_TRUE(l->running());
}

// While minimised the window sleeps; shown again, its star field stands where
// the clock says, as if it had moved on all along, and it takes input.
TEST_F(Window_, MinimisedSleepsAndShowsAgainWhereTheClockSays) {
  ASSERT_TRUE(display.startWindowManager());
  auto l = launcher();
  Window w = display.findWindow("AMBREVAST");
  ASSERT_NE(w, 0u) << l->err();
  int64_t t1 = -1;
  ASSERT_TRUE(waitFor([&] { return (t1 = tickShown(display, w)) >= 0; }, 20s));
  const auto at1 = Clock::now();

  display.minimise(w);
  ASSERT_TRUE(waitFor([&] { return !display.viewable(w); }, 10s));
  std::this_thread::sleep_for(300ms);
  // About 4 a second; the limit leaves room for a loaded machine's stray events.
  EXPECT_LE(wakeUps(l->pid(), 2s), 10);

  display.restore(w);
  ASSERT_TRUE(waitFor([&] { return display.viewable(w); }, 10s));
  std::this_thread::sleep_for(200ms);  // the first frame after showing again
  int64_t t2 = -1;
  ASSERT_TRUE(waitFor([&] { return (t2 = tickShown(display, w)) >= 0; }, 10s));
  const double want = 60 * std::chrono::duration<double>(Clock::now() - at1).count();
  const int64_t moved = ((t2 - t1) % 7500 + 7500) % 7500;
  // Half a second either way; a field that stood still while minimised would be
  // 2.5 seconds (150 ticks) behind.
  EXPECT_NEAR(static_cast<double>(moved), want, 30) << "ticks " << t1 << " then " << t2;

  display.click(w, 870, 34);
  EXPECT_EQ(l->wait(20s), 0);
  EXPECT_EQ(l->out() + l->err(), "");
}

// Covered whole by another window, or under the screen saver, the window sleeps;
// uncovered, or with the saver gone, its stars move again.
TEST_F(Window_, SleepsWhileCoveredOrUnderTheScreenSaver) {
  auto l = launcher();
  Window w = display.findWindow("AMBREVAST");
  ASSERT_NE(w, 0u) << l->err();
  auto moving = [&] {
    int64_t first = -1;
    if (!waitFor([&] { return (first = tickShown(display, w)) >= 0; }, 10s)) return false;
    return waitFor([&] { return tickShown(display, w) >= first + 16; }, 10s);
  };
  ASSERT_TRUE(moving());

  display.cover();
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(wakeUps(l->pid(), 2s), 10);
  display.uncover();
  EXPECT_TRUE(moving());

  display.screenSaverAfter(1);
  ASSERT_TRUE(waitFor([&] { return display.screenSaverOn(); }, 10s));
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(wakeUps(l->pid(), 2s), 10);
  display.screenSaverAfter(0);
  display.resetScreenSaver();
  ASSERT_TRUE(waitFor([&] { return !display.screenSaverOn(); }, 10s));
  EXPECT_TRUE(moving());
  EXPECT_TRUE(l->running());
}

TEST(WindowNoDisplay, SaysSoInOneLine) {
  TempDir home;
  auto env = currentEnv();
  env.erase("DISPLAY");
  env.erase("WAYLAND_DISPLAY");
  env.erase("SDL_VIDEODRIVER");
  env["HOME"] = home.path();
  auto r = run({binPath("ambrevast-launcher"), "-url", "http://127.0.0.1:1/manifest.json"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "launcher: no display: neither DISPLAY nor WAYLAND_DISPLAY is set\n");
}

}  // namespace
