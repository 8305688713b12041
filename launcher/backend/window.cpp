// The window layer over SDL2: a resizable 900 x 600 window titled "AMBREVAST" that
// shows the screen's logical 900 x 600 image letterboxed at any size (drawn at the
// window's own pixel size, so it stays sharp), feeds the screen a snapshot of
// input 60 times a second and paints once per frame while the player can see it.
// While nobody can (minimised, unmapped, covered whole, the screen blanked) it
// paints nothing and wakes a few times a second; the screen's tick count keeps
// pace with the clock all the same.

#include "launcher/backend/window.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <tuple>
#include <vector>

#include "launcher/backend/a11y.h"
#include "launcher/backend/gamepad.h"
#include "launcher/canvas/canvas.h"
#include "launcher/ui/ui.h"

// Last: on X11 this brings in Xlib, whose macros (Status, None, Bool) would clash
// with the names above.
#include <SDL2/SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/extensions/scrnsaver.h>
#undef Status
#endif

namespace launcher {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::nanoseconds(1'000'000'000 / 60);
// After a stall (a dragged window, a suspended machine) the loop catches up by at
// most this many ticks instead of replaying the whole gap.
constexpr int kMaxCatchUp = 8;
// While the window cannot be seen the loop wakes this often (4 times a second) to
// let the screen notice finished work; events and requests from the
// accessibility bus wake it at once.
constexpr int kHiddenWakeMs = 250;

base::Error sdlError(const char* what) {
  return base::Error(std::string(what) + ": " + SDL_GetError());
}

// Shows the canvas in the window pixel for pixel: the canvas is drawn at the
// window's own pixel size (the screen letterboxed and scaled inside it), and only
// the rows that changed since the last frame are sent to the desktop, so an idle
// screen costs next to nothing.
class Presenter {
 public:
  explicit Presenter(SDL_Window* win) : win_(win) {}

  // The next present repaints everything (an exposed window).
  void invalidate() { stale_ = true; }
  bool stale() const { return stale_; }

  // Sizes `canvas` to the window's framebuffer before a frame is drawn into it.
  base::Status prepare(Canvas& canvas) {
    SDL_Surface* dst = SDL_GetWindowSurface(win_);
    if (!dst) return std::unexpected(sdlError("could not draw into the window"));
    const size_t bytes = static_cast<size_t>(dst->w) * dst->h * 4;
    if (dst->w != canvas.width() || dst->h != canvas.height() || shown_.size() != bytes) {
      canvas.resize(dst->w, dst->h);
      shown_.assign(bytes, 0);
      stale_ = true;
    }
    return {};
  }

  // Shows the canvas unless the window already shows exactly it. Only the runs
  // of rows that changed are copied and sent; only the boxes the canvas painted
  // again are compared.
  base::Status present(Canvas& canvas) {
    const std::vector<PixelBox> changed = canvas.takeChanged();
    const uint8_t* px = canvas.pixels();
    const int stride = canvas.stride(), w = canvas.width(), h = canvas.height();
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    // A row changed where a painted box differs from what the window shows.
    touched_.assign(static_cast<size_t>(h), stale_);
    for (const PixelBox& b : changed) {
      const int x0 = std::clamp(b.x0, 0, w), x1 = std::clamp(b.x1, x0, w);
      const size_t from = static_cast<size_t>(x0) * 4, bytes = static_cast<size_t>(x1 - x0) * 4;
      for (int y = std::clamp(b.y0, 0, h); y < std::clamp(b.y1, 0, h); ++y) {
        if (touched_[static_cast<size_t>(y)]) continue;
        touched_[static_cast<size_t>(y)] = std::memcmp(px + static_cast<size_t>(y) * stride + from,
                                                       &shown_[y * rowBytes + from], bytes) != 0;
      }
    }
    std::vector<SDL_Rect> runs;
    for (int y = 0; y < h; ++y) {
      if (!touched_[static_cast<size_t>(y)]) continue;
      const uint8_t* row = px + static_cast<size_t>(y) * stride;
      std::memcpy(&shown_[y * rowBytes], row, rowBytes);
      if (!runs.empty() && runs.back().y + runs.back().h == y) {
        runs.back().h++;
      } else {
        runs.push_back(SDL_Rect{0, y, w, 1});
      }
    }
    if (runs.empty()) return {};

    SDL_Surface* dst = SDL_GetWindowSurface(win_);
    if (!dst || dst->w != w || dst->h != h) return {};  // resized meanwhile: the next frame fits
    // Every pixel is opaque, so the window's own 32-bit xRGB layout holds the same
    // bytes: described that way, the blit is a plain copy, not a conversion.
    const Uint32 format = dst->format->format == SDL_PIXELFORMAT_RGB888 ? SDL_PIXELFORMAT_RGB888
                                                                        : SDL_PIXELFORMAT_ARGB8888;
    SDL_Surface* src =
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(px), w, h, 32, stride, format);
    if (!src) return std::unexpected(sdlError("could not draw into the window"));
    SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
    int rc = 0;
    for (SDL_Rect r : runs) {
      SDL_Rect to = r;
      if (rc == 0) rc = SDL_BlitSurface(src, &r, dst, &to);
    }
    SDL_FreeSurface(src);
    if (rc != 0) return std::unexpected(sdlError("could not draw into the window"));
    rc = stale_ ? SDL_UpdateWindowSurface(win_)
                : SDL_UpdateWindowSurfaceRects(win_, runs.data(), static_cast<int>(runs.size()));
    if (rc != 0) return std::unexpected(sdlError("could not show the frame"));
    stale_ = false;
    return {};
  }

  // The logical pixel under the window point (x, y), in whole pixels. Window
  // points and framebuffer pixels differ on a high-density output.
  std::pair<int64_t, int64_t> toLogical(int x, int y) const {
    int ww = 0, wh = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(win_, &ww, &wh);
    SDL_GetWindowSizeInPixels(win_, &pw, &ph);
    const double sx = ww > 0 ? static_cast<double>(pw) / ww : 1,
                 sy = wh > 0 ? static_cast<double>(ph) / wh : 1;
    const Letterbox b = letterbox(pw, ph);
    return {static_cast<int64_t>(std::floor((x * sx - b.x) / b.scale)),
            static_cast<int64_t>(std::floor((y * sy - b.y) / b.scale))};
  }

 private:
  SDL_Window* win_;
  std::vector<uint8_t> shown_;
  std::vector<bool> touched_;  // rows that differ from what the window shows
  bool stale_ = true;
};

// Input gathered from events until the next tick takes it.
struct PendingInput {
  Input in;
  Gamepad pad;
  void takeEvent(const SDL_Event& e, const Presenter& p) {
    if (pad.take(e, in)) return;
    switch (e.type) {
      case SDL_CONTROLLERDEVICEADDED:
        // Plugged in (or present at start): opened for as long as it stays.
        SDL_GameControllerOpen(e.cdevice.which);
        break;
      case SDL_CONTROLLERDEVICEREMOVED:
        if (SDL_GameController* c = SDL_GameControllerFromInstanceID(e.cdevice.which))
          SDL_GameControllerClose(c);
        break;
      case SDL_MOUSEMOTION: std::tie(in.mx, in.my) = p.toLogical(e.motion.x, e.motion.y); break;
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
          case SDLK_RETURN:
          case SDLK_KP_ENTER: in.enter = true; break;
          case SDLK_DELETE: in.del = true; break;
          case SDLK_F5: in.f5 = true; break;
          case SDLK_ESCAPE: in.escape = true; break;
          case SDLK_TAB: (e.key.keysym.mod & KMOD_SHIFT ? in.backTab : in.tab) = true; break;
          case SDLK_SPACE: in.space = true; break;
          case SDLK_q:
            if (e.key.keysym.mod & KMOD_CTRL) in.quit = true;
            break;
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
    in.enter = in.del = in.f5 = in.quit = in.escape = false;
    in.tab = in.backTab = in.space = false;
    return t;
  }
  // Reads the pointer afresh: after a resize the same point lies over another
  // logical pixel, and hover must match what a click would hit.
  void repoint(const Presenter& p) {
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    std::tie(in.mx, in.my) = p.toLogical(x, y);
  }
};

// What the X display says about the window and SDL does not: whether other
// windows cover it whole (VisibilityNotify, which a compositing desktop never
// reports), and whether the screen saver has blanked the screen (the screen
// saver extension's notifications). Both arrive as raw X events, so costing
// nothing while nothing changes; elsewhere (Wayland) neither is ever true.
class DesktopWatch {
 public:
  // Starts listening to the X window behind `win`, again whenever SDL has put
  // another X window behind it (a renderer may); does nothing elsewhere.
  void follow(SDL_Window* win) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11) return;
    if (info.info.x11.window == xwin_) return;
    const bool first = dpy_ == nullptr;
    dpy_ = info.info.x11.display;
    xwin_ = info.info.x11.window;
    covered_ = false;
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    // SDL chose the window's events; visibility changes are added to them.
    XWindowAttributes a;
    if (XGetWindowAttributes(dpy_, xwin_, &a))
      XSelectInput(dpy_, xwin_, a.your_event_mask | VisibilityChangeMask);
    int error = 0;
    if (first && XScreenSaverQueryExtension(dpy_, &saverEvents_, &error)) {
      const ::Window root = DefaultRootWindow(dpy_);
      XScreenSaverSelectInput(dpy_, root, ScreenSaverNotifyMask);
      if (XScreenSaverInfo* now = XScreenSaverAllocInfo()) {
        if (XScreenSaverQueryInfo(dpy_, root, now)) blanked_ = now->state == ScreenSaverOn;
        XFree(now);
      }
    }
    XFlush(dpy_);
#else
    (void)win;
#endif
  }

