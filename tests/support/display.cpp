/*
 * Runs an Xvfb server as a child process and acts on it as an outside client over one Xlib
 * connection. The constructor has to learn the display number before it can connect, and the other
 * methods work through that connection or pass the display's name to a program they start. Input
 * is faked through XTest, and results are read back as window attributes, properties and pixels.
 * Xlib queues requests, so the methods that change something end with a flush, or with a sync
 * where the server must have handled the request before the test goes on.
 */
#include "tests/support/display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/scrnsaver.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace testing_support {

namespace {

// Ignores errors about windows that vanish while they are looked at.
int ignoreErrors(::Display*, XErrorEvent*) { return 0; }

// Searches depth first from `w` and returns the first shown window with exactly this title, or 0.
// A window whose title matches but which is not shown does not end the search: its children and
// siblings are still tried.
testing_support::Window findIn(::Display* dpy, ::Window w, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(dpy, w, &name) && name) {
    const bool match = title == name;
    XFree(name);
    XWindowAttributes a;
    // Only a shown window counts: the toolkit may replace a fresh one.
    if (match && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable) return w;
  }
  ::Window root, parent, *kids = nullptr;
  unsigned n = 0;
  // A window that vanished since its parent was listed fails here; it counts as "not found" and
  // the caller goes on with the next sibling.
  if (!XQueryTree(dpy, w, &root, &parent, &kids, &n)) return 0;
  ::Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = findIn(dpy, kids[i], title);
  if (kids) XFree(kids);
  return found;
}

}  // namespace

VirtualDisplay::VirtualDisplay() {
  // Xvfb picks a free display number and writes it to the descriptor we give it.
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  xvfb_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd",
                                                           std::to_string(fds[1]), "-screen", "0",
                                                           "1920x1200x24", "-nolisten", "tcp"});
  ::close(fds[1]);
  // Our copy of the write end is closed before reading, so if Xvfb exits without writing a number,
  // read() meets the end of the pipe instead of blocking, and `num` stays empty.
  std::string num;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') num += c;
  ::close(fds[0]);
  if (num.empty()) throw std::runtime_error("Xvfb did not start: " + xvfb_->err());
  name_ = ":" + num;
  dpy_ = XOpenDisplay(name_.c_str());
  if (!dpy_) throw std::runtime_error("cannot open display " + name_);
  // Xlib's default handler ends the process on a protocol error. This one is set for the whole
  // process, not just for this connection.
  XSetErrorHandler(ignoreErrors);
}

VirtualDisplay::~VirtualDisplay() {
  // The connection closes while the server still exists: members are destroyed after this body, in
  // reverse order, wm_ before xvfb_.
  if (dpy_) XCloseDisplay(dpy_);
}

Window VirtualDisplay::findWindow(const std::string& title, std::chrono::milliseconds limit) {
  Window found = 0;
  // The predicate leaves its last result in `found`, which is still 0 when the time runs out
  // without a match.
  waitFor([&] { return (found = findIn(dpy_, DefaultRootWindow(dpy_), title)) != 0; }, limit);
  return found;
}

namespace {

// Sends the client message `type` about window `w` with the value `value` to
// window `to`, as the desktop's own programs send them.
void tell(::Display* dpy, ::Window to, long mask, ::Window w, const char* type, long value) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy, type, False);
  // Format 32 makes Xlib read the data as longs, which is why the values go into `data.l`.
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = value;
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty mask the event goes to the client that created `to`; with the substructure masks
  // it goes to whoever selected those events on the root window, which is the window manager.
  XSendEvent(dpy, to, False, mask, &ev);
  XFlush(dpy);
}

}  // namespace

void VirtualDisplay::close(Window w) {
  // This is a request, not a kill: the window stays until its program acts on the message.
  tell(dpy_, w, NoEventMask, w, "WM_PROTOCOLS",
       static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False)));
}

