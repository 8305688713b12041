/*
 * Owns one dlopen handle per object, passes it on by move and closes it on destruction or when
 * assigned over. Loading from memory goes through a memory file and its descriptor path, then the
 * same open() as a file on disk.
 */
#include "platform/library.h"

#include <dlfcn.h>

#include "platform/memfile.h"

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
    // Read once, since dlerror() clears the message as it returns it.
    const char* why = ::dlerror();
    return base::Fail("load " + path + ": " + (why ? why : "unknown error"));
  }
  return lib;
}

base::Result<Library> Library::openImage(std::string_view image, const std::string& name) {
  auto file = memoryFile(image, name);
  if (!file) return std::unexpected(file.error());
  // The loader maps the file by its descriptor's path; the mapping outlives it.
  return open(fdPath(*file));
}

void* Library::symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

}  // namespace platform
