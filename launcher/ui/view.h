#pragma once
// What the screen shows, computed in one place from the session's snapshot and
// the screen's own state: the texts, colours and states of every part of a
// frame. Draw only paints a Frame, and the accessibility bridge reads the same
// Frame, so the two never tell different stories.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/a11y/model.h"
#include "launcher/canvas/style.h"
#include "launcher/session/snapshot.h"
#include "launcher/ui/geometry.h"

namespace launcher {

// The status line, without the dots that move while a check runs.
struct StatusLine {
  enum class Tone { plain, checking, failure } tone = Tone::plain;
  std::string text;
  bool operator==(const StatusLine&) const = default;
};

// The labels of REFRESH, REMOVE and the big button, and whether each can act;
// and beside a failed run's notice (shown only then), COPY LOG and PLAY with the
// newest other installed version (shown only when there is one).
struct Buttons {
  a11y::Button refresh, remove, play;
  a11y::Button copyLog{"COPY LOG", false, true}, playOther{"", false, true};
  bool playing = false;  // the big button reads PLAY (green), not INSTALL
  bool operator==(const Buttons&) const = default;
};

// One visible row as painted.
struct RowLook {
  int64_t index = 0;          // in the list
  double fill = 0, edge = 0;  // the alphas of its ground and edge
  bool selected = false;
  std::string label, shortText;  // stage and version; the summary, clipped
  std::string tag;               // ON DISK, DAMAGED, LATEST, UPDATE, INSTALLED, or none
  Hue tagHue{};
  bool operator==(const RowLook& o) const {
    return index == o.index && fill == o.fill && edge == o.edge && selected == o.selected &&
           label == o.label && shortText == o.shortText && tag == o.tag && tagHue.r == o.tagHue.r &&
           tagHue.g == o.tagHue.g && tagHue.b == o.tagHue.b;
  }
};

// Everything one frame shows. A frame equal to the one last painted into the
// same canvas is not painted again: the canvas shows it.
struct Frame {
  uint64_t canvas = 0;  // Canvas::serial() of the canvas painted
  std::shared_ptr<const Snapshot> snap;
  int64_t mx = 0, my = 0, sel = 0, scrollY = 0, noteY = 0;
  std::string fullText;        // a clicked failure shown whole in the notes panel
  std::vector<int32_t> stars;  // each star's whole-pixel x
  StatusLine status;
  int64_t dots = -1;  // the status line's dots while a check runs
  bool xHover = false;
  bool emptyText = false;  // "nothing installed and nothing offered"
  std::vector<RowLook> rows;
  Buttons buttons;
  // The progress bar (replacing the notice line), or the notice.
  bool bar = false;
  double part = 0;
  bool paused = false;
  std::string barText;
  // The notice whole (what the accessibility bus reads), and the width it may
  // take from its start: the rest of the bar's rectangle, less whatever shares
  // the line. A longer notice is painted cut with an ellipsis.
  std::string notice;
  double noticeRoom = 0;
  bool failure = false;  // the notice names a failed run; its buttons show beside it
  // The launcher-update banner.
  bool banner = false, bannerHover = false;
  std::string bannerText;
  a11y::Control focus = a11y::Control::none;
  bool operator==(const Frame&) const = default;
};

// Returns the progress bar's text: the stage, the version and the share done
// followed by `pace` (paceText), or the countdown to the next attempt while the
// download waits (`retryIn` s).
std::string barText(std::string_view stage, const std::string& version, double part,
                    int64_t retryIn, std::string_view pace = {});

// Returns what the bar adds of a transfer's pace at `rate` bytes a second with
// `bytesLeft` to come (-1: not known): " · 2.1 MB/s · 2 min left" (under
// 0.1 MB/s the speed in KB/s), only the speed when `bytesLeft` is not known, and
// "" when the rate is not known (0).
std::string paceText(int64_t rate, int64_t bytesLeft);

// Returns the time left of `seconds`: "N s left" under a minute (at least 1),
// else in minutes rounded to the nearest, "N min left" under an hour, else
// "H h M min left" ("H h left" on the hour).
std::string timeLeftText(int64_t seconds);

// Row `r`, at `index` in the list, as the list paints it: its label, summary and
// tag (a damaged build's reads DAMAGED in the colour of a failure).
RowLook lookOf(const row& r, int64_t index, bool selected, bool hovered);

// The status line that `s` shows when the clock says `now`.
StatusLine statusLine(const Snapshot& s, int64_t now);

// The buttons for `s` with row `sel` selected.
Buttons buttonsOf(const Snapshot& s, int64_t sel, int64_t now);

// The `expires` of the shown list when the clock `now` is past it, "" otherwise.
std::string expiredOn(const Snapshot& s, int64_t now);

// The launcher-update banner's text.
std::string bannerText(const Snapshot& s);

// The failed run the notice line names now (nothing else holds the line: no
// bar, no other notice); null when none.
const RunFailure* failureShown(const Snapshot& s);

// What a screen reader says as the notice of `f` comes: the notice, and the
// buttons beside a failed run's.
std::string noticeSaid(const Frame& f);

// The row a player would hear: stage and version, its summary, and whether it is
// installed (damaged), installing or paused.
std::string rowName(const Snapshot& s, const row& r);

// What the notes panel shows: the whole text of a clicked failure (`fullText`),
// else the selected row; nullopt for nothing.
std::optional<row> notesShown(const Snapshot& s, int64_t sel, const std::string& fullText);

// The rectangle of a control, where its focus ring goes.
rect controlRect(a11y::Control c);

}  // namespace launcher
