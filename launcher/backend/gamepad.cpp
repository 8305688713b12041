#include "launcher/backend/gamepad.h"

#include <SDL2/SDL_gamecontroller.h>

namespace launcher {

namespace {

// A stick moved past this much of its travel is one step; it must come back
// inside the smaller bound before it can step again.
constexpr int kStickStep = 16000, kStickRest = 8000;

}  // namespace

bool Gamepad::take(const SDL_Event& e, Input& in) {
  if (e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_CONTROLLERBUTTONUP) {
    const bool down = e.type == SDL_CONTROLLERBUTTONDOWN;
    switch (e.cbutton.button) {
      case SDL_CONTROLLER_BUTTON_START: start_ = down; break;
      case SDL_CONTROLLER_BUTTON_BACK: back_ = down; break;
      default: break;
    }
    if (!down) return true;
    switch (e.cbutton.button) {
      case SDL_CONTROLLER_BUTTON_DPAD_UP: in.arrowUp = true; break;
      case SDL_CONTROLLER_BUTTON_DPAD_DOWN: in.arrowDown = true; break;
      // Left and right move the focus ring, as Shift+Tab and Tab: A presses the
      // button it is on (COPY LOG beside a failed run's notice, for one).
      case SDL_CONTROLLER_BUTTON_DPAD_LEFT: in.backTab = true; break;
      case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: in.tab = true; break;
      case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: in.pageUp = true; break;
      case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: in.pageDown = true; break;
      case SDL_CONTROLLER_BUTTON_A: in.enter = true; break;
      case SDL_CONTROLLER_BUTTON_X: in.del = true; break;
      case SDL_CONTROLLER_BUTTON_Y: in.f5 = true; break;
      case SDL_CONTROLLER_BUTTON_B: in.escape = true; break;
      case SDL_CONTROLLER_BUTTON_START:
      case SDL_CONTROLLER_BUTTON_BACK:
        if (start_ && back_) in.quit = true;
        break;
      default: break;
    }
    return true;
  }
  if (e.type == SDL_CONTROLLERAXISMOTION) {
    if (e.caxis.axis != SDL_CONTROLLER_AXIS_LEFTY) return true;
    const int v = e.caxis.value;
    if (v <= -kStickStep && stick_ != -1) {
      stick_ = -1;
      in.arrowUp = true;
    } else if (v >= kStickStep && stick_ != 1) {
      stick_ = 1;
      in.arrowDown = true;
    } else if (v > -kStickRest && v < kStickRest) {
      stick_ = 0;
    }
    return true;
  }
  return false;
}

}  // namespace launcher
