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
#include "netwire/update/manifest.h"

namespace launcher {

// Which build a kept part file holds the beginning of.
struct PartRecord {
  std::string sha256;     // the signed SHA-256 of the whole build
  int64_t size = 0;       // the build's signed size; 0 when unknown
  std::string validator;  // the server's ETag, else its Last-Modified; may be empty
  // Where the bytes came from, without a user name and password (the record keeps
  // no secret): another address starts over.
  std::string url;
  bool operator==(const PartRecord&) const = default;
};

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
