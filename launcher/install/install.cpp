#include "launcher/install/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "launcher/install/download.h"
#include "launcher/install/fs.h"
#include "launcher/install/retrieve.h"
#include "launcher/install/store.h"
#include "netwire/build/buildid.h"
#include "netwire/build/sha256.h"

namespace launcher {

using netwire::Error;

void progress::setErr(Error e) {
  if (err_.load()) return;
  errStore_.emplace(std::move(e));
  err_.store(&*errStore_);
}

double progress::frac() const {
  const int64_t t = total.load();
  if (t <= 0) return 0;
  const double f = static_cast<double>(done.load()) / static_cast<double>(t);
  return f > 1 ? 1 : f;
}

void install(const std::string& manifestURL, netwire::Build b, progress& p,
             std::chrono::milliseconds timeout) {
  p.setStage("connecting");
  const std::string url = resolveURL(manifestURL, b.URL);
  const std::string dir = versionDir(b.Version);
  if (auto st = mkdirAll(dir, 0755); !st) return p.setErr(st.error());

  const std::string tmp = joinPath({dir, "ambrevast.part"});
  int fd;
  do {
    fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return p.setErr(netwire::sysError("open", tmp, errno));

  auto cleanUp = [&] {
    if (fd >= 0) ::close(fd);
    fd = -1;
    ::unlink(tmp.c_str());
  };
  auto failWith = [&](Error e) {
    cleanUp();
    p.setErr(std::move(e));
  };

  netwire::Sha256 digest;
  DownloadSink sink;
  sink.fd = &fd;
  sink.path = tmp;
  sink.digest = &digest;
  sink.onOK = [&](const HttpHead& h) -> netwire::Status {
    p.total.store(b.Size >= 1 ? b.Size : h.contentLength);
    p.setStage("downloading");
    return {};
  };
  sink.onWritten = [&](size_t n) { p.done.fetch_add(static_cast<int64_t>(n)); };

  auto res = download(url, timeout, sink);
  switch (res.end) {
    case DownloadResult::End::ok: break;
    case DownloadResult::End::noResponse:
    case DownloadResult::End::badStatus:
      return failWith(Error::wrap("download failed: %w", *res.err));
    case DownloadResult::End::readFailed:
      return failWith(Error::wrap("download interrupted: %w", *res.err));
    case DownloadResult::End::writeFailed:
    case DownloadResult::End::openFailed:
      return failWith(*res.err);
  }

  const int closing = fd;
  fd = -1;
  if (::close(closing) != 0) return failWith(netwire::sysError("close", tmp, errno));

  p.setStage("verifying");
  if (!netwire::equalFoldASCII(digest.hex(), b.SHA256)) {
    return failWith(Error("the download does not match what the signed manifest describes"));
  }
  auto id = netwire::BuildIDOf(tmp);
  if (!id || (!b.Build.empty() && *id != b.Build)) {
    return failWith(Error("the download is not the build the manifest names"));
  }
  if (::chmod(tmp.c_str(), 0755) != 0) {
    return failWith(Error::wrap("could not make the download runnable: %w", netwire::sysError("chmod", tmp, errno)));
  }
  const std::string dst = exePath(b.Version);
  ::unlink(dst.c_str());
  if (::rename(tmp.c_str(), dst.c_str()) != 0) {
    return failWith(netwire::sysError("rename", tmp + " " + dst, errno));
  }
  p.setStage("done");
  p.ok.store(true);
}

}  // namespace launcher
