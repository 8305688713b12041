#include "tools/publish/patches.h"

#include <fcntl.h>

// For ZSTD_getFrameProgression, which the shared library exports.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/scope.h"
#include "base/text.h"
#include "netwire/build/patch.h"
#include "netwire/build/patchwindow.h"
#include "netwire/build/sha256.h"
#include "platform/file.h"
#include "platform/mapping.h"

namespace publish {

base::Result<int64_t> makePatch(const std::string& oldPath, const std::string& newPath,
                                const std::string& outPath, const PatchOptions& opts,
                                const PatchProgress& progress) {
  auto old = platform::Mapping::read(oldPath);
  if (!old) return std::unexpected(old.error());
  auto next = platform::Mapping::read(newPath);
  if (!next) return std::unexpected(next.error());
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  if (!cctx) return base::Fail("the patch encoder could not start");
  auto check = [](size_t rc) -> base::Status {
    if (ZSTD_isError(rc))
      return base::Fail(std::string("making a patch failed: ") + ZSTD_getErrorName(rc));
    return {};
  };
  // A window that reaches back from any place in the new build to the same place
  // in the old one (what launchers allow, no more), and long-distance matching to
  // find what stayed or moved. Workers run the regular match finder on pieces of
  // the build in parallel; long-distance matching runs over the whole in order,
  // so every piece still finds the old build. The strongest level keeps the zstd
  // tool's one worker: its single-threaded path does not find the old content of
  // large builds (seen with libzstd 1.5.4: a 256 MiB build came out whole).
  const int windowLog = netwire::PatchWindowLog(static_cast<int64_t>(old->size()),
                                                static_cast<int64_t>(next->size()));
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int workers = opts.level >= kPatchLevelMax ? 1 : opts.workers > 0 ? opts.workers : cores;
  for (auto [param, value] : {std::pair{ZSTD_c_compressionLevel, opts.level},
                              {ZSTD_c_windowLog, windowLog},
                              {ZSTD_c_enableLongDistanceMatching, 1},
                              {ZSTD_c_checksumFlag, 1},
                              {ZSTD_c_nbWorkers, workers}}) {
    if (auto st = check(ZSTD_CCtx_setParameter(cctx.get(), param, value)); !st)
      return std::unexpected(st.error());
  }
  if (auto st = check(ZSTD_CCtx_setPledgedSrcSize(cctx.get(), next->size())); !st)
    return std::unexpected(st.error());
  if (auto st = check(ZSTD_CCtx_refPrefix(cctx.get(), old->data(), old->size())); !st)
    return std::unexpected(st.error());

  const std::string tmp = outPath + ".tmp";
  std::optional<platform::Fd> out;
  if (!outPath.empty()) {
    auto fd = platform::openFile(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!fd) return std::unexpected(fd.error());
    out = std::move(*fd);
  }
  // A patch that is not put in place goes on every way out.
  base::ScopeExit discard([&] {
    if (out) (void)platform::removeFile(tmp);
  });
  std::vector<char> buf(ZSTD_CStreamOutSize());
  ZSTD_inBuffer in{next->data(), next->size(), 0};
  int64_t total = 0;
  while (true) {
    ZSTD_outBuffer o{buf.data(), buf.size(), 0};
    const size_t left = ZSTD_compressStream2(cctx.get(), &o, &in, ZSTD_e_end);
    if (auto st = check(left); !st) return std::unexpected(st.error());
    if (out) {
      if (auto st = platform::writeAll(*out, std::string_view(buf.data(), o.pos), tmp); !st)
        return std::unexpected(st.error());
    }
    total += static_cast<int64_t>(o.pos);
    if (progress) {
      const ZSTD_frameProgression f = ZSTD_getFrameProgression(cctx.get());
      progress(static_cast<int64_t>(left == 0 ? next->size() : f.consumed),
               static_cast<int64_t>(next->size()));
    }
    if (left == 0) break;
  }
  if (!out) return total;
  if (auto st = out->close(tmp); !st) return std::unexpected(st.error());
  if (auto st = platform::publishFile(tmp, outPath); !st) return std::unexpected(st.error());
  discard.release();
  return total;
}

base::Status checkPatch(const std::string& oldPath, const std::string& patchPath, int64_t size,
                        const std::string& sha256) {
  auto old = platform::Mapping::read(oldPath);
  if (!old) return std::unexpected(old.error());
  auto patch = platform::Mapping::read(patchPath);
  if (!patch) return std::unexpected(patch.error());
  // The rebuilt bytes are hashed as they come; they are never kept.
  netwire::Sha256 h;
  auto st = netwire::DecodePatch(old->view(), patch->view(), size, [&](std::string_view piece) {
    h.update(piece.data(), piece.size());
  });
  if (!st) return st;
  auto sum = h.hex();
  if (!sum) return std::unexpected(sum.error());
  if (!base::EqualFoldASCII(*sum, sha256)) return base::Fail("it does not make this build");
  return {};
}

}  // namespace publish
