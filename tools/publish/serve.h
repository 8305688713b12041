#pragma once

#include <string>

#include "netwire/error.h"

namespace publish {

// Serves the regular files below `dir` read-only over plain HTTP on host:port
// (port 0: any free port) until the process is stopped. Prints the base URL on
// standard output once it listens. Nothing outside `dir` is ever served, not even
// through a symbolic link.
netwire::Status serve(const std::string& dir, const std::string& host, int port);

}  // namespace publish
