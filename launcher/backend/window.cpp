// The window layer over SDL2: a resizable window titled "AMBREVAST", 900 x 600 at
// the desktop's scale 1 and larger at larger scales, that shows the screen's
// logical 900 x 600 image letterboxed at any size (drawn at the window's own pixel
// size, so it stays sharp), feeds the screen a snapshot of input 60 times a second
// and paints once per frame while the player can see it. While nobody can
// (minimised, unmapped, covered whole, the screen blanked) it paints nothing and
// wakes a few times a second; the screen's tick count keeps pace with the clock
// all the same. The backend (the window, its events and frames, the desktop's
// signals, the accessibility host) carries out what the loop's policy (`Pace`)
// decides.

#include "launcher/backend/window.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

#include "launcher/backend/a11y.h"
#include "launcher/backend/gamepad.h"
#include "launcher/backend/pace.h"
#include "launcher/backend/scale.h"
#include "launcher/canvas/canvas.h"
#include "launcher/ui/ui.h"

// Last: on X11 this brings in Xlib, whose macros (Status, None, Bool) would clash
// with the names above.
#include <SDL2/SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xresource.h>
#include <X11/extensions/scrnsaver.h>
#undef Status
#endif

namespace launcher {

namespace {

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

// ---- Opening the window

// Starts SDL's video on a real desktop: without one, SDL would fall back to
// drawing off-screen and the player would see nothing. A driver the player
// chose wins.
base::Status startVideo() {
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
  return {};
}

// Returns the X resource Xft.dpi as the X display has it (where the desktop's
// settings daemon, or xrdb, puts its scale for X programs), empty when it has
// none or there is no X display.
std::string xftDpi() {
  std::string dpi;
#if defined(SDL_VIDEO_DRIVER_X11)
  // A short connection of its own, since SDL's is not reachable before a window
  // exists; the resources arrive as it connects. Only the display's own database
  // counts (what xrdb -query shows), not files in the home folder.
  if (Display* dpy = XOpenDisplay(nullptr)) {
    if (const char* text = XResourceManagerString(dpy)) {
      XrmInitialize();
      if (XrmDatabase db = XrmGetStringDatabase(text)) {
        char* type = nullptr;
        XrmValue v{};
        if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &v) && v.addr) dpi = v.addr;
        XrmDestroyDatabase(db);
      }
    }
    XCloseDisplay(dpy);
  }
#endif
  return dpi;
}

// Reads what the desktop says about its scale, for the video driver SDL runs.
ScaleHints desktopHints() {
  ScaleHints h;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && std::strcmp(driver, "wayland") == 0) {
    h.compositorScales = true;
    return h;
  }
  const auto env = [](const char* name) {
    const char* v = SDL_getenv(name);
    return std::string(v ? v : "");
  };
  h.chosen = env(kScaleVariable);
  h.gdkScale = env("GDK_SCALE");
  h.xftDpi = xftDpi();
  float dpi = 0;
  if (SDL_GetDisplayDPI(0, nullptr, &dpi, nullptr) == 0) h.displayDpi = dpi;
  return h;
}

// Opens the window on the desktop, as large as the desktop's scale asks: the
// logical screen times the scale, in the window system's units.
base::Result<SDL_Window*> openWindow() {
  if (auto st = startVideo(); !st) return std::unexpected(st.error());
  const Scale scale = chooseScale(desktopHints());
  SDL_Window* win = SDL_CreateWindow("AMBREVAST", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                     scaledSide(winW, scale), scaledSide(winH, scale),
                                     SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!win) return std::unexpected(sdlError("could not open the window"));
  return win;
}

// ---- The backend

// The open window and all that talks to the desktop through it: its events as
// the screen's input, the frames it shows, what the desktop says of whether it
// can be seen, game controllers and the accessibility host. It carries out what
// the loop decides and decides nothing about time.
class Backend {
 public:
  // Takes over the window `win` for `screen`, and puts the screen on the
  // accessibility bus when the desktop has one.
  Backend(SDL_Window* win, ui& screen);

  // Takes every event that waits; returns false iff the player closed the window.
  bool takeEvents();
  // True iff an event came that no tick has seen yet (input, a request from the
  // bus).
  bool owed() const { return owed_; }
  // True iff the player can see some of the window.
  bool seen() const;
  // One tick of the screen: this tick's input and what the bus asked, then Update.
  UpdateResult tick();
  // After the ticks of a round: the accessibility bus learns what changed.
  void ticked() { a11y_.afterUpdate(screen_); }
  // What the desktop shows of the window is stale: the next frame is sent whole.
  void invalidate() { presenter_.invalidate(); }
  // Follows game controllers or stops: while one is open SDL looks at it every
  // millisecond of a wait for events, which would undo the sleep of a window
  // nobody can see (and nobody steers a screen they cannot see).
  void followControllers(bool yes);
  // Draws a frame of the screen and shows it unless the window already does.
  base::Status paint();
  // Sleeps for `length` (nothing when it is not positive), events or not.
  static void sleep(std::chrono::milliseconds length);
  // Waits until an event comes or `length` passes; returns true iff events may
  // wait (it did not wait, or one came).
  static bool waitForEvent(std::chrono::milliseconds length);

 private:
  void takeWindowEvent(const SDL_WindowEvent& e);

  SDL_Window* win_;
  ui& screen_;
  Canvas canvas_;
  Presenter presenter_;
  DesktopWatch desktop_;
  // A screen reader's view of the screen, when the desktop has one.
  Accessibility a11y_;
  PendingInput input_;
  bool owed_ = false;
  bool followControllers_ = true;
};

