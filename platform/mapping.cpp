/*
 * Maps whole files with mmap and gives each mapping to one object, which unmaps it on destruction
 * or when assigned over. Reading takes the length from the file, writing sets it first; both
 * answer zero bytes with an empty Mapping, because mmap rejects length 0.
 */
#include "platform/mapping.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>

namespace platform {

using base::SysError;

Mapping::~Mapping() {
  if (data_) ::munmap(data_, size_);
}

Mapping& Mapping::operator=(Mapping&& o) noexcept {
  if (this != &o) {
    if (data_) ::munmap(data_, size_);
    data_ = o.data_, size_ = o.size_;
    o.data_ = nullptr, o.size_ = 0;
  }
  return *this;
}

base::Result<Mapping> Mapping::read(const std::string& path) {
  auto fd = openFile(path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  auto size = fileSize(*fd, path);
  if (!size) return std::unexpected(size.error());
  if (*size == 0) return Mapping();
  void* p = ::mmap(nullptr, static_cast<size_t>(*size), PROT_READ, MAP_PRIVATE, fd->get(), 0);
  if (p == MAP_FAILED) return std::unexpected(SysError("mmap", path, errno));
  ::madvise(p, static_cast<size_t>(*size), MADV_SEQUENTIAL);
  return Mapping(static_cast<uint8_t*>(p), static_cast<size_t>(*size));
}

base::Result<Mapping> Mapping::write(const Fd& fd, size_t size, const std::string& path) {
  if (auto st = truncateFile(fd, static_cast<int64_t>(size), path); !st)
    return std::unexpected(st.error());
  if (size == 0) return Mapping();
  // Claim the blocks now: a full disk then fails here, not as a fault while
  // writing through the mapping.
  if (int rc = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(size));
      rc != 0 && rc != EOPNOTSUPP) {
    // posix_fallocate returns its error number instead of setting errno, so rc is what gets
    // reported.
    return std::unexpected(SysError("fallocate", path, rc));
  }
  // MAP_SHARED carries stores through to the file; with MAP_PRIVATE they would stay in this
  // process's own copies and flush() would write nothing back.
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (p == MAP_FAILED) return std::unexpected(SysError("mmap", path, errno));
  return Mapping(static_cast<uint8_t*>(p), size);
}

base::Status Mapping::flush(const std::string& path) {
  // An empty mapping has nothing to sync and counts as success.
  if (data_ && ::msync(data_, size_, MS_SYNC) != 0)
    return std::unexpected(SysError("msync", path, errno));
  return {};
}

}  // namespace platform
