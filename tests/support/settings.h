#pragma once
// The settings a test runs the launcher's work by.

#include <string>

#include "launcher/net/settings.h"

namespace testing_support {

// Settings that trust the keys `keysHex` (64 hex digits each, separated by
// commas; none when empty), on `clock` (the system's when null), with the
// user agent a launcher trusting them sends.
launcher::Settings testSettings(const std::string& keysHex = "",
                                const base::Clock* clock = nullptr);

// testSettings() with a whole-download time-out of `timeout`.
launcher::Settings timedSettings(std::chrono::milliseconds timeout);

}  // namespace testing_support