Backend::Backend(SDL_Window* win, ui& screen) : win_(win), screen_(screen), presenter_(win) {
  desktop_.follow(win);
  // A request from the accessibility bus wakes the loop at once, also while it
  // sleeps between the rare ticks of a window nobody can see.
  const Uint32 wakeEvent = SDL_RegisterEvents(1);
  if (wakeEvent != static_cast<Uint32>(-1)) {
    a11y_.wakeWith([wakeEvent] {
      SDL_Event e{};
      e.type = wakeEvent;
      SDL_PushEvent(&e);
    });
  }
  a11y_.start(screen);
}

bool Backend::takeEvents() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT) return false;
    if (e.type == SDL_SYSWMEVENT) {
      desktop_.take(*e.syswm.msg);
      continue;
    }
    owed_ = true;
    if (e.type == SDL_WINDOWEVENT) takeWindowEvent(e.window);
    input_.takeEvent(e, presenter_);
  }
  return true;
}

void Backend::takeWindowEvent(const SDL_WindowEvent& e) {
  switch (e.event) {
    case SDL_WINDOWEVENT_EXPOSED:
      presenter_.invalidate();
      desktop_.follow(win_);
      desktop_.exposed();
      break;
    case SDL_WINDOWEVENT_SHOWN: desktop_.follow(win_); break;
    case SDL_WINDOWEVENT_FOCUS_GAINED: a11y_.active(true); break;
    case SDL_WINDOWEVENT_FOCUS_LOST: a11y_.active(false); break;
    case SDL_WINDOWEVENT_SIZE_CHANGED: input_.repoint(presenter_); break;
    default: break;
  }
}

bool Backend::seen() const {
  const Uint32 flags = SDL_GetWindowFlags(win_);
  return !(flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) && !desktop_.covered() &&
         !desktop_.blanked();
}

UpdateResult Backend::tick() {
  owed_ = false;
  Input in = input_.take();
  a11y_.beforeUpdate(in);
  const UpdateResult r = screen_.Update(in);
  // COPY LOG: the desktop's clipboard holds the text from now on (while the
  // launcher runs, unless a clipboard manager keeps it after).
  if (auto text = screen_.takeClipboard()) SDL_SetClipboardText(text->c_str());
  return r;
}

void Backend::followControllers(bool yes) {
  if (yes == followControllers_) return;
  followControllers_ = yes;
  SDL_SetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS, yes ? "1" : "0");
}

base::Status Backend::paint() {
  if (auto st = presenter_.prepare(canvas_); !st) return st;
  const uint64_t before = canvas_.paints();
  screen_.Draw(canvas_);
  // A frame the screen did not paint again is already on show.
  if (canvas_.paints() == before && !presenter_.stale()) return {};
  return presenter_.present(canvas_);
}

void Backend::sleep(std::chrono::milliseconds length) {
  if (length.count() > 0) SDL_Delay(static_cast<Uint32>(length.count()));
}

bool Backend::waitForEvent(std::chrono::milliseconds length) {
  return length.count() <= 0 ||
         SDL_WaitEventTimeout(nullptr, static_cast<int>(length.count())) != 0;
}

// ---- The loop

// Runs the screen in the window by the loop's policy (`Pace`): each round takes
// the events that wait, runs the ticks that are due, paints when the policy
// says and sleeps as it says. Ends with success when the window is closed or the
// screen ends the loop, with the error when a frame cannot be shown.
base::Status runLoop(ui& screen, Backend& window) {
  Pace pace(Pace::Clock::now());
  // Whether events may wait: each look costs a round of SDL's event sources
  // (the X connection, game controllers), and a sleep that ended without an
  // event leaves none to look for.
  bool look = true;
  while (true) {
    if (look && !window.takeEvents()) return {};
    const bool seen = window.seen();
    const Pace::Round r = pace.round(Pace::Clock::now(), seen);
    screen.tick += r.skipped;
    for (int i = 0; i < r.ticks; ++i) {
      if (window.tick() == UpdateResult::terminate) return {};
    }
    if (r.ticks > 0) window.ticked();
    if (r.backInView) window.invalidate();
    window.followControllers(seen);
    if (r.paint) {
      if (auto st = window.paint(); !st) return st;
    }
    const Pace::Sleep s = pace.sleep(Pace::Clock::now(), seen, window.owed());
    if (s.endsOnEvent) {
      look = Backend::waitForEvent(s.length);
    } else {
      Backend::sleep(s.length);
      look = true;
    }
  }
}

// The screen for the window, made from the flags. The process ends as soon as
// the window does: the screen's tasks are neither waited for nor told (a
// download simply stops), so the screen is kept for the process's life, never
// destroyed, which would wait for them.
ui& keptScreen(const std::string& url, bool wantUpd, const Settings& settings,
               const std::string& waiter) {
  UiOptions opts;
  opts.settings = settings;
  opts.waiter = waiter;
  static std::shared_ptr<ui> kept;
  kept = newUI(url, wantUpd, std::move(opts));
  return *kept;
}

}  // namespace

base::Status runWindow(const std::string& url, bool wantUpd, const Settings& settings,
                       const std::string& waiter) {
  // The screen first: it reads the installed versions and starts the first check
  // before the window exists.
  ui& screen = keptScreen(url, wantUpd, settings, waiter);
  auto win = openWindow();
  if (!win) return std::unexpected(win.error());
  Backend backend(*win, screen);
  return runLoop(screen, backend);
}

}  // namespace launcher
