#pragma once
// Which manifest keys a launcher build trusts, read from the file without running
// it. Every launcher carries its key list in an ELF note (name "AMBREVAST", type
// 1, the list's text as the description, padded with NULs): the publisher refuses
// to offer a launcher that would not trust the key it signs with, and a running
// launcher refuses to install one that would lock its player out.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"

namespace platform {
class Fd;
}

namespace netwire {

// The note's name (with its NUL) and type.
inline constexpr char kKeyNoteName[] = "AMBREVAST";
inline constexpr uint32_t kKeyNoteType = 1;
// The largest note segment that is read; a key list is a few hundred bytes.
inline constexpr size_t kKeyNoteLimit = 64 * 1024;

// Reads up to `n` bytes at `offset` into `buf`; returns how many it read, or
// nullopt when reading failed.
using ReadAt = std::function<std::optional<size_t>(char* buf, size_t n, uint64_t offset)>;

// Returns the key list that the ELF file read through `read` carries: the text of
// its first note named kKeyNoteName of type kKeyNoteType in a note segment, with
// trailing NULs dropped. nullopt when the file is no 64-bit little-endian ELF
// file, has no such note, or cannot be read; never reads outside what the file's
// headers describe, whatever the bytes say.
std::optional<std::string> FindKeyNote(const ReadAt& read);

// Returns the key list that the launcher build at `path` carries; "PATH carries
// no list of trusted keys" when it has none (it is not a launcher of this kind,
// or one built before launchers said which keys they trust), or the error of
// opening or reading it.
base::Result<std::string> KeyListOfFile(const std::string& path);

// The same for the open file `fd` (named `path` in errors): the list of exactly
// the file the descriptor holds, whatever its name names meanwhile.
base::Result<std::string> KeyListOfOpen(const platform::Fd& fd, const std::string& path);

}  // namespace netwire
