// The window layer over SDL2: a resizable 900 x 600 window titled "AMBREVAST" that
// shows the screen's logical 900 x 600 image letterboxed at any size, feeds the
// screen a snapshot of input 60 times a second and paints once per frame.

#include "launcher/main/window.h"

#include <SDL2/SDL.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "launcher/ui/canvas.h"
#include "launcher/ui/ui.h"

namespace launcher {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::nanoseconds(1'000'000'000 / 60);
// After a stall (a dragged window, a suspended machine) the loop catches up by at
// most this many ticks instead of replaying the whole gap.
constexpr int kMaxCatchUp = 8;

netwire::Error sdlError(const char* what) { return netwire::Error(std::string(what) + ": " + SDL_GetError()); }

// Input gathered from events until the next tick takes it.
struct PendingInput {
  Input in;
  void takeEvent(const SDL_Event& e) {
    switch (e.type) {
      case SDL_MOUSEMOTION:
        in.mx = e.motion.x;
        in.my = e.motion.y;
        break;
      case SDL_MOUSEBUTTONDOWN:
        in.mx = e.button.x;
        in.my = e.button.y;
        if (e.button.button == SDL_BUTTON_LEFT) in.click = true;
        break;
      case SDL_MOUSEWHEEL:
        in.wheelDy += e.wheel.preciseY * (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1);
        break;
      case SDL_KEYDOWN:
        if (e.key.repeat) break;
        switch (e.key.keysym.sym) {
          case SDLK_PAGEDOWN: in.pageDown = true; break;
          case SDLK_PAGEUP: in.pageUp = true; break;
          case SDLK_DOWN: in.arrowDown = true; break;
          case SDLK_UP: in.arrowUp = true; break;
          default: break;
        }
        break;
      default: break;
    }
  }
  // Returns this tick's input; presses and wheel movement are handed out once.
  Input take() {
    Input t = in;
    in.click = false;
    in.wheelDy = 0;
    in.pageDown = in.pageUp = in.arrowDown = in.arrowUp = false;
    return t;
  }
};

}  // namespace

netwire::Status runWindow(const std::string& url, bool wantUpd, const std::vector<std::string>&) {
  std::shared_ptr<ui> screen = newUI(url, wantUpd);

  // Only a real desktop will do: without one, SDL would fall back to drawing
  // off-screen and the player would see nothing. A driver the player chose wins.
  if (!SDL_getenv("SDL_VIDEODRIVER")) {
    std::string drivers;
    if (const char* d = SDL_getenv("DISPLAY"); d && *d) drivers = "x11";
    if (const char* w = SDL_getenv("WAYLAND_DISPLAY"); w && *w) drivers += drivers.empty() ? "wayland" : ",wayland";
    if (drivers.empty()) return netwire::fail("no display: neither DISPLAY nor WAYLAND_DISPLAY is set");
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  }
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return std::unexpected(sdlError("could not open the window"));
  SDL_Window* win = SDL_CreateWindow("AMBREVAST", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                     static_cast<int>(winW), static_cast<int>(winH),
                                     SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
  if (!win) return std::unexpected(sdlError("could not open the window"));
  SDL_Renderer* ren = SDL_CreateRenderer(win, -1, SDL_RENDERER_PRESENTVSYNC);
  if (!ren) ren = SDL_CreateRenderer(win, -1, 0);
  if (!ren) return std::unexpected(sdlError("could not start drawing"));
  // The renderer scales the logical screen to the window, keeping its aspect
  // ratio, and reports the cursor in logical pixels.
  if (SDL_RenderSetLogicalSize(ren, static_cast<int>(winW), static_cast<int>(winH)) != 0) {
    return std::unexpected(sdlError("could not set the screen size"));
  }
  SDL_Texture* tex = SDL_CreateTexture(ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                       static_cast<int>(winW), static_cast<int>(winH));
  if (!tex) return std::unexpected(sdlError("could not make the screen image"));
  SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_NONE);
  // Shown only now: making the renderer may replace a window that is already up.
  SDL_ShowWindow(win);

  Canvas canvas;
  const size_t frameBytes = static_cast<size_t>(canvas.stride()) * winH;
  std::vector<uint8_t> shown(frameBytes);
  bool needPresent = true;  // a fresh, resized or exposed window must be painted

  PendingInput input;
  auto next = Clock::now();
  while (true) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT) return {};
      if (e.type == SDL_WINDOWEVENT &&
          (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
        needPresent = true;
      }
      input.takeEvent(e);
    }

    const auto now = Clock::now();
    int ticks = 0;
    while (next <= now && ticks < kMaxCatchUp) {
      if (screen->Update(input.take()) == UpdateResult::terminate) return {};
      next += kTick;
      ++ticks;
    }
    if (next <= now) next = now + kTick;  // dropped the rest of a long stall

    if (ticks > 0) {
      screen->Draw(canvas);
      const uint8_t* px = canvas.pixels();
      // Uploading and presenting an unchanged frame is wasted work.
      if (needPresent || std::memcmp(px, shown.data(), frameBytes) != 0) {
        std::memcpy(shown.data(), px, frameBytes);
        SDL_UpdateTexture(tex, nullptr, px, canvas.stride());
        SDL_RenderClear(ren);
        SDL_RenderCopy(ren, tex, nullptr, nullptr);
        SDL_RenderPresent(ren);
        needPresent = false;
      }
    }
    const auto wait = next - Clock::now();
    if (wait > std::chrono::milliseconds(0)) {
      SDL_WaitEventTimeout(nullptr, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
    }
  }
}

}  // namespace launcher