void VirtualDisplay::resize(Window w, int width, int height) {
  XResizeWindow(dpy_, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
  // The sync covers the server's handling of the request; the program may still have to redraw at
  // its new size.
  XSync(dpy_, False);
}

VirtualDisplay::RGB VirtualDisplay::pixel(Window w, int x, int y) {
  // The value stays at -1 when the image cannot be read, so a failed read differs from black.
  RGB c{-1, -1, -1};
  count(w, x, y, 1, 1, [&](RGB p) {
    c = p;
    return true;
  });
  return c;
}

int VirtualDisplay::count(Window w, int x, int y, int width, int height,
                          const std::function<bool(RGB)>& pred) {
  // The rectangle must lie within a window that is shown, or the server refuses and there is no
  // image; that counts as 0 matches.
  XImage* img = XGetImage(dpy_, w, x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!img) return 0;
  int n = 0;
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      // The screen is 24 bits deep, with red in the high byte: 0x1E90FF unpacks to 30, 144, 255.
      const unsigned long p = XGetPixel(img, i, j);
      n += pred(RGB{static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                    static_cast<int>(p & 0xFF)});
    }
  }
  XDestroyImage(img);
  return n;
}

void VirtualDisplay::screenshot(Window w, const std::string& path) {
  run({"/usr/bin/import", "-display", name_, "-window", std::to_string(w), path});
}

void VirtualDisplay::screenshotIfAsked(Window w, const std::string& name) {
  // A variable that is set but empty counts as unset.
  if (const char* dir = std::getenv("AMBREVAST_SCREENSHOTS"); dir && *dir) {
    screenshot(w, std::string(dir) + "/" + name + ".png");
  }
}

std::pair<int, int> VirtualDisplay::size(Window w) {
  XWindowAttributes a;
  XGetWindowAttributes(dpy_, w, &a);
  return {a.width, a.height};
}

void VirtualDisplay::setResources(const std::string& text) {
  const Atom resources = XInternAtom(dpy_, "RESOURCE_MANAGER", False);
  // Empty text removes the property altogether rather than leaving an empty one.
  if (text.empty()) {
    XDeleteProperty(dpy_, DefaultRootWindow(dpy_), resources);
  } else {
    XChangeProperty(dpy_, DefaultRootWindow(dpy_), resources, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
  }
  // After the sync, a program started next finds the new resources when it connects.
  XSync(dpy_, False);
}

namespace {

void pointTo(::Display* dpy, testing_support::Window w, int x, int y) {
  ::Window child;
  int rx, ry;
  // XTest moves the pointer in screen coordinates, so the window's position is added first; the -1
  // below means the screen the pointer is already on.
  XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), x, y, &rx, &ry, &child);
  XTestFakeMotionEvent(dpy, -1, rx, ry, CurrentTime);
  XSync(dpy, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let one tick see the cursor there
}

void press(::Display* dpy, unsigned button) {
  XTestFakeButtonEvent(dpy, button, True, CurrentTime);
  XTestFakeButtonEvent(dpy, button, False, CurrentTime);
  XSync(dpy, False);
}

}  // namespace

void VirtualDisplay::click(Window w, int x, int y) {
  pointTo(dpy_, w, x, y);
  press(dpy_, 1);
}