  // Takes one raw event of the window system.
  void take(const SDL_SysWMmsg& m) {
#if defined(SDL_VIDEO_DRIVER_X11)
    if (m.subsystem != SDL_SYSWM_X11) return;
    const XEvent& e = m.msg.x11.event;
    if (e.type == VisibilityNotify && e.xvisibility.window == xwin_) {
      covered_ = e.xvisibility.state == VisibilityFullyObscured;
    } else if (saverEvents_ >= 0 && e.type == saverEvents_ + ScreenSaverNotify) {
      blanked_ = reinterpret_cast<const XScreenSaverNotifyEvent&>(e).state != ScreenSaverOff;
    }
#else
    (void)m;
#endif
  }

  // Part of the window is to be drawn again, so part of it can be seen: the X
  // server says so after the visibility change that uncovered it, and an expose
  // also mends a visibility change that never came.
  void exposed() { covered_ = false; }
  // The window is covered whole by others.
  bool covered() const { return covered_; }
  // The screen saver runs: the screen is blanked or shows the saver.
  bool blanked() const { return blanked_; }

 private:
#if defined(SDL_VIDEO_DRIVER_X11)
  Display* dpy_ = nullptr;
  ::Window xwin_ = 0;
  int saverEvents_ = -1;
#endif
  bool covered_ = false, blanked_ = false;
};

