#include "tools/publish/patches.h"

#include <fcntl.h>
#include <zstd.h>

#include <memory>
#include <vector>

#include "platform/file.h"
#include "platform/mapping.h"

namespace publish {

netwire::Result<int64_t> makePatch(const std::string& oldPath, const std::string& newPath, const std::string& outPath) {
  auto old = platform::Mapping::read(oldPath);
  if (!old) return std::unexpected(old.error());
  auto next = platform::Mapping::read(newPath);
  if (!next) return std::unexpected(next.error());
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  if (!cctx) return netwire::fail("the patch encoder could not start");
  auto check = [](size_t rc) -> netwire::Status {
    if (ZSTD_isError(rc)) return netwire::fail(std::string("making a patch failed: ") + ZSTD_getErrorName(rc));
    return {};
  };
  // As the zstd tool's --patch-from does: a window that reaches over the whole
  // old build, long-distance matching to find what moved, the strongest level.
  // The window must reach from the end of the new build back to the start of
  // the old one before it.
  const size_t reach = old->size() + next->size();
  const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_windowLog);
  int windowLog = bounds.lowerBound;
  while (windowLog < bounds.upperBound && (size_t{1} << windowLog) < reach) ++windowLog;
  for (auto [param, value] : {std::pair{ZSTD_c_compressionLevel, 19}, {ZSTD_c_windowLog, windowLog},
                              {ZSTD_c_enableLongDistanceMatching, 1}, {ZSTD_c_checksumFlag, 1}}) {
    if (auto st = check(ZSTD_CCtx_setParameter(cctx.get(), param, value)); !st) return std::unexpected(st.error());
  }
  // One worker thread, as the zstd tool uses by default: the single-threaded path
  // of level 19 does not find the old build's content through long-distance
  // matching once it is larger than its own match finder reaches (seen with
  // libzstd 1.5.4: a 256 MiB build came out whole).
  (void)ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_nbWorkers, 1);
  if (auto st = check(ZSTD_CCtx_setPledgedSrcSize(cctx.get(), next->size())); !st) return std::unexpected(st.error());
  if (auto st = check(ZSTD_CCtx_refPrefix(cctx.get(), old->data(), old->size())); !st) return std::unexpected(st.error());

  const std::string tmp = outPath + ".tmp";
  auto out = platform::openFile(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!out) return std::unexpected(out.error());
  auto written = [&]() -> netwire::Result<int64_t> {
    std::vector<char> buf(ZSTD_CStreamOutSize());
    ZSTD_inBuffer in{next->data(), next->size(), 0};
    int64_t total = 0;
    while (true) {
      ZSTD_outBuffer o{buf.data(), buf.size(), 0};
      const size_t left = ZSTD_compressStream2(cctx.get(), &o, &in, ZSTD_e_end);
      if (auto st = check(left); !st) return std::unexpected(st.error());
      if (auto st = platform::writeAll(*out, std::string_view(buf.data(), o.pos), tmp); !st) {
        return std::unexpected(st.error());
      }
      total += static_cast<int64_t>(o.pos);
      if (left == 0) break;
    }
    if (auto st = out->close(tmp); !st) return std::unexpected(st.error());
    if (auto st = platform::publishFile(tmp, outPath); !st) return std::unexpected(st.error());
    return total;
  }();
  if (!written) (void)platform::removeFile(tmp);
  return written;
}

}  // namespace publish
