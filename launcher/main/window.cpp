// The window layer over SDL2: a resizable 900 x 600 window titled "AMBREVAST" that
// shows the screen's logical 900 x 600 image letterboxed at any size, feeds the
// screen a snapshot of input 60 times a second and paints once per frame.

#include "launcher/main/window.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <tuple>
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

// Shows the logical screen in the window, scaled to fit with its aspect ratio kept
// and centred (letterboxed), and maps window points back to logical pixels. It
// draws into the window's own framebuffer and sends the desktop only the rows that
// changed, so an idle screen costs next to nothing.
class Presenter {
 public:
  explicit Presenter(SDL_Window* win) : win_(win) {}

  // The next present repaints everything (a new size, an exposed window).
  void invalidate() { stale_ = true; }

  // Shows the frame `px` (winH rows of `stride` bytes, ARGB) unless the window
  // already shows exactly it.
  netwire::Status present(const uint8_t* px, int stride) {
    const size_t rowBytes = static_cast<size_t>(winW) * 4;
    if (shown_.empty()) shown_.assign(static_cast<size_t>(winH) * rowBytes, 0);
    // The first and last rows that differ from what is shown.
    int y0 = static_cast<int>(winH), y1 = -1;
    for (int y = 0; y < winH; ++y) {
      if (stale_ || std::memcmp(px + static_cast<size_t>(y) * stride, &shown_[y * rowBytes], rowBytes) != 0) {
        y0 = std::min(y0, y);
        y1 = y;
      }
    }
    if (y1 < 0) return {};
    for (int y = y0; y <= y1; ++y) std::memcpy(&shown_[y * rowBytes], px + static_cast<size_t>(y) * stride, rowBytes);

    SDL_Surface* dst = SDL_GetWindowSurface(win_);
    if (!dst) {
      // A video driver without a framebuffer of its own (Wayland) needs the
      // renderer-backed one.
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "1");
      dst = SDL_GetWindowSurface(win_);
    }
    if (!dst) return std::unexpected(sdlError("could not draw into the window"));
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(px), static_cast<int>(winW),
                                                          static_cast<int>(winH), 32, stride, SDL_PIXELFORMAT_ARGB8888);
    if (!src) return std::unexpected(sdlError("could not draw into the window"));
    SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
    const Box b = box();
    int rc;
    SDL_Rect changed;
    if (stale_) SDL_FillRect(dst, nullptr, SDL_MapRGB(dst->format, 0, 0, 0));
    if (b.scale == 1.0) {
      SDL_Rect from{0, y0, static_cast<int>(winW), y1 - y0 + 1};
      changed = SDL_Rect{b.x, b.y + y0, from.w, from.h};
      rc = SDL_BlitSurface(src, &from, dst, &changed);
    } else {
      SDL_Rect to{b.x, b.y, b.w, b.h};
      changed = to;
      rc = SDL_BlitScaled(src, nullptr, dst, &to);
    }
    SDL_FreeSurface(src);
    if (rc != 0) return std::unexpected(sdlError("could not draw into the window"));
    rc = stale_ ? SDL_UpdateWindowSurface(win_) : SDL_UpdateWindowSurfaceRects(win_, &changed, 1);
    if (rc != 0) return std::unexpected(sdlError("could not show the frame"));
    stale_ = false;
    return {};
  }

  // The logical pixel under the window point (x, y), in whole pixels.
  std::pair<int64_t, int64_t> toLogical(int x, int y) const {
    const Box b = box();
    return {static_cast<int64_t>(std::floor((x - b.x) / b.scale)), static_cast<int64_t>(std::floor((y - b.y) / b.scale))};
  }

 private:
  struct Box {
    int x, y, w, h;
    double scale;
  };
  // Where the logical screen sits in the window.
  Box box() const {
    int w = 0, h = 0;
    SDL_GetWindowSize(win_, &w, &h);
    if (w <= 0 || h <= 0) return Box{0, 0, static_cast<int>(winW), static_cast<int>(winH), 1.0};
    const double scale = std::min(static_cast<double>(w) / winW, static_cast<double>(h) / winH);
    const int bw = static_cast<int>(winW * scale), bh = static_cast<int>(winH * scale);
    return Box{(w - bw) / 2, (h - bh) / 2, bw, bh, scale};
  }

  SDL_Window* win_;
  std::vector<uint8_t> shown_;
  bool stale_ = true;
};

// Input gathered from events until the next tick takes it.
struct PendingInput {
  Input in;
  void takeEvent(const SDL_Event& e, const Presenter& p) {
    switch (e.type) {
      case SDL_MOUSEMOTION:
        std::tie(in.mx, in.my) = p.toLogical(e.motion.x, e.motion.y);
        break;
      case SDL_MOUSEBUTTONDOWN:
        std::tie(in.mx, in.my) = p.toLogical(e.button.x, e.button.y);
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

netwire::Status runWindow(const std::string& url, bool wantUpd) {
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
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // The window's own framebuffer (shared memory with the X server), not a 3D
  // renderer behind it: a 2D image needs nothing more, and software 3D is costly.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return std::unexpected(sdlError("could not open the window"));
  SDL_Window* win = SDL_CreateWindow("AMBREVAST", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                     static_cast<int>(winW), static_cast<int>(winH),
                                     SDL_WINDOW_RESIZABLE);
  if (!win) return std::unexpected(sdlError("could not open the window"));

  Canvas canvas;
  Presenter presenter(win);

  PendingInput input;
  auto next = Clock::now();
  while (true) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT) return {};
      if (e.type == SDL_WINDOWEVENT &&
          (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
        presenter.invalidate();
      }
      input.takeEvent(e, presenter);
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
      if (auto st = presenter.present(canvas.pixels(), canvas.stride()); !st) return st;
    }
    const auto wait = next - Clock::now();
    if (wait > std::chrono::milliseconds(0)) {
      SDL_WaitEventTimeout(nullptr, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
    }
  }
}

}  // namespace launcher
