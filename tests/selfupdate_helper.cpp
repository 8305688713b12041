// A stand-in launcher for the self-update tests: it replaces itself with the build
// described by its environment (SU_MANIFEST, SU_URL, SU_SHA256, SU_BUILD, and
// SU_KEY: the key of the list offering it, which it must trust; unset: not checked). On
// failure it prints the error and exits 3; on success it never returns.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "launcher/selfupdate/selfupdate.h"
#include "platform/fault.h"
#include "platform/process.h"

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
  platform::keepArguments(argc, argv);
  // A descriptor without close-on-exec, as libraries leave them: the restarted
  // launcher must not inherit it.
  if (::dup(1) < 0) return 4;
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  if (env("SU_CHECK_ONLY") == "1") {
    auto st = launcher::selfReplaceable();
    std::printf("%s\n", st ? "replaceable" : st.error().text().c_str());
    return 0;
  }
  netwire::Build b;
  b.URL = env("SU_URL");
  b.SHA256 = env("SU_SHA256");
  b.Build = env("SU_BUILD");
  auto st = launcher::updateSelf(env("SU_MANIFEST"), b, env("SU_KEY"), helperSettings());
  std::printf("%s\n", st ? "returned" : st.error().text().c_str());
  return 3;
}
