/*
 * Formats a manifest as a plain-text table in one string, reading no files. One row printer serves
 * the general builds, then each platform's, then the launchers, so each build's patches stand
 * directly below it.
 */
#include "tools/publish/downloads.h"

#include <cstdio>
#include <vector>

#include "tools/publish/progress.h"

namespace publish {

std::string downloads(const netwire::Manifest& m, const PatchSources& known, int64_t blockSize) {
  std::string out = "what players will download:\n";
  char line[512];
  auto list = [&](const std::string& where, const std::vector<netwire::Build>& builds) {
    for (const auto& b : builds) {
      std::snprintf(line, sizeof line, "  %s %s: the whole build, %s (%lld bytes)\n", where.c_str(),
                    b.Version.c_str(), humanSize(b.Size).c_str(), static_cast<long long>(b.Size));
      out += line;
      for (const auto& p : b.Patches) {
        auto name = known.names.find(p.From);
        // A source without a known name is shown by its raw p.From. A 50-byte patch of a 2000-byte
        // build shows 2.50%; a build of size 0 shows 0.00% instead of dividing by zero.
        std::snprintf(line, sizeof line,
                      "    from %s: a patch, %s (%lld bytes), %.2f%% of the build%s\n",
                      name == known.names.end() ? p.From.c_str() : name->second.c_str(),
                      humanSize(p.Size).c_str(), static_cast<long long>(p.Size),
                      b.Size > 0 ? 100.0 * p.Size / b.Size : 0.0,
                      known.partial.contains(b.Build + p.From)
                          ? "; too large for a patch to reach all of the old build, so it reaches "
                            "only the last 2 GiB"
                          : "");
        out += line;
      }
    }
  };
  list("builds", m.Builds);
  for (const auto& [os, builds] : m.Platforms) list("platforms." + os, builds);
  for (const auto& [os, b] : m.Launchers) {
    // Wrapped in a one-element list to reuse the row printer; an empty entry prints nothing.
    if (b) list("launchers." + os, std::vector<netwire::Build>{*b});
  }
  if (blockSize > 0) {
    out += "  a damaged install downloads only its damaged blocks of " + humanSize(blockSize) +
           " (block lists beside the builds)\n";
  }
  return out;
}

}  // namespace publish
