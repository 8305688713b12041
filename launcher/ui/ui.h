#pragma once
// The launcher screen: the object the window loop drives, Update 60 times a
// second, Draw once per displayed frame, Layout for the logical size. It keeps
// only what belongs to the window loop (pointer, selection, scrolling, focus);
// what it shows of the work comes from its session's snapshot, read once per
// tick and frame without a lock, and every action is asked of the session.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/a11y/model.h"
#include "launcher/session/session.h"
#include "launcher/ui/geometry.h"
#include "launcher/ui/notes.h"
#include "launcher/ui/view.h"

namespace launcher {

class Canvas;

// What the window layer saw during one tick.
struct Input {
  int64_t mx = 0, my = 0;  // cursor in whole logical pixels
  bool click = false;      // the left button went down in this tick
  double wheelDy = 0;      // vertical wheel movement; positive scrolls up
  bool pageDown = false, pageUp = false, arrowDown = false, arrowUp = false;  // went down
  // Keys that stand for buttons, each under the button's own conditions: Enter for
  // PLAY or INSTALL (unless the focus ring is on a button), Delete for REMOVE, F5
  // for REFRESH, Ctrl+Q for close, Escape for a pause of the running install (as a
  // click on its bar).
  bool enter = false, del = false, f5 = false, quit = false, escape = false;
  // Tab and Shift+Tab move the focus ring over the controls that can act now;
  // Space, and Enter with the ring on a button, press the control it is on.
  bool tab = false, backTab = false, space = false;
  // Asked through the accessibility bus, as a click would: select a row, press a
  // control, move the focus.
  int64_t selectRow = -1;
  a11y::Control press = a11y::Control::none, focusOn = a11y::Control::none;
};

enum class UpdateResult { goOn, terminate };

// What the screen's session calls out to (the name the screen has always used).
using UiOptions = SessionOptions;

class ui {
 public:
  ui(std::string url, UiOptions opts) : url(std::move(url)), session_(this->url, std::move(opts)) {}

  // The window loop's own state.
  const std::string url;
  int64_t tick = 0;
  int64_t mx = 0, my = 0;
  bool click = false;
  int64_t scrollY = 0;
  int64_t noteY = 0;
  int64_t noteMax = 0;
  int64_t sel = 0;
  // The whole text of the failure on the status line, shown in the notes panel
  // after a click on it until the next selection; empty otherwise.
  std::string fullText;
  // The control with the focus ring; none until the player presses Tab.
  a11y::Control focus = a11y::Control::none;
  // A refusal of a control pressed through the bus or with Space, for a screen
  // reader to speak (sayCount grows with each, so a repeat is said again).
  std::string say;
  uint64_t sayCount = 0;

  // What the session shows now.
  std::shared_ptr<const Snapshot> snapshot() const { return session_.snapshot(); }
  // The version list of the snapshot.
  std::vector<row> rows() const { return snapshot()->rows; }
  // Starts a manifest check unless one is running.
  void refresh() { session_.refresh(); }
  // The text COPY LOG asked for the desktop's clipboard since the last call (the
  // window layer puts it there), once; nullopt when none.
  std::optional<std::string> takeClipboard() { return std::exchange(clipboard_, std::nullopt); }
  // Selects row i of n (clamped), resets the notes' scroll, keeps the row visible.
  void selectRow(int64_t i, int64_t n);
  // Returns what an accessibility bridge shows of the screen now.
  a11y::Model accessibleModel();

  // The logical screen size, whatever the window's.
  std::pair<int64_t, int64_t> Layout(int64_t, int64_t) const { return {winW, winH}; }
  // One tick of input and actions.
  UpdateResult Update(const Input& in);
  // Paints one frame.
  void Draw(Canvas& screen);

 private:
  friend std::shared_ptr<ui> newUI(const std::string& url, bool wantUpdate, UiOptions opts);
  // What the next frame in the canvas numbered `canvas` shows, of `snap`.
  Frame frameNow(uint64_t canvas, std::shared_ptr<const Snapshot> snap) const;
  // Steps of Update.
  void scroll(const Input& in, int64_t n);
  void moveFocus(const Input& in, const Snapshot& s);
  UpdateResult act(const Input& in, const Snapshot& s);
  // What the notice of a failed run and its buttons ask for: dismissal, COPY
  // LOG, PLAY with another version; `activated` is the control pressed by key
  // or through the bus.
  void actOnFailure(const Input& in, const Snapshot& s, a11y::Control activated);
  // Says why the control a player pressed through the bus or with Space cannot
  // act now (`say`), for a screen reader to speak.
  void refuse(const std::string& why);
  void drawNotes(Canvas& screen, const Frame& f);

  Frame painted_;                         // the frame the canvas shows (window loop only)
  std::optional<std::string> clipboard_;  // COPY LOG's text, until the window layer takes it
  NotesLayout notes_;  // the notes panel, laid out once per row, width and scroll range
  // Last: its tasks are stopped and joined before anything above is destroyed.
  Session session_;
};

// Makes every text of `m` valid UTF-8, as painting does (U+FFFD for each byte
// that is not). A server's words (a status line, an error) may be any bytes; the
// accessibility bus takes only UTF-8, and its client library ends the process on
// anything else. accessibleModel() gives only models made so.
void validText(a11y::Model& m);

// Makes the screen: reads the installed versions and the kept copy of the last
// accepted manifest (shown at once, while the check runs and if it fails), and
// starts the first manifest check at once. With `wantUpdate` the notice reads "a
// newer version is available".
std::shared_ptr<ui> newUI(const std::string& url, bool wantUpdate, UiOptions opts = {});

}  // namespace launcher
