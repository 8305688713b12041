#include "netwire/build/patch.h"

// For ZSTD_d_stableOutBuffer, which the shared library has always understood.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "netwire/build/patchwindow.h"

namespace netwire {

namespace {

// The input handed to the decoder at a time: a step's output is heard before the
// next, so progress moves while a large build is written in place.
constexpr size_t kStep = 1 << 20;

base::Status checked(size_t rc) {
  if (ZSTD_isError(rc)) {
    return base::Fail(std::string("it does not decode: ") + ZSTD_getErrorName(rc));
  }
  return {};
}

std::unexpected<base::Error> tooLarge(int64_t size) {
  return base::Fail("it makes more than the build's " + std::to_string(size) + " bytes");
}

// Decodes `patch` into `o`: with `inPlace`, `o` is the whole output, which the
// decoder also reads its window from; otherwise `o` is a buffer emptied before
// every step. `step` hears what each step made and the bytes made so far.
base::Status decode(std::string_view prefix, std::string_view patch, int64_t size, ZSTD_outBuffer o,
                    bool inPlace,
                    const std::function<void(std::string_view made, int64_t done)>& step) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!dctx) return base::Fail("the patch decoder could not start");
  // A patch may ask for no larger window than its two builds justify.
  const int windowLog = PatchWindowLog(static_cast<int64_t>(prefix.size()), size);
  if (auto st = checked(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, windowLog)); !st) {
    return st;
  }
  if (inPlace) {
    if (auto st = checked(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_stableOutBuffer, 1)); !st) {
      return st;
    }
  }
  if (auto st = checked(ZSTD_DCtx_refPrefix(dctx.get(), prefix.data(), prefix.size())); !st) {
    return st;
  }

  ZSTD_inBuffer in{patch.data(), 0, 0};
  int64_t done = 0;
  while (true) {
    in.size = std::min(patch.size(), in.size + kStep);
    if (!inPlace) o.pos = 0;
    const size_t inBefore = in.pos, outBefore = o.pos;
    const size_t left = ZSTD_decompressStream(dctx.get(), &o, &in);
    // Written in place, a frame that says it is larger than the output is refused
    // before it is decoded.
    if (ZSTD_isError(left) && ZSTD_getErrorCode(left) == ZSTD_error_dstSize_tooSmall) {
      return tooLarge(size);
    }
    if (auto st = checked(left); !st) return st;
    done += static_cast<int64_t>(o.pos - outBefore);
    if (done > size) return tooLarge(size);
    if (step) {
      step(std::string_view(static_cast<const char*>(o.dst) + outBefore, o.pos - outBefore), done);
    }
    if (left == 0) break;  // the frame is complete
    const bool stuck = in.size == patch.size() && in.pos == inBefore && o.pos == outBefore;
    if (stuck && in.pos < in.size && o.pos == o.size) return tooLarge(size);
    if (stuck) return base::Fail("it ends early");
  }
  if (in.pos != patch.size()) return base::Fail("data follows its frame");
  if (done != size) {
    return base::Fail("it makes " + std::to_string(done) + " bytes, not the build's " +
                      std::to_string(size));
  }
  return {};
}

}  // namespace

base::Status DecodePatchInto(std::string_view prefix, std::string_view patch, std::span<char> out,
                             const std::function<void(int64_t done)>& decoded) {
  auto heard = [&](std::string_view, int64_t done) {
    if (decoded) decoded(done);
  };
  return decode(prefix, patch, static_cast<int64_t>(out.size()),
                ZSTD_outBuffer{out.data(), out.size(), 0}, true, heard);
}

base::Status DecodePatch(std::string_view prefix, std::string_view patch, int64_t size,
                         const std::function<void(std::string_view piece)>& piece) {
  std::vector<char> buf(ZSTD_DStreamOutSize());
  auto heard = [&](std::string_view made, int64_t) {
    if (piece) piece(made);
  };
  return decode(prefix, patch, size, ZSTD_outBuffer{buf.data(), buf.size(), 0}, false, heard);
}

}  // namespace netwire
