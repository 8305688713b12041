#include "launcher/install/install.h"

#include <fcntl.h>

#include "launcher/install/download.h"
#include "launcher/install/retrieve.h"
#include "launcher/install/store.h"
#include "platform/file.h"
#include "platform/path.h"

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
  if (auto st = platform::mkdirAll(dir, 0755); !st) return p.setErr(st.error());

  const std::string tmp = platform::joinPath({dir, "ambrevast.part"});
  auto fd = platform::openFile(tmp, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (!fd) return p.setErr(fd.error());
  auto failWith = [&](Error e) {
    (void)platform::removeFile(tmp);
    p.setErr(std::move(e));
  };

  Expected want{b.SHA256, [&](const std::string& id) { return b.Build.empty() || id == b.Build; }};
  DownloadHooks hooks;
  hooks.onOK = [&](const HttpHead& h) {
    p.total.store(b.Size >= 1 ? b.Size : h.contentLength);
    p.setStage("downloading");
  };
  hooks.onWritten = [&](size_t n) { p.done.fetch_add(static_cast<int64_t>(n)); };
  hooks.onReceived = [&] { p.setStage("verifying"); };

  auto got = downloadVerified(url, tmp, std::move(*fd), want, hooks, timeout);
  if (!got) {
    const auto& f = got.error();
    switch (f.kind) {
      case DownloadFailure::Kind::noResponse:
      case DownloadFailure::Kind::badStatus: return failWith(Error::wrap("download failed: %w", f.error));
      case DownloadFailure::Kind::interrupted: return failWith(Error::wrap("download interrupted: %w", f.error));
      case DownloadFailure::Kind::openFailed:
      case DownloadFailure::Kind::writeFailed:
      case DownloadFailure::Kind::closeFailed:
      case DownloadFailure::Kind::wrongDigest: return failWith(f.error);
      case DownloadFailure::Kind::wrongBuild: return failWith(Error("the download is not the build the manifest names"));
    }
  }
  if (auto st = platform::setMode(tmp, 0755); !st) {
    return failWith(Error::wrap("could not make the download runnable: %w", st.error()));
  }
  // Renamed over the old executable, never removed first: until the new one is in
  // place, the old one still runs.
  if (auto st = platform::publishFile(tmp, exePath(b.Version)); !st) return failWith(st.error());
  p.setStage("done");
  p.ok.store(true);
}

}  // namespace launcher
