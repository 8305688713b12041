#pragma once
// Paths and directories: lexical path joining, directory creation and listing,
// removal of whole trees, and the running program's own path.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {

// Returns `elems` joined with "/" and normalised lexically: repeated separators,
// "." elements and a trailing separator go, and ".." removes the element before it.
std::string joinPath(std::initializer_list<std::string_view> elems);

// Returns `p` normalised lexically as joinPath does; "" becomes ".".
std::string cleanPath(std::string_view p);

// Returns the directory part of `p` (everything before its last "/"), cleaned.
std::string dirName(std::string_view p);

// Returns true iff something exists at `p`, following symbolic links.
bool pathExists(const std::string& p);

// Creates `dir` and every missing parent with `mode` (before the umask), flushing
// each parent that gains an entry. Succeeds when `dir` already is a directory.
base::Status mkdirAll(const std::string& dir, unsigned mode);

// Removes `p` and, when it is a directory, everything below it without following
// symbolic links. Works from the bottom up with one open directory at a time, so
// any depth is removed. Goes on past failures and returns the first; a path that
// is already gone is no failure.
base::Status removeAll(const std::string& p);

// Returns the names of the subdirectories of `dir`, in no particular order. `dir`
// itself may be a symbolic link; links among its entries are not followed (a
// link to a directory is no subdirectory).
base::Result<std::vector<std::string>> subdirectories(const std::string& dir);

// Returns true iff this process may create and remove entries in the directory `dir`.
bool writableDir(const std::string& dir);

// The same asked as a status: the error says why not (Code::readOnly for a
// file system mounted read-only, Code::denied for a folder this user may not
// write). Counted by the fault hook as another call.
base::Status checkWritableDir(const std::string& dir);

// Returns `p` absolute, with every symbolic link and "."/".." resolved.
base::Result<std::string> realPath(const std::string& p);

// Returns the path of the running executable as the system reports it (the target
// of /proc/self/exe, of any length, with a trailing " (deleted)" dropped).
base::Result<std::string> selfExePath();

// Returns the current working directory, of any length.
base::Result<std::string> workingDir();

}  // namespace platform
