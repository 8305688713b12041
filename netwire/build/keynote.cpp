#include "netwire/build/keynote.h"

#include <fcntl.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace netwire {

namespace {

// Little-endian integers of `bytes` at `at`.
uint64_t le(const char* bytes, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i)
    v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return v;
}

// Reads exactly `n` bytes at `offset`; false when the file holds fewer.
bool readExactly(const ReadAt& read, char* buf, size_t n, uint64_t offset) {
  while (n > 0) {
    auto got = read(buf, n, offset);
    if (!got || *got == 0 || *got > n) return false;
    buf += *got;
    n -= *got;
    offset += *got;
  }
  return true;
}

// Rounds `n` up to a multiple of `align` (a power of two); false on overflow.
bool alignUp(uint64_t n, uint64_t align, uint64_t& out) {
  if (__builtin_add_overflow(n, align - 1, &out)) return false;
  out &= ~(align - 1);
  return true;
}

// The key note among the notes of one segment's bytes, each note's description
// and the next note starting at a multiple of `align`.
std::optional<std::string> keyNoteIn(std::string_view seg, uint64_t align) {
  constexpr std::string_view kName(kKeyNoteName, sizeof kKeyNoteName);
  uint64_t at = 0;
  while (at < seg.size() && seg.size() - at >= 12) {
    const uint64_t namesz = le(seg.data(), at, 4), descsz = le(seg.data(), at + 4, 4),
                   type = le(seg.data(), at + 8, 4);
    uint64_t descStart, next;
    if (!alignUp(at + 12 + namesz, align, descStart) || descStart > seg.size() ||
        descsz > seg.size() - descStart || !alignUp(descStart + descsz, align, next)) {
      return std::nullopt;
    }
    if (type == kKeyNoteType && seg.substr(at + 12, namesz) == kName) {
      std::string desc(seg.substr(descStart, descsz));
      while (!desc.empty() && desc.back() == '\0') desc.pop_back();
      return desc;
    }
    at = next;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> FindKeyNote(const ReadAt& read) {
  // The ELF header of a 64-bit little-endian file.
  char eh[64];
  if (!readExactly(read, eh, sizeof eh, 0)) return std::nullopt;
  if (std::memcmp(eh,
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      eh[4] != 2 || eh[5] != 1)
    return std::nullopt;
  const uint64_t phoff = le(eh, 32, 8), phentsize = le(eh, 54, 2), phnum = le(eh, 56, 2);
  if (phentsize < 56 || phnum == 0) return std::nullopt;
  for (uint64_t i = 0; i < phnum; ++i) {
    char ph[56];
    uint64_t at;
    if (__builtin_mul_overflow(i, phentsize, &at) || __builtin_add_overflow(at, phoff, &at))
      return std::nullopt;
    if (!readExactly(read, ph, sizeof ph, at)) return std::nullopt;
    constexpr uint64_t kNoteSegment = 4;
    if (le(ph, 0, 4) != kNoteSegment) continue;
    const uint64_t offset = le(ph, 8, 8), size = le(ph, 32, 8), align = le(ph, 48, 8);
    if (size == 0 || size > kKeyNoteLimit) continue;
    std::string seg(size, '\0');
    if (!readExactly(read, seg.data(), size, offset)) continue;
    // Notes are padded to 4 bytes, or to 8 in a segment aligned so.
    if (auto found = keyNoteIn(seg, align == 8 ? 8 : 4)) return found;
  }
  return std::nullopt;
}

base::Result<std::string> KeyListOfFile(const std::string& path) {
  auto fd = platform::openFile(path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  return KeyListOfOpen(*fd, path);
}

base::Result<std::string> KeyListOfOpen(const platform::Fd& fd, const std::string& path) {
  std::optional<base::Error> failed;
  auto found = FindKeyNote([&](char* buf, size_t n, uint64_t offset) -> std::optional<size_t> {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    auto got = platform::readAt(fd, buf, n, static_cast<int64_t>(offset), path);
    if (!got) {
      if (!failed) failed = got.error();
      return std::nullopt;
    }
    return *got;
  });
  if (found) return *found;
  if (failed) return std::unexpected(*failed);
  return base::Fail(path + " carries no list of trusted keys");
}

}  // namespace netwire
