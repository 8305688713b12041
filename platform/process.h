#pragma once
// Starting other programs: the game and the replaced launcher.

#include <string>
#include <vector>

#include "base/error.h"

namespace platform {

// Starts `exe` with `args` (args[0] is the program name the child sees) in the
// working directory `dir`, with this process's environment, standard streams on
// /dev/null and no other descriptor of ours (sockets, files, the display
// connection stay here); does not wait for it. `exe` and `dir` are taken as
// they are, so a relative one must already be absolute where it matters.
base::Status startProcess(const std::string& exe, const std::vector<std::string>& args,
                          const std::string& dir);

// Keeps the arguments `main` received, for a restart with exactly the same ones.
void keepArguments(int argc, char** argv);

// The arguments kept by keepArguments, after the program name; an error when they
// were never kept.
base::Result<std::vector<std::string>> keptArguments();

}  // namespace platform
