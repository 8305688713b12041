#pragma once

#include <string>

#include "base/error.h"

namespace publish {

// Serves DIR/manifest.json, its signature and the files inside `dir` that the
// manifest lists, read-only over plain HTTP on host:port (port 0: any free port),
// until the process is stopped; anything else is 404. Prints the base URL on
// standard output once it listens. Nothing outside `dir` is ever served, not even
// through a symbolic link.
base::Status serve(const std::string& dir, const std::string& host, int port);

}  // namespace publish
