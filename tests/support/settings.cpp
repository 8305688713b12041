/*
 * Builds launcher settings for tests; the timed variant starts from the default ones, without
 * keys, and changes the time-out.
 */
#include "tests/support/settings.h"

namespace testing_support {

launcher::Settings testSettings(const std::string& keysHex, const base::Clock* clock) {
  auto keys = keysHex.empty() ? netwire::KeyList{} : netwire::KeyList::Parse(keysHex).value();
  launcher::Settings s = launcher::settingsOf(std::move(keys), 0);
  // A null clock leaves the one settingsOf() chose.
  if (clock) s.clock = clock;
  return s;
}

launcher::Settings timedSettings(std::chrono::milliseconds timeout) {
  launcher::Settings s = testSettings();
  s.timeout = timeout;
  return s;
}

}  // namespace testing_support
