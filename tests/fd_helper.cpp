// A stand-in game (or restarted launcher) that writes the descriptors it was
// started with, one number a line, to the file named by FD_RECORD.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main() {
  const char* record = std::getenv("FD_RECORD");
  if (!record) return 2;
  std::string out;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return 3;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == ".." || std::atoi(n.c_str()) == ::dirfd(d)) continue;
    out += n + "\n";
  }
  ::closedir(d);
  const std::string tmp = std::string(record) + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return 4;
  ::close(fd);
  return ::rename(tmp.c_str(), record) == 0 ? 0 : 5;
}
