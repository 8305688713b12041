// A program for the crash-consistency tests, killed at random moments:
//   crash_helper install MANIFEST_URL URL SHA256 VERSION   installs one build
//   crash_helper state N                                   saves the state N times
//   crash_helper unseal VERSION KEY NONCE SHA256 BLOCK     unseals a preloaded build in place
// The data directory comes from LOCALAPPDATA.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "launcher/install/install.h"
#include "launcher/install/preload.h"
#include "launcher/state/state.h"
#include "launcher/store/store.h"
#include "platform/fault.h"
#include "platform/file.h"

namespace {

// A fixed user agent: the test sends no request that needs more, and reading
// this program's build id would cost every run a pass over its file.
launcher::Settings helperSettings() {
  launcher::Settings s;
  s.userAgent = launcher::UserAgent::Fixed("ambrevast-launcher/test");
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // A test ends this run right before its Nth call that changes the disk, as a
  // kill at that moment would.
  if (const char* at = std::getenv("AMBREVAST_CRASH_AT")) {
    platform::fault::arm(
        {.op = platform::fault::Op::changes, .nth = std::atoll(at), .crash = true});
  }
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "install" && argc == 6) {
    netwire::Build b;
    b.URL = argv[3];
    b.SHA256 = argv[4];
    b.Build = b.SHA256.substr(0, 16);
    b.Version = argv[5];
    launcher::progress p;
    launcher::install(argv[2], b, p, helperSettings());
    if (const auto* err = p.Err()) std::fprintf(stderr, "%s\n", err->text().c_str());
    return p.ok.load() ? 0 : 1;
  }
  if (mode == "state" && argc == 3) {
    const int n = std::atoi(argv[2]);
    for (int i = 0; i < n; ++i) {
      launcher::updateState([i](launcher::launcherState& s) {
        s.LastManifest = "stamp-" + std::to_string(100000 + i);
        s.LastPlayed = std::string(static_cast<size_t>(i % 50) * 100, 'p');
        return true;
      });
    }
    return 0;
  }
  if (mode == "unseal" && argc == 7) {
    netwire::Build b;
    b.Version = argv[2];
    const std::string sum = argv[5];
    const auto paths = launcher::versionPaths(b.Version);
    auto size = platform::fileStamp(paths.game);
    netwire::SealedCopy& c = b.Sealed.emplace();
    c.Nonce = argv[4];
    c.Size = size ? size->first : 0;
    c.Key = argv[3];
    c.PlainSHA256 = sum;
    c.PlainBuild = sum.substr(0, 16);
    c.PlainBlocks = netwire::BlockList{"", "", std::atoll(argv[6])};
    auto st = launcher::unsealInPlace(paths, b);
    if (!st) std::fprintf(stderr, "%s\n", st.error().text().c_str());
    return st ? 0 : 1;
  }
  std::fprintf(stderr,
               "usage: crash_helper install MANIFEST_URL URL SHA256 VERSION | state N | unseal "
               "VERSION KEY NONCE SHA256 BLOCK\n");
  return 2;
}
