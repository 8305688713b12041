#pragma once
// Small file-system helpers over POSIX calls: every descriptor is opened with
// O_CLOEXEC, every call is checked and retried on EINTR, and failures come back as
// errors that name the operation, the path and the system's reason.

#include <string>
#include <cstdint>
#include <string_view>

#include "netwire/error.h"

namespace launcher {

// Returns `elems` joined with "/" and normalised lexically: repeated separators,
// "." elements and a trailing separator go, and ".." removes the element before it.
std::string joinPath(std::initializer_list<std::string_view> elems);

// Returns `p` normalised lexically as joinPath does; "" becomes ".".
std::string cleanPath(std::string_view p);

// Returns the directory part of `p` (everything before its last "/"), cleaned.
std::string dirName(std::string_view p);

// Returns true iff something exists at `p`, following symbolic links.
bool pathExists(const std::string& p);

// Creates `dir` and every missing parent with `mode` (before the umask).
// Succeeds when `dir` already is a directory.
netwire::Status mkdirAll(const std::string& dir, unsigned mode);

// Removes `p` and, when it is a directory, everything below it without following
// symbolic links. Goes on past failures and returns the first; a path that is
// already gone is no failure.
netwire::Status removeAll(const std::string& p);

// Reads the whole file at `p`, or at most `limit` bytes of it.
netwire::Result<std::string> readFile(const std::string& p, size_t limit = SIZE_MAX);

// Writes all of `data` to `fd`, retrying short writes and EINTR. Returns errno or 0.
int writeAll(int fd, const char* data, size_t n);

}  // namespace launcher
