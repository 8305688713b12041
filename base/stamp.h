#pragma once
// The one stamp type of manifests: a UTC time written 2026-12-15T03:04:05Z. Its
// fixed width makes byte order time order, which the rollback guard relies on;
// the launcher and the publisher read and write it only through here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

struct Stamp {
  int64_t seconds = 0;  // since 1970-01-01T00:00:00Z

  // Returns the stamp that `text` writes when it is exactly of the form
  // YYYY-MM-DDTHH:MM:SSZ with a real date and time; nullopt otherwise.
  static std::optional<Stamp> Parse(std::string_view text);

  // Returns this machine's clock, to the second.
  static Stamp Now();

  // Returns the stamp as YYYY-MM-DDTHH:MM:SSZ (years outside 0 to 9999 do not fit
  // the form; Parse refuses what this writes for them).
  std::string Text() const;

  // Returns the stamp as HTTP writes dates: Tue, 15 Dec 2026 03:04:05 GMT.
  std::string HttpDate() const;

  // Returns the stamp in the player's local time zone, to the minute, as
  // 2027-01-15 19:00 CET.
  std::string LocalText() const;

  auto operator<=>(const Stamp&) const = default;
};

// Returns the seconds of a span written as a whole number of days or hours
// ("30d", "12h"), at least one hour and at most ten years; nullopt otherwise.
std::optional<int64_t> ParseSpan(std::string_view text);

// Returns true iff a manifest whose `expires` is `expires` counts as expired at
// `now` (seconds since the epoch): never when empty, always when it is not a
// stamp, else once `now` is past it.
bool ExpiredAt(std::string_view expires, int64_t now);

}  // namespace base
