#pragma once
// The hosts of places that failed lately, kept in the data folder
// (places.failed: one line a host, "SECONDS ORIGIN", the time of its last
// failure), so that the next runs of the launcher ask them last for an hour
// too. A file that cannot be read or written costs only that order.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// How long a host that failed is asked last, across runs.
inline constexpr int64_t kFailedHostSeconds = 3600;

struct FailedHost {
  std::string origin;  // netwire::OriginOf of an address there
  int64_t at = 0;      // seconds since the epoch of its last failure
};

// Returns the hosts that failed within kFailedHostSeconds before `now`, in the
// order they last failed.
std::vector<FailedHost> recentlyFailedHosts(int64_t now);

// Keeps that the host `origin` failed at `now`, dropping hosts whose failure is
// older than kFailedHostSeconds.
void keepFailedHost(std::string_view origin, int64_t now);

// Forgets every host kept (tests start so).
void forgetFailedHosts();

}  // namespace launcher
