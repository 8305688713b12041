#pragma once
// A shared library loaded while the program runs, and the symbols it exports.

#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

class Library {
 public:
  Library() = default;
  ~Library();
  Library(Library&& o) noexcept : handle_(o.handle_) { o.handle_ = nullptr; }
  Library& operator=(Library&& o) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Loads the library at `path` with all its symbols bound at once; the error
  // says why not.
  static base::Result<Library> open(const std::string& path);

  // Loads the library whose whole file is `image` (held in memory), as if from a
  // file named `name`.
  static base::Result<Library> openImage(std::string_view image, const std::string& name);

  // Returns the address of the symbol `name`, or nullptr.
  void* symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
};

}  // namespace platform
