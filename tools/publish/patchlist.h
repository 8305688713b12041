#pragma once
// The patches of a release: which older builds each build gets a patch from, made
// or kept, and what the table of downloads says of their sources.

#include <map>
#include <set>
#include <string>

#include "base/error.h"
#include "netwire/update/manifest.h"
#include "tools/publish/describe.h"
#include "tools/publish/options.h"

namespace publish {

// What the table of downloads says of the patches' sources: the version or file
// each build id came from, and the patches (new id + source id) that cannot reach
// all of their old build.
struct PatchSources {
  std::map<std::string, std::string> names;
  std::set<std::string> partial;
};

// Makes the patches of every build: from the sources the description names, then,
// for a build new in this release, from the builds of the replaced manifest's same
// list whose files are still in the folder (what players have installed); a build
// the replaced manifest offered keeps its patches whose files are still there. At
// most `o.maxPatches` a build, each made kept only when smaller than half its
// build. A dry run only measures them.
base::Result<PatchSources> addPatches(const ReleaseOptions& o, Release& rel,
                                      const netwire::Manifest* prev);

}  // namespace publish
