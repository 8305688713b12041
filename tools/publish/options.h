#pragma once
// What a release is made from and how: the options of `ambrevast-publish manifest`,
// read by the description, the patches and the publishing step alike.

#include <cstdint>
#include <string>
#include <vector>

#include "netwire/build/blocks.h"
#include "tools/publish/patches.h"
#include "tools/publish/signing.h"

namespace publish {

// How `ambrevast-publish manifest` makes a release.
struct ReleaseOptions {
  Signing signing;           // the publisher's private key, and whether a key change is meant
  std::string dir;           // the folder that holds the builds; the manifest is written here
  std::string description;   // the release description (JSON)
  std::string generated;     // the stamp; empty means the current UTC time
  int64_t expires = 0;       // seconds from the stamp to the list's expiry; 0: none
  int maxPatches = 3;        // patches made for each build at the most; 0: none
  PatchOptions patch;        // how each patch is made
  bool dryRun = false;       // print what players would download, write nothing
  bool allowFuture = false;  // accept a stamp more than a day ahead of the clock
  // The block size of every build's block list (a power of two from 64 KiB to 64 MiB).
  int64_t blockSize = netwire::kDefaultBlockSize;
  // The mirrors the manifest lists, in order (each a folder ending in "/").
  std::vector<std::string> mirrors;
};

}  // namespace publish
