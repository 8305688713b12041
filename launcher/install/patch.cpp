#include "launcher/install/patch.h"

// For ZSTD_d_stableOutBuffer, which the shared library has always understood.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <map>
#include <memory>
#include <tuple>

#include "launcher/store/store.h"
#include "netwire/build/buildid.h"
#include "netwire/build/patchwindow.h"
#include "base/text.h"
#include "platform/mapping.h"
#include "platform/mutex.h"

namespace launcher {

using base::Error;

namespace {

// The build ids of installed executables, each with the size and modification
// time it had when its id was taken.
struct Known {
  std::pair<int64_t, int64_t> stamp;
  std::string id;
};
platform::Mutex knownMu;
std::map<std::string, Known> known GUARDED_BY(knownMu);

}  // namespace

base::Result<std::string> installedBuildID(const std::string& exe, bool mayHash) {
  auto stamp = platform::fileStamp(exe);
  if (!stamp) return std::unexpected(stamp.error());
  {
    platform::MutexLock lock(knownMu);
    if (auto it = known.find(exe); it != known.end() && it->second.stamp == *stamp) return it->second.id;
  }
  if (!mayHash) return base::Fail(exe + " has not been hashed yet");
  auto id = netwire::BuildIDOf(exe);
  if (!id) return id;
  platform::MutexLock lock(knownMu);
  known[exe] = Known{*stamp, *id};
  return id;
}

void rememberBuildID(const std::string& exe, const std::string& id) {
  auto stamp = platform::fileStamp(exe);
  if (!stamp) return;
  platform::MutexLock lock(knownMu);
  known[exe] = Known{*stamp, id};
}

std::optional<PatchSource> findPatchSource(const netwire::Build& b, bool mayHash) {
  if (b.Patches.empty()) return std::nullopt;
  for (const auto& v : installed()) {
    const std::string exe = exePath(v);
    auto id = installedBuildID(exe, mayHash);
    if (!id) continue;
    for (const auto& p : b.Patches) {
      if (base::EqualFoldASCII(p.From, *id)) return PatchSource{p, exe};
    }
  }
  return std::nullopt;
}

base::Status applyPatch(const std::string& sourcePath, const std::string& patchPath, const platform::Fd& out,
                           const std::string& outPath, int64_t size, const std::function<void(int64_t)>& rebuilt) {
  auto source = platform::Mapping::read(sourcePath);
  if (!source) return std::unexpected(source.error());
  auto patch = platform::Mapping::read(patchPath);
  if (!patch) return std::unexpected(patch.error());
  auto dst = platform::Mapping::write(out, static_cast<size_t>(size), outPath);
  if (!dst) return std::unexpected(dst.error());

  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!dctx) return base::Fail("the patch decoder could not start");
  auto check = [](size_t rc) -> base::Status {
    if (ZSTD_isError(rc)) return base::Fail(std::string("the patch is damaged: ") + ZSTD_getErrorName(rc));
    return {};
  };
  // The output is the whole mapped file, which the decoder writes in place and
  // reads back as its window: no window buffer as large as the build. A patch
  // may ask for no larger window than its two builds justify.
  const int windowLog = netwire::PatchWindowLog(static_cast<int64_t>(source->size()), size);
  if (auto st = check(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, windowLog)); !st) return st;
  if (auto st = check(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_stableOutBuffer, 1)); !st) return st;
  if (auto st = check(ZSTD_DCtx_refPrefix(dctx.get(), source->data(), source->size())); !st) return st;

  constexpr size_t kStep = 1 << 20;
  ZSTD_outBuffer o{dst->data(), dst->size(), 0};
  ZSTD_inBuffer in{patch->data(), 0, 0};
  while (true) {
    in.size = std::min(patch->size(), in.size + kStep);
    const size_t inBefore = in.pos, outBefore = o.pos;
    const size_t left = ZSTD_decompressStream(dctx.get(), &o, &in);
    if (auto st = check(left); !st) return st;
    rebuilt(static_cast<int64_t>(o.pos));
    if (left == 0) break;  // the frame is complete
    const bool stuck = in.size == patch->size() && in.pos == inBefore && o.pos == outBefore;
    if (stuck && o.pos == o.size) {
      return base::Fail("the patch makes more than the build's " + std::to_string(size) + " bytes");
    }
    if (stuck) return base::Fail("the patch is damaged: it ends early");
  }
  if (in.pos != patch->size()) return base::Fail("the patch is damaged: data after its frame");
  if (o.pos != o.size) return base::Fail("the patch makes " + std::to_string(o.pos) + " bytes, not the build's " +
                                            std::to_string(size));
  return dst->flush(outPath);
}

}  // namespace launcher
