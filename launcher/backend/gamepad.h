#pragma once
// A game controller (SDL's game-controller mapping, so any pad reads the same) as
// the screen's input: D-pad or left stick up and down move the selection, D-pad
// left and right the focus ring, the shoulder buttons page the notes, A presses
// PLAY/INSTALL (or the button the ring is on), X REMOVE, Y REFRESH, B pauses an
// install (or dismisses a failed run's notice), and Start with Back closes.

#include <SDL2/SDL_events.h>

#include "launcher/ui/ui.h"

namespace launcher {

class Gamepad {
 public:
  // Adds to `in` what the controller event `e` asks for; returns false when `e` is
  // not a controller button or axis event. Calls nothing of SDL.
  bool take(const SDL_Event& e, Input& in);

 private:
  bool start_ = false, back_ = false;  // held
  int stick_ = 0;                      // the left stick's last step: -1 up, 1 down, 0 centred
};

}  // namespace launcher
