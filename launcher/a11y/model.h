#pragma once
// What the accessibility bridge shows of the screen, and what it may ask of it.
// The window layer builds a Model from the screen each tick the bridge runs and
// hands it over only when it changed; the bridge (a module loaded only when the
// desktop's accessibility bus exists) turns it into an accessible tree on a
// thread of its own, which answers the bus at once, and asks for actions through
// a Host, to be carried out on the window thread as a click would.

#include <cstdint>
#include <string>
#include <vector>

namespace launcher::a11y {

// Changes whenever Model or Host changes shape. The module is embedded in the
// launcher it was built with; the number guards against a mix-up all the same.
inline constexpr int kAbi = 3;

// The controls of the screen that a player can focus and press, in the order
// Tab visits them. COPY LOG and PLAY with another version stand beside a failed
// run's notice, under the list.
enum class Control : int {
  none = -1,
  list,
  copyLog,
  playOther,
  refresh,
  remove,
  play,
  banner,
  close
};

struct Button {
  std::string label;
  bool shown = true;
  bool sensitive = true;
  bool operator==(const Button&) const = default;
};

// Every text in it is valid UTF-8: the bus takes nothing else.
struct Model {
  std::string status;             // the status line, without its moving dots
  bool statusFailure = false;     // drawn in the colour of a failure
  std::vector<std::string> rows;  // each version row as a player would read it
  // Each row's tag as painted (DAMAGED, LATEST, UPDATE...; "" for none): the
  // row's description.
  std::vector<std::string> rowTags;
  int64_t selected = -1;
  Button refresh, remove, play, banner, close;
  Button copyLog, playOther;  // beside a failed run's notice, while it shows
  bool barShown = false;
  int64_t barPercent = 0;  // 0 to 100
  std::string barText;
  std::string barStart;           // said as the bar appears (an install starts)
  std::string notice;             // the one-line message under the list
  std::string noticeSaid;         // what a screen reader says as it comes (its buttons too)
  std::string notesTitle, notes;  // the notes panel: its title, and all its lines
  Control focus = Control::none;  // the control with the focus ring
  std::string say;                // a refusal to speak; said again when sayCount grows
  uint64_t sayCount = 0;
  bool operator==(const Model&) const = default;
};

// Calls `f` on every text of `m`, so that what must hold of each (valid UTF-8)
// is made to hold in one place.
template <class F>
void forEachText(Model& m, F f) {
  f(m.status);
  for (auto& r : m.rows) f(r);
  for (auto& t : m.rowTags) f(t);
  for (Button* b : {&m.refresh, &m.remove, &m.play, &m.banner, &m.close, &m.copyLog, &m.playOther})
    f(b->label);
  f(m.barText);
  f(m.barStart);
  f(m.notice);
  f(m.noticeSaid);
  f(m.notesTitle);
  f(m.notes);
  f(m.say);
}

// What the bridge asks of the screen. Called on the bridge's own thread: the
// host only queues the request for the window thread's next tick.
struct Host {
  void* ctx = nullptr;
  void (*select)(void* ctx, int64_t row) = nullptr;
  void (*press)(void* ctx, Control c) = nullptr;
  void (*focus)(void* ctx, Control c) = nullptr;
};

// The module's entry points, looked up by these names. All are called on the
// window thread and none waits on the bus.
extern "C" {
// Starts the bridge's thread, which joins the accessibility bus with the tree of
// `first` and answers the bus from then on (or ends, if it cannot join); null for
// a module of another build, or a second bridge.
using OpenFn = void* (*)(int abi, const Host* host, const Model* first);
// Hands over the screen as it is now; the bridge's thread shows it.
using UpdateFn = void (*)(void* bridge, const Model* now);
// The window gained (true) or lost the desktop's focus.
using ActiveFn = void (*)(void* bridge, bool active);
// Stops the bridge's thread and waits for it; the host is not called afterwards.
using CloseFn = void (*)(void* bridge);
}
inline constexpr const char* kOpen = "ambrevast_a11y_open";
inline constexpr const char* kUpdate = "ambrevast_a11y_update";
inline constexpr const char* kActive = "ambrevast_a11y_active";
inline constexpr const char* kClose = "ambrevast_a11y_close";

}  // namespace launcher::a11y
