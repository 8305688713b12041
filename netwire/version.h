#pragma once
// The directory name of a game version, shared by the launcher's version store
// and the publisher, which refuses releases whose versions would share one.

#include <string>
#include <string_view>

namespace netwire {

// Returns the reduced form of `v` that names its directory: of its first 24 bytes
// only ASCII letters, digits, "." and "-" are kept, leading and trailing "." and
// "-" are stripped, and "unknown" stands for nothing left.
std::string SafeVersion(std::string_view v);

}  // namespace netwire
