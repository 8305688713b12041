#pragma once
// Files mapped into memory: their bytes are read and written through the page
// cache, so working on a file of any size takes no heap memory of its own.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/file.h"

namespace platform {

// A mapping of a whole file, unmapped on destruction. Move-only.
class Mapping {
 public:
  Mapping() = default;
  ~Mapping();
  Mapping(Mapping&& o) noexcept : data_(o.data_), size_(o.size_) { o.data_ = nullptr, o.size_ = 0; }
  Mapping& operator=(Mapping&& o) noexcept;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  // Maps the file at `path` for reading; an empty file maps to no bytes.
  static base::Result<Mapping> read(const std::string& path);
  // Makes the open file `fd` exactly `size` bytes long and maps it for writing.
  static base::Result<Mapping> write(const Fd& fd, size_t size, const std::string& path);

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // The same bytes as characters, to read and to write.
  std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }
  std::span<char> chars() const { return {reinterpret_cast<char*>(data_), size_}; }

  // Writes what was changed through the mapping back to the file now.
  base::Status flush(const std::string& path);

 private:
  Mapping(uint8_t* d, size_t n) : data_(d), size_(n) {}
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace platform
