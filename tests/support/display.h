#pragma once
// A virtual X display (Xvfb) for tests of the real window, with helpers to find,
// click, resize and close the launcher's window from outside.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/support.h"

struct _XDisplay;

namespace testing_support {

// An X window id (kept free of the X headers, whose macros clash with others).
using Window = unsigned long;

class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  // ":N", for DISPLAY.
  const std::string& name() const { return name_; }
  // Waits for a top-level window titled `title`; 0 when none appears in time.
  Window findWindow(const std::string& title,
                    std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Asks the window to close, as a desktop's close button does.
  void close(Window w);
  void resize(Window w, int width, int height);
  // Moves the pointer to (x, y) in the window and clicks the left button.
  void click(Window w, int x, int y);
  struct RGB {
    int r, g, b;
  };
  // The colour of the pixel (x, y) of the window.
  RGB pixel(Window w, int x, int y);
  // Counts the pixels of the rectangle (x, y, width, height) of the window that
  // satisfy `pred`.
  int count(Window w, int x, int y, int width, int height, const std::function<bool(RGB)>& pred);
  // Writes the window as a PNG file (through ImageMagick's import).
  void screenshot(Window w, const std::string& path);
  // Writes NAME.png into the directory $AMBREVAST_SCREENSHOTS, when it is set.
  void screenshotIfAsked(Window w, const std::string& name);
  // Moves the pointer to (x, y) in the window and turns the wheel `steps` notches
  // (positive: down, towards the end of the list).
  void wheel(Window w, int x, int y, int steps);
  // Presses and releases the key named by an X keysym name ("Down", "Next"), with
  // the modifier key `held` (for example "Control_L") held down when not empty.
  void key(const std::string& keysym, const std::string& held = "");
  // Sets the display's screen saver to start after `seconds` without input.
  void screenSaverAfter(int seconds);
  // True iff the display's screen saver is on now.
  bool screenSaverOn();
  // Ends the screen saver, as input does.
  void resetScreenSaver();
  // The window's size.
  std::pair<int, int> size(Window w);
  // Sets the display's X resources (the text xrdb would load, "Xft.dpi: 192\n"),
  // read by programs that connect afterwards; empty: none.
  void setResources(const std::string& text);
  // The pixels of the rectangle (x, y, width, height) of the window, row by row.
  std::vector<RGB> grab(Window w, int x, int y, int width, int height);

  // Starts a window manager (openbox) and waits until it manages windows; false
  // when none came. Windows opened before it may stay unmanaged.
  bool startWindowManager();
  // Asks the window manager to minimise the window, or to show it again.
  void minimise(Window w);
  void restore(Window w);
  // True iff the window is mapped and all its ancestors are.
  bool viewable(Window w);
  // Puts a window above every other that covers the whole display (no window
  // manager moves it), or takes it away.
  void cover();
  void uncover();

 private:
  std::unique_ptr<Child> xvfb_;
  std::unique_ptr<Child> wm_;
  std::string name_;
  _XDisplay* dpy_ = nullptr;
  Window cover_ = 0;
};

}  // namespace testing_support
