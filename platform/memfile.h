#pragma once
// Files in memory only, for libraries that read a file by its name.

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/file.h"

namespace platform {

// A file in memory only, holding `data`: nothing on the disk to plant or to leave
// behind. Other libraries open it by the name fdPath() gives while it is open;
// `name` shows only in the descriptor's link and in errors.
base::Result<Fd> memoryFile(std::string_view data, const std::string& name);
// The name under which the open descriptor `fd` opens again: /proc/self/fd/N.
std::string fdPath(const Fd& fd);

}  // namespace platform
