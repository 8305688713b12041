// The real launcher in a real window on a virtual display.

#include <gtest/gtest.h>

#include "tests/support/display.h"
#include "tests/support/server.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

class Window_ : public testing::Test {
 protected:
  VirtualDisplay display;
  TempDir home;
  TestServer srv;

  std::unique_ptr<Child> launcher(const std::map<std::string, std::string>& extra = {}) {
    auto env = currentEnv();
    for (const auto& [k, v] : extra) env[k] = v;
    env["DISPLAY"] = display.name();
    env["HOME"] = home.path();
    env.erase("LOCALAPPDATA");
    env.erase("APPDATA");
    env.erase("WAYLAND_DISPLAY");
    env.erase("SDL_VIDEODRIVER");
    srv.status("/manifest.json", 404);
    return std::make_unique<Child>(
        std::vector<std::string>{binPath("ambrevast-launcher"), "-url", srv.url("/manifest.json")}, env);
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
