#pragma once
// Kept downloads: a part file left by a transfer that broke off, and the record
// beside it that says which build its bytes belong to, so that the next install
// of exactly that build continues where it stopped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "launcher/store/paths.h"
#include "netwire/build/sha256.h"
#include "netwire/update/manifest.h"
#include "platform/file.h"

namespace launcher {

// Which build a kept part file holds the beginning of.
struct PartRecord {
  std::string sha256;     // the signed SHA-256 of the whole build
  int64_t size = 0;       // the build's signed size; 0 when unknown
  std::string validator;  // the server's ETag, else its Last-Modified; may be empty
  // Where the bytes came from, without a user name and password (the record keeps
  // no secret; netwire::AddressKey): another address starts over.
  std::string url;
  // How far the SHA-256 of the part's first bytes had come when its transfer
  // stopped (`hashed` bytes, the state in hex), and the part's stamp then: the
  // next transfer goes on hashing from there while the part is unchanged. Empty
  // in records of older launchers and of a transfer still running.
  int64_t hashed = 0;
  std::string midstate{};
  std::string stamp{};
  bool operator==(const PartRecord&) const = default;
};

// Returns how far the record `r`, whose file was last written at
// `recordWritten` (its modification time, nanoseconds since the epoch), says the
// part (open as `part`) was hashed, when the part is unchanged since: the same
// stamp, last changed before the record was written (a change in the same tick
// of the file system's clock would leave the stamp as it was), and holding those
// bytes. nullopt otherwise.
std::optional<netwire::Sha256Midstate> keptHash(const PartRecord& r, int64_t recordWritten,
                                                const platform::Fd& part, const std::string& path);

// Notes in `r` how far `m` hashed the part open as `part`, with the part's
// stamp, after flushing it to the disk (the bytes the state stands for must be
// there before the record that says so) and letting the file system's clock
// pass the part's last change, so that the record, written next, is later.
// Returns false when that cannot be done, and `r` then says nothing of a hash.
bool noteHash(PartRecord& r, const netwire::Sha256Midstate& m, const platform::Fd& part,
              const std::string& path);

// Returns the record at `path`; nullopt when it is missing or damaged.
std::optional<PartRecord> readPartRecord(const std::string& path);

// Returns the record that the file content `raw` holds; nullopt when it is damaged.
std::optional<PartRecord> decodePartRecord(std::string_view raw);

// Writes the record durably: it must be on the disk before the first byte it
// describes.
base::Status writePartRecord(const std::string& path, const PartRecord& r);

// Removes the part file of the version at `paths` and its record; what is
// already gone is no failure, and other failures are ignored.
void discardPart(const VersionPaths& paths);

// Removes every kept part whose record names a build that `m` no longer offers
// for that version, except that of `busy` (the version being installed) and of
// versions another launcher has locked, and every record whose part file is gone.
// A part without a record is left alone: it may be an install that has not yet
// heard from the server.
void sweepParts(const netwire::Manifest& m, std::string_view busy);

}  // namespace launcher
