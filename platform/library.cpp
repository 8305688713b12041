#include "platform/library.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <cerrno>

#include "platform/file.h"

namespace platform {

Library::~Library() {
  if (handle_) ::dlclose(handle_);
}

Library& Library::operator=(Library&& o) noexcept {
  if (this != &o) {
    if (handle_) ::dlclose(handle_);
    handle_ = o.handle_;
    o.handle_ = nullptr;
  }
  return *this;
}

base::Result<Library> Library::open(const std::string& path) {
  Library lib;
  lib.handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib.handle_) {
    const char* why = ::dlerror();
    return base::Fail("load " + path + ": " + (why ? why : "unknown error"));
  }
  return lib;
}

base::Result<Library> Library::openImage(std::string_view image, const std::string& name) {
  // A file in memory only: nothing on the disk to plant or to leave behind.
  const int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC);
  if (fd < 0) return std::unexpected(base::SysError("memfd_create", name, errno));
  Fd owned(fd);
  if (auto st = writeAll(owned, image, name); !st) return std::unexpected(st.error());
  // The loader maps the file by its descriptor's path; the mapping outlives it.
  return open("/proc/self/fd/" + std::to_string(fd));
}

void* Library::symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

}  // namespace platform