// Returns true iff the player can see some of the window.
bool seen(SDL_Window* win, const DesktopWatch& desktop) {
  const Uint32 flags = SDL_GetWindowFlags(win);
  return !(flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) && !desktop.covered() &&
         !desktop.blanked();
}

}  // namespace

base::Status runWindow(const std::string& url, bool wantUpd, const Settings& settings) {
  UiOptions opts;
  opts.settings = settings;
  std::shared_ptr<ui> screen = newUI(url, wantUpd, std::move(opts));
  // The process ends as soon as this returns: the screen's tasks are neither
  // waited for nor told (a download simply stops), so the screen is kept, never
  // destroyed, which would wait for them.
  static std::shared_ptr<ui> kept;
  kept = screen;

  // Only a real desktop will do: without one, SDL would fall back to drawing
  // off-screen and the player would see nothing. A driver the player chose wins.
  if (!SDL_getenv("SDL_VIDEODRIVER")) {
    std::string drivers;
    if (const char* d = SDL_getenv("DISPLAY"); d && *d) drivers = "x11";
    if (const char* w = SDL_getenv("WAYLAND_DISPLAY"); w && *w)
      drivers += drivers.empty() ? "wayland" : ",wayland";
    if (drivers.empty())
      return base::Fail("no display: neither DISPLAY nor WAYLAND_DISPLAY is set");
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  }
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // A launcher left open must not keep the screen on or the screen lock away.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return std::unexpected(sdlError("could not open the window"));
  // Game controllers are welcome but not needed: without them, mouse and keys.
  (void)SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
  // How frames reach the desktop, decided before the first frame since SDL reads
  // this once: on X11 the window's own framebuffer (shared memory with the
  // server; a 2D image needs nothing more, and software 3D is costly); a driver
  // without one (Wayland) gets a framebuffer behind an SDL renderer. The
  // SDL_FRAMEBUFFER_ACCELERATION environment variable overrides either way.
  const char* driver = SDL_GetCurrentVideoDriver();
  const bool ownFramebuffer = driver && std::strcmp(driver, "x11") == 0;
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, ownFramebuffer ? "0" : "1");
  SDL_Window* win = SDL_CreateWindow("AMBREVAST", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                     static_cast<int>(winW), static_cast<int>(winH),
                                     SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!win) return std::unexpected(sdlError("could not open the window"));

  Canvas canvas;
  Presenter presenter(win);
  DesktopWatch desktop;
  desktop.follow(win);
  // A request from the accessibility bus wakes the loop at once, also while it
  // sleeps between the rare ticks of a window nobody can see.
  const Uint32 wakeEvent = SDL_RegisterEvents(1);
  // A screen reader's view of the screen, when the desktop has one.
  Accessibility a11y;
  if (wakeEvent != static_cast<Uint32>(-1)) {
    a11y.wakeWith([wakeEvent] {
      SDL_Event e{};
      e.type = wakeEvent;
      SDL_PushEvent(&e);
    });
  }
  a11y.start(*screen);

  PendingInput input;
  // An event came that no Update has seen yet (input, a request from the bus).
  bool owed = false;
  // One tick of the screen: this tick's input and what the bus asked, then
  // Update.
  auto tick = [&] {
    owed = false;
    Input in = input.take();
    a11y.beforeUpdate(in);
    return screen->Update(in);
  };
  auto next = Clock::now();
  bool wasSeen = false;
  bool followControllers = true;
  // Whether events may wait: each look costs a round of SDL's event sources
  // (the X connection, game controllers), and a sleep that ended without an
  // event leaves none to look for.
  bool look = true;
  while (true) {
    SDL_Event e;
    while (look && SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT) return {};
      if (e.type == SDL_SYSWMEVENT) {
        desktop.take(*e.syswm.msg);
        continue;
      }
      owed = true;
      if (e.type == SDL_WINDOWEVENT) {
        switch (e.window.event) {
          case SDL_WINDOWEVENT_EXPOSED:
            presenter.invalidate();
            desktop.follow(win);
            desktop.exposed();
            break;
          case SDL_WINDOWEVENT_SHOWN: desktop.follow(win); break;
          case SDL_WINDOWEVENT_FOCUS_GAINED: a11y.active(true); break;
          case SDL_WINDOWEVENT_FOCUS_LOST: a11y.active(false); break;
          default: break;
        }
      }
      input.takeEvent(e, presenter);
      if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        input.repoint(presenter);
    }

    const bool isSeen = seen(win, desktop);
    const auto now = Clock::now();
    int ticks = 0;
    if (!isSeen || !wasSeen) {
      // Not on show, or just back: the tick count jumps to where the clock
      // says, so the star field stands where it would had the window been
      // seen all along, and one Update sees input, requests and finished work.
      if (next <= now) {
        const int64_t due = 1 + (now - next) / kTick;
        screen->tick += due - 1;
        if (tick() == UpdateResult::terminate) return {};
        next += due * kTick;
        ticks = 1;
      }
      if (isSeen) presenter.invalidate();  // what the desktop shows of it is stale
    } else {
      while (next <= now && ticks < kMaxCatchUp) {
        if (tick() == UpdateResult::terminate) return {};
        next += kTick;
        ++ticks;
      }
      if (next <= now) next = now + kTick;  // dropped the rest of a long stall
    }
    if (ticks > 0) a11y.afterUpdate(*screen);
    wasSeen = isSeen;
    // While a game controller is open, SDL looks at it every millisecond of a wait
    // for events, which would undo the unseen window's sleep; nobody steers a
    // screen they cannot see, so controllers are looked at again once it shows.
    if (isSeen != followControllers) {
      followControllers = isSeen;
      SDL_SetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS, isSeen ? "1" : "0");
    }

    if (ticks > 0 && isSeen) {
      if (auto st = presenter.prepare(canvas); !st) return st;
      const uint64_t before = canvas.paints();
      screen->Draw(canvas);
      // A frame the screen did not paint again is already on show.
      if (canvas.paints() != before || presenter.stale()) {
        if (auto st = presenter.present(canvas); !st) return st;
      }
    }
    // Seen, sleep until the next tick, rounded up to whole milliseconds (rounding
    // down would wake a little early and spin through the rest of every tick):
    // events that come meanwhile wait for that tick, which is the first to take
    // them anyway, so the sleep need not watch for them. Unseen, sleep until an
    // event comes or it is time to look at the screen's work, unless an event
    // waits for the next tick.
    if (isSeen) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
      if (wait.count() > 0) SDL_Delay(static_cast<Uint32>(wait.count()));
      look = true;
    } else {
      const auto wait = owed ? std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now())
                             : std::chrono::milliseconds(kHiddenWakeMs);
      look =
          wait.count() <= 0 || SDL_WaitEventTimeout(nullptr, static_cast<int>(wait.count())) != 0;
    }
  }
}

}  // namespace launcher