void VirtualDisplay::wheel(Window w, int x, int y, int steps) {
  pointTo(dpy_, w, x, y);
  for (int i = 0; i < std::abs(steps); ++i) {
    // X reports the wheel as buttons, 4 for up and 5 for down: -3 steps press button 4 three
    // times, and 0 steps only move the pointer.
    press(dpy_, steps > 0 ? 5 : 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void VirtualDisplay::key(const std::string& keysym, const std::string& held) {
  const KeyCode code = XKeysymToKeycode(dpy_, XStringToKeysym(keysym.c_str()));
  // No valid keycode is 0, so 0 can stand for "no modifier" in the checks below.
  const KeyCode mod = held.empty() ? 0 : XKeysymToKeycode(dpy_, XStringToKeysym(held.c_str()));
  // The modifier goes down before the key and comes up after it, so that the key events carry it
  // and later keys do not.
  if (mod) XTestFakeKeyEvent(dpy_, mod, True, CurrentTime);
  XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
  XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
  if (mod) XTestFakeKeyEvent(dpy_, mod, False, CurrentTime);
  XSync(dpy_, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void VirtualDisplay::screenSaverAfter(int seconds) {
  // The first number is the idle time, where 0 turns the saver off; the second, 0, turns off its
  // periodic change of pattern.
  XSetScreenSaver(dpy_, seconds, 0, DontPreferBlanking, AllowExposures);
  XFlush(dpy_);
}

void VirtualDisplay::resetScreenSaver() {
  XForceScreenSaver(dpy_, ScreenSaverReset);
  XFlush(dpy_);
}

std::vector<VirtualDisplay::RGB> VirtualDisplay::grab(Window w, int x, int y, int width,
                                                      int height) {
  // Pixel (i, j) of the rectangle ends up at index j * width + i. The result is empty when the
  // image cannot be read, so check its size before indexing.
  std::vector<RGB> out;
  XImage* img = XGetImage(dpy_, w, x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!img) return out;
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      const unsigned long p = XGetPixel(img, i, j);
      out.push_back(RGB{static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                        static_cast<int>(p & 0xFF)});
    }
  }
  XDestroyImage(img);
  return out;
}

bool VirtualDisplay::startWindowManager() {
  wm_ = std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"},
      std::map<std::string, std::string>{{"DISPLAY", name_}, {"HOME", "/nonexistent"}});
  // A window manager that follows the EWMH standard sets this property on the root window. Only
  // its presence matters, so one item is read, and it is freed on each attempt.
  const Atom check = XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", False);
  return waitFor([&] {
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found =
        XGetWindowProperty(dpy_, DefaultRootWindow(dpy_), check, 0, 1, False, AnyPropertyType,
                           &type, &format, &n, &after, &data) == Success &&
        n > 0;
    if (data) XFree(data);
    return found;
  });
}

void VirtualDisplay::minimise(Window w) {
  // This sends a message to the root window, so it has no effect unless a window manager is
  // running.
  XIconifyWindow(dpy_, w, DefaultScreen(dpy_));
  XFlush(dpy_);
}

void VirtualDisplay::restore(Window w) {
  // Asked as a pager or task bar asks (source 2): activating a minimised window
  // shows it.
  tell(dpy_, DefaultRootWindow(dpy_), SubstructureRedirectMask | SubstructureNotifyMask, w,
       "_NET_ACTIVE_WINDOW", 2);
}

bool VirtualDisplay::viewable(Window w) {
  XWindowAttributes a;
  // A window that no longer exists counts as not viewable.
  return XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable;
}

void VirtualDisplay::cover() {
  // One cover at most exists at a time; uncover() sets the id back to 0 so that a new one can be
  // made.
  if (cover_) return;
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = WhitePixel(dpy_, DefaultScreen(dpy_));
  const int s = DefaultScreen(dpy_);
  cover_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0,
                         static_cast<unsigned>(DisplayWidth(dpy_, s)),
                         static_cast<unsigned>(DisplayHeight(dpy_, s)), 0, CopyFromParent,
                         InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(dpy_, cover_);
  XSync(dpy_, False);
}

void VirtualDisplay::uncover() {
  if (!cover_) return;
  XDestroyWindow(dpy_, cover_);
  XSync(dpy_, False);
  cover_ = 0;
}

bool VirtualDisplay::screenSaverOn() {
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  // A failed query reads as "off", and so does a saver that is disabled.
  const bool on = info && XScreenSaverQueryInfo(dpy_, DefaultRootWindow(dpy_), info) &&
                  info->state == ScreenSaverOn;
  XFree(info);
  return on;
}

}  // namespace testing_support
