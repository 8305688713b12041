// A game controller as the screen's input, through SDL's controller events.

#include "launcher/backend/gamepad.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

SDL_Event button(SDL_GameControllerButton b, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
  e.cbutton.button = static_cast<Uint8>(b);
  e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
  return e;
}

SDL_Event stick(SDL_GameControllerAxis axis, int value) {
  SDL_Event e{};
  e.type = SDL_CONTROLLERAXISMOTION;
  e.caxis.axis = static_cast<Uint8>(axis);
  e.caxis.value = static_cast<Sint16>(value);
  return e;
}

// The fields of `in` that are set, by name.
std::string pressed(const Input& in) {
  std::string out;
  for (auto [field, name] : {std::pair{&Input::arrowUp, "up"},
                             {&Input::arrowDown, "down"},
                             {&Input::pageUp, "pageUp"},
                             {&Input::pageDown, "pageDown"},
                             {&Input::enter, "enter"},
                             {&Input::del, "del"},
                             {&Input::f5, "f5"},
                             {&Input::escape, "escape"},
                             {&Input::quit, "quit"}}) {
    if (in.*field) out += std::string(out.empty() ? "" : " ") + name;
  }
  return out;
}

TEST(Gamepad, ButtonsAndTheStickActAsTheKeys) {
  struct Case {
    const char* name;
    std::vector<SDL_Event> events;
    std::string pressed;
  };
  const std::vector<Case> cases = {
      {"D-pad up", {button(SDL_CONTROLLER_BUTTON_DPAD_UP, true)}, "up"},
      {"D-pad down", {button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true)}, "down"},
      {"left shoulder", {button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true)}, "pageUp"},
      {"right shoulder", {button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true)}, "pageDown"},
      {"A", {button(SDL_CONTROLLER_BUTTON_A, true)}, "enter"},
      {"X", {button(SDL_CONTROLLER_BUTTON_X, true)}, "del"},
      {"Y", {button(SDL_CONTROLLER_BUTTON_Y, true)}, "f5"},
      {"B", {button(SDL_CONTROLLER_BUTTON_B, true)}, "escape"},
      {"a release presses nothing", {button(SDL_CONTROLLER_BUTTON_A, false)}, ""},
      {"Start alone", {button(SDL_CONTROLLER_BUTTON_START, true)}, ""},
      {"Start then Back",
       {button(SDL_CONTROLLER_BUTTON_START, true), button(SDL_CONTROLLER_BUTTON_BACK, true)},
       "quit"},
      {"Back then Start",
       {button(SDL_CONTROLLER_BUTTON_BACK, true), button(SDL_CONTROLLER_BUTTON_START, true)},
       "quit"},
      {"Start released before Back",
       {button(SDL_CONTROLLER_BUTTON_START, true), button(SDL_CONTROLLER_BUTTON_START, false),
        button(SDL_CONTROLLER_BUTTON_BACK, true)},
       ""},
      {"stick up", {stick(SDL_CONTROLLER_AXIS_LEFTY, -30000)}, "up"},
      {"stick down", {stick(SDL_CONTROLLER_AXIS_LEFTY, 30000)}, "down"},
      {"a slight tilt", {stick(SDL_CONTROLLER_AXIS_LEFTY, 9000)}, ""},
      {"the other axis", {stick(SDL_CONTROLLER_AXIS_LEFTX, 30000)}, ""},
  };
  for (const auto& c : cases) {
    Gamepad pad;
    Input in;
    for (const auto& e : c.events) EXPECT_TRUE(pad.take(e, in)) << c.name;
    EXPECT_EQ(pressed(in), c.pressed) << c.name;
  }
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  Input in;
  EXPECT_FALSE(Gamepad().take(key, in));
}

TEST(Gamepad, AHeldStickStepsOnceUntilItComesBack) {
  Gamepad pad;
  int steps = 0;
  for (int v : {20000, 25000, 32767, 12000, 20000, 0, 20000, -20000, -32768}) {
    Input in;
    pad.take(stick(SDL_CONTROLLER_AXIS_LEFTY, v), in);
    steps += in.arrowDown ? 1 : in.arrowUp ? 100 : 0;
  }
  // Down at 20000, again only after resting at 0, then up once.
  EXPECT_EQ(steps, 2 + 100);
}

}  // namespace
}  // namespace launcher
