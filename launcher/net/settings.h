#pragma once
// How the launcher talks to servers: one value, built once from the flags when
// the program starts and handed down unchanged to every check, install, repair,
// self-update and HTTP request, so that no layer repacks it or reaches for a
// setting of the program's own.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/clock.h"
#include "netwire/update/trust.h"

namespace launcher {

// The whole-exchange time-out of a manifest, a signature or a block list.
inline constexpr std::chrono::milliseconds kGetTimeout = std::chrono::seconds(30);

// What every request says the launcher is ("User-Agent"): "ambrevast-launcher/
// VERSION (build ID16; keys N)", with the first 16 hex digits of the running
// launcher's build id ("unknown" when it cannot be read) and the number of keys
// it trusts, so that a maker can count from a server log how many players still
// run which build before a key rotation. Made on first use, once for all its
// copies: reading the launcher's own build id costs a pass over its file, which
// -list and -play never pay.
class UserAgent {
 public:
  // The user agent of a launcher that trusts `keys` keys.
  UserAgent() : UserAgent(0) {}
  explicit UserAgent(size_t keys);
  // A user agent that is `text` (for test programs).
  static UserAgent Fixed(std::string text);

  const std::string& text() const;

 private:
  struct Made;
  std::shared_ptr<Made> made_;
};

// How downloads and checks go. A failure of a transfer (no connection, a cut or
// a stall, any status) or of a check at one place moves a download to the next
// place at once. Once every place has failed, a transient failure (no
// connection, a cut or a stall, or one of the statuses 408, 429, 500, 502, 503
// and 504) is tried again, continuing the bytes on disk, after a pause that
// starts at `backoff` and doubles up to 30 s, or what the server's Retry-After
// asks (up to 60 s) when that is longer.
struct Settings {
  // The manifest verification keys, in order of succession.
  netwire::KeyList keys;
  // What every request says the launcher is, for `keys`.
  UserAgent userAgent;
  // The clock of every wait, stall, retry, rate and expiry.
  const base::Clock* clock = &base::SystemClock();

  // For a whole download, every attempt and pause included; 0: no limit, so
  // that an honest download of many gigabytes on a slow line can take hours.
  std::chrono::milliseconds timeout{0};
  // A transfer that receives fewer than kStallBytes in this long (or makes no
  // connection in it) counts as a dropped connection; 0: never.
  std::chrono::milliseconds stall = std::chrono::seconds(60);
  // Attempts (rounds over the places) for one download, and the first pause
  // between them.
  int attempts = 6;
  std::chrono::milliseconds backoff = std::chrono::seconds(1);
  // The most bytes a second to receive; 0: no cap.
  int64_t maxRate = 0;
  // The whole-exchange time-out of a manifest, its signature and a block list.
  std::chrono::milliseconds getTimeout = kGetTimeout;
};

// The settings of a launcher that trusts `keys` and downloads at most `maxRate`
// bytes a second (0: no cap), on the system's clock.
Settings settingsOf(netwire::KeyList keys, int64_t maxRate);

}  // namespace launcher
