// The publisher's release description: never crashes, and a description it
// accepts names only files inside the folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tools/publish/describe.h"

namespace {

// A folder with two small builds, made once.
const std::string& folder() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-describe-XXXXXX";
    std::string d = ::mkdtemp(tmpl.data());
    ::mkdir((d + "/builds").c_str(), 0700);
    std::ofstream(d + "/builds/a") << "first build";
    std::ofstream(d + "/builds/b") << "second build";
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string description = folder() + "/release.json";
  std::ofstream(description, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  publish::ReleaseOptions o;
  o.dir = folder();
  o.description = description;
  o.generated = "2026-12-15T03:04:05Z";
  auto rel = publish::describe(o);
  if (!rel) return 0;
  for (const auto& f : rel->files) {
    if (f.file.rfind(folder() + "/", 0) != 0) std::abort();
  }
  return 0;
}
