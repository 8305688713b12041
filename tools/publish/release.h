#pragma once
// Turning a folder of builds and a hand-written release description into a signed
// manifest.

#include <string>

#include "netwire/error.h"
#include "netwire/update/manifest.h"

namespace publish {

struct ReleaseOptions {
  std::string keyFile;      // the publisher's private key (PEM)
  std::string dir;          // the folder that holds the builds; the manifest is written here
  std::string description;  // the release description (JSON)
  std::string generated;    // the stamp; empty means the current UTC time
};

// Returns the current UTC time as 2026-12-15T03:04:05Z: fixed width, so its byte
// order is its time order.
std::string utcStamp();

// Builds the manifest the description asks for: sizes, SHA-256 and build ids from
// the files, URLs relative to the manifest. Errors name the file, the entry and
// the problem.
netwire::Result<netwire::Manifest> describe(const ReleaseOptions& o);

// describe(), then writes DIR/manifest.json and DIR/manifest.json.sig (each
// through a temporary file and a rename). Refuses a stamp that is not greater than
// the one of a signed manifest already in DIR.
netwire::Result<netwire::Manifest> publishRelease(const ReleaseOptions& o);

}  // namespace publish
