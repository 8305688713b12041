#pragma once
// What the accessibility bridge shows of the screen, and what it may ask of it.
// The window layer builds a Model from the screen each tick the bridge runs and
// hands it over only when it changed; the bridge (a module loaded only when the
// desktop's accessibility bus exists) turns it into an accessible tree and asks
// for actions through a Host, on the window thread, as a click would.

#include <cstdint>
#include <string>
#include <vector>

namespace launcher::a11y {

// Changes whenever Model or Host changes shape. The module is embedded in the
// launcher it was built with; the number guards against a mix-up all the same.
inline constexpr int kAbi = 1;

// The controls of the screen that a player can focus and press, in the order
// Tab visits them.
enum class Control : int { none = -1, list, refresh, remove, play, banner, close };

struct Button {
  std::string label;
  bool shown = true;
  bool sensitive = true;
  bool operator==(const Button&) const = default;
};

struct Model {
  std::string status;          // the status line, without its moving dots
  bool statusFailure = false;  // drawn in the colour of a failure
  std::vector<std::string> rows;  // each version row as a player would read it
  int64_t selected = -1;
  Button refresh, remove, play, banner, close;
  bool barShown = false;
  int64_t barPercent = 0;  // 0 to 100
  std::string barText;
  std::string notice;                   // the one-line message under the list
  std::string notesTitle, notes;        // the notes panel: its title, and all its lines
  Control focus = Control::none;        // the control with the focus ring
  std::string say;                      // a refusal to speak; said again when sayCount grows
  uint64_t sayCount = 0;
  bool operator==(const Model&) const = default;
};

// What the bridge asks of the screen; runs on the window thread.
struct Host {
  void* ctx = nullptr;
  void (*select)(void* ctx, int64_t row) = nullptr;
  void (*press)(void* ctx, Control c) = nullptr;
  void (*focus)(void* ctx, Control c) = nullptr;
};

// The module's entry points, looked up by these names.
extern "C" {
// Joins the accessibility bus with the tree of `first`; null when it cannot.
using OpenFn = void* (*)(int abi, const Host* host, const Model* first);
using UpdateFn = void (*)(void* bridge, const Model* now);
// Answers what the bus asked since the last call; never waits.
using PumpFn = void (*)(void* bridge);
// The window gained (true) or lost the desktop's focus.
using ActiveFn = void (*)(void* bridge, bool active);
}
inline constexpr const char* kOpen = "ambrevast_a11y_open";
inline constexpr const char* kUpdate = "ambrevast_a11y_update";
inline constexpr const char* kPump = "ambrevast_a11y_pump";
inline constexpr const char* kActive = "ambrevast_a11y_active";

}  // namespace launcher::a11y
