#include "platform/library.h"

#include <dlfcn.h>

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

void* Library::symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

}  // namespace platform
