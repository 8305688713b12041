#pragma once
// The launcher screen's whole state and the object the window loop drives:
// Update 60 times a second, Draw once per displayed frame, Layout for the logical
// size. Its session runs the background work (manifest check, install,
// self-update), which shares the fields guarded by `mu`; the others belong to
// the window loop alone.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.h"
#include "launcher/a11y/model.h"
#include "launcher/session/session.h"
#include "launcher/ui/geometry.h"
#include "netwire/update/manifest.h"
#include "platform/mutex.h"

namespace launcher {

class Canvas;

// One line of the version list.
struct row {
  netwire::Build b;        // for an orphan, only Version and Short are set
  bool installed = false;  // the version's executable is on disk
  bool latest = false;     // b.Version is the manifest's Latest
  bool orphan = false;     // installed, but not offered by the current manifest
  // Bytes INSTALL would download (a patch, the rest of a kept part, the damaged
  // blocks); -1: the build's size.
  int64_t fetch = -1;
  // Installed, but its last check found it damaged: INSTALL repairs it.
  bool damaged = false;
};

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

// Everything one frame shows, gathered before painting. A frame equal to the one
// last painted into the same canvas is not painted again: the canvas shows it.
struct Frame {
  uint64_t canvas = 0;  // Canvas::serial() of the canvas painted
  int64_t mx = 0, my = 0, sel = 0, scrollY = 0, noteY = 0;
  int64_t dots = -1;          // the status line's dots while a check runs
  std::vector<int32_t> stars;  // each star's whole-pixel x
  std::string loadErr, busyVer, notice;
  std::string expired;  // the shown list's `expires` once the clock is past it
  std::string fullText;
  a11y::Control focus = a11y::Control::none;
  bool loading = false;
  std::shared_ptr<const netwire::Manifest> man;
  std::vector<std::string> installedNow;
  std::vector<bool> installed;  // each row's installed flag
  std::vector<int64_t> fetch;   // each row's download size
  std::vector<bool> damaged;    // each row's damaged flag
  std::shared_ptr<progress> prog;
  int64_t done = 0, total = 0;
  std::string_view stage;
  bool paused = false;
  int64_t retryIn = 0;  // whole seconds until the download tries again; 0: not waiting
  bool selfHas = false, selfBusy = false;
  int64_t selfSize = 0;
  bool operator==(const Frame&) const = default;
};

// What the screen's session calls out to (the name the screen has always used).
using UiOptions = SessionOptions;

// The screen record: the shared state it shows (guarded by `mu`, written by the
// session's tasks) and the fields of pointer, selection and scrolling that
// belong to the window loop alone. It starts no thread and touches no disk: it
// asks its session.
class ui : public SharedState {
 public:
  ui(std::string url, UiOptions opts) : url(std::move(url)), session_(*this, this->url, std::move(opts)) {}

  // Window-loop fields (no lock).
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
  // The data folder was refused (another user's, or writable by others): the
  // notice says why, and the screen reads, writes and starts nothing.
  bool dataRefused = false;
  // The control with the focus ring; none until the player presses Tab.
  a11y::Control focus = a11y::Control::none;
  // A refusal of a control pressed through the bus or with Space, for a screen
  // reader to speak (sayCount grows with each, so a repeat is said again).
  std::string say;
  uint64_t sayCount = 0;

  // Starts a manifest check unless one is running.
  void refresh() { session_.refresh(); }
  // The version list: the manifest's builds for this system in order, then
  // installed versions it does not offer, as the disk was last read. Takes mu
  // once; reads no disk.
  std::vector<row> rows();
  // Selects row i of n (clamped), resets the notes' scroll, keeps the row visible.
  void selectRow(int64_t i, int64_t n);
  // Returns the text on the progress bar, "" when it shows none.
  std::string progressText();
  // Returns the `expires` of `m` when the clock is past it, "" otherwise (and for
  // no manifest): nothing is installed from such a list.
  std::string expiredOn(const netwire::Manifest* m) const { return session_.expiredOn(m); }
  // Returns what an accessibility bridge shows of the screen now.
  a11y::Model accessibleModel();
  // Returns what the notes panel shows for the rows `rs`: the whole text of a
  // clicked failure, else the selected row's notes; nullopt for nothing.
  std::optional<row> notesShown(const std::vector<row>& rs) const;

  // The logical screen size, whatever the window's.
  std::pair<int64_t, int64_t> Layout(int64_t, int64_t) const { return {winW, winH}; }
  // One tick of input and actions.
  UpdateResult Update(const Input& in);
  // Paints one frame.
  void Draw(Canvas& screen);

 private:
  friend std::shared_ptr<ui> newUI(const std::string& url, bool wantUpdate, UiOptions opts);
  // Gathers what the next frame in the canvas numbered `canvas` shows, with the
  // rows it lists.
  Frame frameNow(uint64_t canvas, const std::vector<row>& rs);
  // Says why the control a player pressed through the bus or with Space cannot
  // act now (`say`), for a screen reader to speak.
  void refuse(const std::string& why);
  void drawStars(Canvas& screen, const Frame& f) const;
  void drawSelfUpdate(Canvas& screen, const Frame& f) const;
  void drawNotes(Canvas& screen, const row& r);

  Frame painted_;  // the frame the canvas shows (window loop only)
  // Last: its tasks are stopped and joined before anything above is destroyed.
  Session session_;
};

// Returns the progress bar's text: the stage, the version and the share done, or
// the countdown to the next attempt while the download waits (`retryIn` s).
std::string barText(std::string_view stage, const std::string& version, double part, int64_t retryIn);

// The status line of a frame, without the dots that move while a check runs.
struct StatusLine {
  enum class Tone { plain, checking, failure } tone = Tone::plain;
  std::string text;
};
StatusLine statusLine(const Frame& f);

// The labels of REFRESH, REMOVE and the big button, and whether each can act, for
// the rows `rs` with row `sel` selected.
struct Buttons {
  a11y::Button refresh, remove, play;
};
Buttons buttonsOf(const Frame& f, const std::vector<row>& rs, int64_t sel, bool dataRefused);

// The launcher-update banner's text.
std::string bannerText(const Frame& f);

// Makes every text of `m` valid UTF-8, as painting does (U+FFFD for each byte
// that is not). A server's words (a status line, an error) may be any bytes; the
// accessibility bus takes only UTF-8, and its client library ends the process on
// anything else. accessibleModel() gives only models made so.
void validText(a11y::Model& m);

// The rectangle of a control, where its focus ring goes.
rect controlRect(a11y::Control c);

// Makes the screen state: reads the installed versions and the kept copy of the
// last accepted manifest (shown at once, while the check runs and if it fails),
// and starts the first manifest check at once. With `wantUpdate` the notice reads
// "a newer version is available".
std::shared_ptr<ui> newUI(const std::string& url, bool wantUpdate, UiOptions opts = {});

}  // namespace launcher
